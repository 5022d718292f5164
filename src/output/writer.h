// The YEX writer. It builds the file image in memory, as a positioned output
// stream: every number goes in through the byte emission rule at the stream
// position, and `filepos` is where the next event record goes. Bytes that
// would lie past the 65536 bytes a YEX file can hold are counted, not kept,
// so a score that is too large costs no memory and can be reported with the
// size it would have had.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "output/yex_format.h"

namespace mml2yex {

class YexWriter {
 public:
  // The image never outgrows the format's limit: room for all of it at once
  // spares the copies of a growing buffer (memory is touched only as the
  // bytes are written).
  YexWriter() { image_.reserve(kMaxFileSize); }

  // Byte emission rule: writes the low 8 bits of `value` at the stream
  // position, which then moves on by one.
  void EmitByte(int value);

  // Positions the stream at `offset` from the start of the file.
  void Seek(int offset) { pos_ = offset; }

  // Writes the title from offset 24 and leaves `filepos` after its
  // terminating 0, where part A begins.
  void WriteTitle(std::string_view title);

  // Writes the Timer B value into its header byte.
  void WriteTimerB(std::uint8_t timerbsetting);

  // Adds `n` to `filepos` and positions the stream there.
  void AdvanceFilePos(int n);

  // One event record at `filepos`.
  void WriteRecord(std::uint8_t code, std::uint8_t param) {
    last_record = {filepos, code, param};
    EmitByte(code);
    EmitByte(param);
    AdvanceFilePos(kRecordSize);
  }

  // `n` event records from `filepos` on, each record's code and parameter
  // after each other in `records`: the same as a WriteRecord for each.
  void WriteRecords(const std::uint8_t* records, int n);

  // Ends part `currentchannel` (0 to 9): writes its end-of-part record and
  // stores where the next part, or after part J the user timbre area, begins.
  void endtrack(int currentchannel);

  // Writes the ten part starts and the user timbre area offset into the header.
  void writestartpos();

  // The size the file has, or would have were there no limit.
  int file_size() const { return userneiropos + 1; }
  bool over_limit() const { return filepos > kMaxOffset; }

  // The finished image, once `writestartpos` has run and nothing is over the limit.
  const std::vector<std::uint8_t>& image() const { return image_; }
  // The same, handed over without a copy; the writer is done with.
  std::vector<std::uint8_t> TakeImage() { return std::move(image_); }

  int filepos = 0;
  // The start of each part, PartAStart to PartJStart, as the header holds them.
  std::array<int, kPartCount> starts{};
  int userneiropos = 0;
  // The last event record written, and its offset: what a command wrote,
  // for whoever watches the compilation (also past the size limit).
  struct Record {
    int at = -1;
    std::uint8_t code = 0;
    std::uint8_t param = 0;
  } last_record;

 private:
  std::vector<std::uint8_t> image_;
  int pos_ = 0;
};

}  // namespace mml2yex
