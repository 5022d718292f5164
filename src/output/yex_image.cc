/*
 * Turns the bytes of a file into a header, a title and ten lists of records, and refuses bytes
 * whose header cannot be followed. ParseYex checks the length first, since the header reads after
 * it rely on 24 bytes being there, then the eleven offsets, and fills the image only when no fault
 * was found. HeaderOffsetField maps a field's index to its place, for the reads and the fault
 * positions alike. TotalsOf works on a part's records alone.
 */
#include "output/yex_image.h"

#include <algorithm>

#include "output/event_codes.h"

namespace mml2yex {
namespace {

constexpr int kOffsetFields = kPartCount + 1;
// No stream can begin before the header and the title's terminating 0.
constexpr int kFirstStreamOffset = kHeaderSize + 1;

// Precondition: `bytes` holds the full header; the read itself has no bounds check.
int OffsetValue(const YexBytes& bytes, int k) {
  return ReadU16(bytes.data(), HeaderOffsetField(k));
}

}  // namespace

int HeaderOffsetField(int k) {
  return k < kPartCount ? PartStartFieldOffset(k) : kUserTimbreFieldOffset;
}

std::string HeaderFieldName(int k) {
  return k < kPartCount ? "the start of " + PartName(k) : "the user timbre area offset";
}

std::string PartName(int part) { return std::string("part ") + PartLetter(part); }

ParsedYex ParseYex(const YexBytes& bytes) {
  ParsedYex parsed;
  const std::size_t size = bytes.size();
  if (size < static_cast<std::size_t>(kHeaderSize)) {
    parsed.errors.push_back({0, "the file is " + std::to_string(size) +
                                    (size == 1 ? " byte" : " bytes") + " long, shorter than the " +
                                    std::to_string(kHeaderSize) + "-byte header"});
    return parsed;
  }
  // Tested ahead of the range check, which would otherwise report eleven faults for the one cause.
  bool all_zero = true;
  for (int k = 0; k < kOffsetFields; ++k) all_zero = all_zero && OffsetValue(bytes, k) == 0;
  if (all_zero) {
    parsed.errors.push_back({0,
                             "the header's offsets are all 0, as a compilation that stopped "
                             "leaves them: the file was never finished"});
    return parsed;
  }
  // Goes through all the fields before giving up, so that one call reports each bad offset.
  for (int k = 0; k < kOffsetFields; ++k) {
    const int value = OffsetValue(bytes, k);
    if (value < kFirstStreamOffset) {
      parsed.errors.push_back({HeaderOffsetField(k), HeaderFieldName(k) + " is " +
                                                         std::to_string(value) +
                                                         "; nothing can start before offset " +
                                                         std::to_string(kFirstStreamOffset) +
                                                         ", after the header and the title's 0"});
    } else if (static_cast<std::size_t>(value) >= size) {
      parsed.errors.push_back({HeaderOffsetField(k), HeaderFieldName(k) + " is " +
                                                         std::to_string(value) +
                                                         ", past the end of the file (" +
                                                         std::to_string(size) + " bytes)"});
    }
  }
  if (!parsed.ok()) return parsed;

  YexImage& image = parsed.image;
  image.size = size;
  for (int part = 0; part < kPartCount; ++part) image.part_start[part] = OffsetValue(bytes, part);
  image.reserved = bytes[kReservedOffset];
  image.timer_b = bytes[kTimerBOffset];
  image.user_timbre_offset = OffsetValue(bytes, kPartCount);

  const auto title_begin = bytes.begin() + kHeaderSize;
  const auto title_stop = std::find(title_begin, bytes.end(), 0);
  image.title.assign(title_begin, title_stop);
  if (title_stop != bytes.end()) image.title_end = static_cast<int>(title_stop - bytes.begin());

  for (int part = 0; part < kPartCount; ++part) {
    YexPart& p = image.parts[part];
    p.start = image.part_start[part];
    // The stream ends where the next thing the header places begins, and
    // never past the bytes a header can address.
    p.end = static_cast<int>(std::min<std::size_t>(size, kMaxFileSize));
    // The offsets need not rise from part to part: with starts at 30, 50 and 40, the first stream
    // ends at 40, not 50. Only a greater offset counts, so parts with the same start get the same
    // records instead of an empty stream.
    for (int k = 0; k < kOffsetFields; ++k) {
      const int value = OffsetValue(bytes, k);
      if (value > p.start) p.end = std::min(p.end, value);
    }
    int at = p.start;
    for (; at + kRecordSize <= p.end; at += kRecordSize) {
      p.records.push_back({at, bytes[at], bytes[at + 1]});
    }
    // From start 30 to end 35 the loop takes records at 30 and 32 and stops at 34, leaving one
    // byte over.
    p.odd_byte = at < p.end;
  }
  return parsed;
}

PartTotals TotalsOf(const YexPart& part) {
  PartTotals totals;
  for (const YexRecord& r : part.records) {
    if (r.code != kCodeEndOfPart) ++totals.events;
    if (!HasLengthParam(r.code)) continue;
    ++totals.timed;
    totals.ticks += r.param;
  }
  return totals;
}

}  // namespace mml2yex
