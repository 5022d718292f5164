// The listing and the summary of a YEX file: what the score became.
#pragma once

#include <string>
#include <vector>

#include "dump/result.h"
#include "output/yex_image.h"

namespace mml2yex {

// The header, the title, then every part with one line per record (offset,
// the two bytes, its meaning) and its event count and ticks as written.
DumpResult YexListing(const YexBytes& bytes);
// The same of bytes already parsed into `image` (a stray odd byte at the end
// of a part is shown from `bytes`).
std::string YexListing(const YexBytes& bytes, const YexImage& image);

// One line per part: events and ticks as written; ticks and seconds as
// played once through (loops expanded; a looping part up to the end of its
// first time round the loop), and the loop's ticks and seconds; a mark on
// each part whose length as played differs from that of the first part that
// plays a note. Then the song's total time and its tempo changes.
DumpResult YexSummary(const YexBytes& bytes);
std::string YexSummary(const YexImage& image);

// What one record means, as the listing shows it: "o4 c+  24 (4)", "v12",
// "end of part".
std::string RecordMeaning(std::uint8_t code, std::uint8_t param);

}  // namespace mml2yex
