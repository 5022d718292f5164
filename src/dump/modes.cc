#include "dump/modes.h"

#include "dump/check.h"
#include "dump/listing.h"
#include "dump/svg.h"
#include "dump/to_mml.h"

namespace mml2yex {
namespace {

DumpResult Listing(const YexBytes& bytes, const YexImage& image) {
  return {YexListing(bytes, image), {}};
}

DumpResult Summary(const YexBytes&, const YexImage& image) { return {YexSummary(image), {}}; }

DumpResult Check(const YexBytes& bytes, const YexImage& image) {
  return {"", CheckYex(bytes, image)};
}

DumpResult Svg(const YexBytes&, const YexImage& image) { return {YexToSvg(image), {}}; }

DumpResult Mml(const YexBytes& bytes, const YexImage& image) { return YexToMml(bytes, image); }

}  // namespace

const std::vector<DumpMode>& DumpModes() {
  static const std::vector<DumpMode> modes = {
      {"", "the header, the title and every event of every part", Listing, false, ""},
      {"--summary",
       "one line per part: events and ticks as written; ticks and\n"
       "seconds as played once through, loops expanded; for a part\n"
       "that loops, the loop's ticks and seconds; a mark on each part\n"
       "whose length as played differs from the first part that\n"
       "plays a note. Then the song's total time and its tempo\n"
       "changes (Timer B and beats per minute)",
       Summary, false, ""},
      {"--check",
       "checks the file against the YEX format: prints nothing for a\n"
       "sound file, else one line per fault with its offset",
       Check, true, ""},
      {"--svg", "a piano roll of the ten parts, as an SVG picture", Svg, false, ""},
      {"--mml", "MML that mml2yex compiles back to exactly the same bytes", Mml, false,
       "cannot be written as MML: "},
  };
  return modes;
}

const DumpMode* FindDumpMode(std::string_view flag) {
  if (flag.empty()) return nullptr;  // the listing is chosen by giving no flag
  for (const DumpMode& mode : DumpModes()) {
    if (flag == mode.flag) return &mode;
  }
  return nullptr;
}

DumpResult RunDumpMode(const DumpMode& mode, const YexBytes& bytes) {
  ParsedYex parsed = ParseYex(bytes);
  if (!parsed.ok()) return {"", std::move(parsed.errors)};
  return mode.run(bytes, parsed.image);
}

}  // namespace mml2yex
