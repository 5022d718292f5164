// A YEX file read into its header, title and the records of its ten parts.
// Reading never goes past the end of the bytes, whatever they hold: a part's
// stream is taken to run from its start to the next offset above it that the
// header names (or to the end of the file), so that a file with faults can
// still be looked at record by record. No stream reaches past the 65536
// bytes that a header can address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/yex_format.h"

namespace mml2yex {

using YexBytes = std::vector<std::uint8_t>;

// Something wrong with a file, at the offset where it shows.
struct Fault {
  int offset = 0;
  std::string message;
};

struct YexRecord {
  int offset = 0;
  std::uint8_t code = 0;
  std::uint8_t param = 0;
};

struct YexPart {
  int start = 0;  // as the header gives it
  int end = 0;    // one past the last byte of its stream
  std::vector<YexRecord> records;
  bool odd_byte = false;  // the stream ends in a byte that is no whole record
};

struct YexImage {
  std::size_t size = 0;
  std::array<int, kPartCount> part_start{};
  int reserved = 0;
  int timer_b = 0;
  int user_timbre_offset = 0;
  std::string title;   // from offset 24 up to the first 0 byte
  int title_end = -1;  // offset of that 0 byte; -1 when the file has none
  std::array<YexPart, kPartCount> parts;
};

// The header's eleven offsets in file order: the ten part starts, then the
// user timbre area. `k` is 0 to 10.
int HeaderOffsetField(int k);
// How the field is named in messages: "the start of part C", "the user timbre area offset".
std::string HeaderFieldName(int k);
std::string PartName(int part);  // "part C"

struct ParsedYex {
  YexImage image;
  // Why the bytes are no YEX file at all (too short for the header, or
  // offsets that point outside the file or into its header); empty when
  // `image` holds them.
  std::vector<Fault> errors;
  bool ok() const { return errors.empty(); }
};

ParsedYex ParseYex(const YexBytes& bytes);

// What a part holds as written, loops not expanded: its events (the records
// other than ends of parts), how many of them are notes, rests and ties, and
// their ticks.
struct PartTotals {
  int events = 0;
  int timed = 0;
  int ticks = 0;
};
PartTotals TotalsOf(const YexPart& part);

}  // namespace mml2yex
