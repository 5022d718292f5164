/*
 * Gathers the faults of a YEX file into one list, each with the offset it concerns, instead of
 * stopping at the first. Bytes that parse go through the checks of size, header, part streams and
 * user timbre area, which append to the same vector. Bytes that do not parse keep the parser's
 * errors and get the size check alone, since there is no sound image for the others to walk.
 * Sorting comes last, because the checks do not find faults in file order.
 */
#include "dump/check.h"

#include <algorithm>
#include <cstdio>

#include "output/event_codes.h"

namespace mml2yex {
namespace {

std::string Hex(int byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte & 0xFF);
  return text;
}

void CheckHeader(const YexImage& image, std::vector<Fault>& faults) {
  // Every part holds at least its end-of-part record, so each offset lies at
  // least 2 above the one before it.
  for (int k = 1; k <= kPartCount; ++k) {
    const int before = image.part_start[k - 1];
    // After the last part the bound is the user timbre area, so the last stream is measured too.
    // With one offset at 40 the next may be 42 or more; 41, or 40 again, is a fault.
    const int value = k < kPartCount ? image.part_start[k] : image.user_timbre_offset;
    if (value < before + kRecordSize) {
      faults.push_back({HeaderOffsetField(k), HeaderFieldName(k) + " is " + std::to_string(value) +
                                                  ", not at least 2 above " +
                                                  HeaderFieldName(k - 1) + " (" +
                                                  std::to_string(before) + ")"});
    }
  }
  // A negative title_end means no terminator was found; the start of part A is then left
  // unchecked, as there is nothing to measure it from.
  if (image.title_end < 0) {
    faults.push_back({kHeaderSize, "the title has no terminating 0"});
  } else if (image.part_start[0] != image.title_end + 1) {
    faults.push_back(
        {PartStartFieldOffset(0), "part A starts at " + std::to_string(image.part_start[0]) +
                                      ", not right after the title's terminating 0 at " +
                                      std::to_string(image.title_end)});
  }
  if (image.reserved != 0) {
    faults.push_back(
        {kReservedOffset, "the reserved byte is " + std::to_string(image.reserved) + ", not 0"});
  }
}

void CheckPart(const YexImage& image, int part, std::vector<Fault>& faults) {
  const YexPart& p = image.parts[part];
  const std::string name = PartName(part);
  for (const YexRecord& r : p.records) {
    if (!FindEvent(r.code)) {
      faults.push_back({r.offset, "code " + Hex(r.code) + " in " + name + " is no event code"});
    }
  }
  // The end is exclusive: a stream from 40 to 45 is 5 bytes, two records and a byte left over at
  // 44, which is where the fault is put.
  if (p.odd_byte) {
    const int length = p.end - p.start;
    faults.push_back({p.end - 1, name + "'s stream is " + std::to_string(length) +
                                     (length == 1 ? " byte" : " bytes") +
                                     " long, not a whole number of 2-byte records"});
  }
  // A stream may be too short for even one record, and back() below needs one.
  if (p.records.empty()) return;
  for (std::size_t i = 0; i + 1 < p.records.size(); ++i) {
    if (p.records[i].code == kCodeEndOfPart) {
      faults.push_back({p.records[i].offset, "an end-of-part record inside " + name +
                                                 ", before the end of its stream at " +
                                                 std::to_string(p.end)});
    }
  }
  const YexRecord& last = p.records.back();
  if (last.code != kCodeEndOfPart) {
    faults.push_back({last.offset, name +
                                       " does not end with an end-of-part record: its last "
                                       "record has the code " +
                                       Hex(last.code)});
  } else if (last.param != 0) {
    faults.push_back({last.offset + 1, "the end-of-part record of " + name + " has the parameter " +
                                           std::to_string(last.param) + ", not 0"});
  }
}

void CheckUserTimbreArea(const YexImage& image, const YexBytes& bytes, std::vector<Fault>& faults) {
  const int at = image.user_timbre_offset;
  const int last = static_cast<int>(image.size) - 1;
  if (at != last) {
    faults.push_back({kUserTimbreFieldOffset, "the user timbre area is at " + std::to_string(at) +
                                                  ", not at the last byte of the file (" +
                                                  std::to_string(last) + ")"});
  }
  // The offset is used as an index without a test, so the image must come from these same bytes
  // and the offset must lie inside them. A misplaced area is still read, so both faults can be
  // told.
  if (bytes[at] != 0) {
    faults.push_back({at, "the user timbre area holds " + std::to_string(bytes[at]) + ", not 0"});
  }
}

// Faults in the order of their offsets; at one offset, in the order found.
void SortByOffset(std::vector<Fault>& faults) {
  std::stable_sort(faults.begin(), faults.end(),
                   [](const Fault& a, const Fault& b) { return a.offset < b.offset; });
}

// A file too long is told whether or not it parses.
void CheckSize(const YexBytes& bytes, std::vector<Fault>& faults) {
  if (bytes.size() > static_cast<std::size_t>(kMaxFileSize)) {
    // The fault is put at the first byte past the limit.
    faults.push_back({kMaxFileSize, "the file is " + std::to_string(bytes.size()) +
                                        " bytes long, over the " + std::to_string(kMaxFileSize) +
                                        " bytes a YEX file can hold"});
  }
}

}  // namespace

std::vector<Fault> CheckYex(const YexBytes& bytes, const YexImage& image) {
  std::vector<Fault> faults;
  CheckSize(bytes, faults);
  CheckHeader(image, faults);
  for (int part = 0; part < kPartCount; ++part) {
    // Parts that share a start share their stream: its faults are told once.
    const auto& starts = image.part_start;
    // Looks for this start among the parts before this one; part A has none before it. With starts
    // 40, 40 and 46, part B is skipped and C is checked, while CheckHeader has already told that B
    // does not lie above A.
    if (std::find(starts.begin(), starts.begin() + part, starts[part]) != starts.begin() + part) {
      continue;
    }
    CheckPart(image, part, faults);
  }
  CheckUserTimbreArea(image, bytes, faults);
  SortByOffset(faults);
  return faults;
}

std::vector<Fault> CheckYex(const YexBytes& bytes) {
  ParsedYex parsed = ParseYex(bytes);
  if (parsed.ok()) return CheckYex(bytes, parsed.image);
  std::vector<Fault> faults = std::move(parsed.errors);
  CheckSize(bytes, faults);
  SortByOffset(faults);
  return faults;
}

}  // namespace mml2yex
