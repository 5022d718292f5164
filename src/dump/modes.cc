/*
 * Holds the table that ties each yexdump flag to the function that does its work, to its help text
 * and to its options. The small functions at the top fit the renderers and the checker to the one
 * signature a row needs, dropping the arguments they have no use for. The setters write what an
 * option asks for into DumpSettings, which only the SVG mode reads. A caller looks up a mode or an
 * option by its flag, lets the options fill the settings, then runs the mode on a parsed file.
 */
#include "dump/modes.h"

#include "common/c_number.h"
#include "dump/check.h"
#include "dump/listing.h"
#include "dump/to_mml.h"

namespace mml2yex {
namespace {

DumpResult Listing(const YexBytes& bytes, const YexImage& image, const DumpSettings&) {
  return {YexListing(bytes, image), {}};
}

DumpResult Summary(const YexBytes&, const YexImage& image, const DumpSettings&) {
  return {YexSummary(image), {}};
}

// The text stays empty and the faults travel as errors, so a file with faults makes ok() false and
// the command exits with 1, though printing them is what the mode is for.
DumpResult Check(const YexBytes& bytes, const YexImage& image, const DumpSettings&) {
  return {"", CheckYex(bytes, image)};
}

DumpResult Svg(const YexBytes&, const YexImage& image, const DumpSettings& settings) {
  return {YexToSvg(image, settings.svg), {}};
}

// Passed on whole, since this mode may itself refuse a file: the result then carries faults in
// place of text.
DumpResult Mml(const YexBytes& bytes, const YexImage& image, const DumpSettings&) {
  return YexToMml(bytes, image);
}

// A whole number of `low` to `high`, digits only, as yexplay's options take
// them; false for anything else.
bool ParseCount(std::string_view text, int low, int high, int* value) {
  double number = 0;
  // The range is tested on the double, before the cast: a number too large for an int, such as
  // 99999999999, is turned down here and never converted. `*value` is left as it was on failure.
  if (!ReadPlainNumber(text, /*whole=*/true, &number) || number < low || number > high) {
    return false;
  }
  *value = static_cast<int>(number);
  return true;
}

std::string SetLanes(std::string_view, DumpSettings& settings) {
  settings.svg.lanes = true;
  return "";
}

std::string SetPlayed(std::string_view, DumpSettings& settings) {
  settings.svg.played = true;
  return "";
}

std::string SetWidth(std::string_view value, DumpSettings& settings) {
  if (ParseCount(value, kMinSvgWidth, kMaxSvgWidth, &settings.svg.width)) return "";
  return "--width takes a number of pixels from " + std::to_string(kMinSvgWidth) + " to " +
         std::to_string(kMaxSvgWidth) + ", not '" + std::string(value) + "'";
}

std::string SetBar(std::string_view value, DumpSettings& settings) {
  // The range starts at 1 because the picture takes a bar of 0 ticks to mean that none was chosen,
  // and falls back to a whole note.
  if (ParseCount(value, 1, kMaxBarTicks, &settings.svg.bar_ticks)) return "";
  return "--bar takes a number of ticks from 1 to " + std::to_string(kMaxBarTicks) + ", not '" +
         std::string(value) + "'";
}

}  // namespace

// Built at the first call and never changed after, so pointers to its rows and options stay valid
// and two modes can be compared by address. The listing must stay first: RunYexdump takes the
// front row as its default.
const std::vector<DumpMode>& DumpModes() {
  static const std::vector<DumpMode> modes = {
      {"", "the header, the title and every event of every part", Listing, false, "", {}},
      {"--summary",
       "one line per part: events and ticks as written; ticks and\n"
       "seconds as played once through, loops expanded; for a part\n"
       "that loops, the loop's ticks and seconds; a mark on each part\n"
       "whose length as played differs from the first part that\n"
       "plays a note. Then the song's total time and its tempo\n"
       "changes (Timer B and beats per minute)",
       Summary,
       false,
       "",
       {}},
      {"--check",
       "checks the file against the YEX format: prints nothing for a\n"
       "sound file, else one line per fault with its offset",
       Check,
       true,
       "",
       {}},
      {"--svg",
       "a piano roll of the parts that play, as an SVG picture: notes,\n"
       "loops, tempo, '@', 'v' and 'p' changes, bar numbers",
       Svg,
       false,
       "",
       {
           {"--lanes", nullptr, "one lane per part, each with its own pitch range", SetLanes},
           {"--width", "PX", "the picture's width, to which the time axis is scaled", SetWidth},
           {"--bar", "TICKS", "ticks to a bar (96): bar lines and their numbers", SetBar},
           {"--played", nullptr,
            "ticks as played: loops expanded to the end of the song, each\n"
            "part's loop point drawn, and rows named by their notes",
            SetPlayed},
       }},
      {"--mml",
       "MML that mml2yex compiles back to exactly the same bytes",
       Mml,
       false,
       "cannot be written as MML: ",
       {}},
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

// Looks through the options of all modes, whichever mode was chosen, so the caller has to check
// the owner. `*mode` is written only when the flag is found.
const DumpOption* FindDumpOption(std::string_view flag, const DumpMode** mode) {
  for (const DumpMode& m : DumpModes()) {
    for (const DumpOption& option : m.options) {
      if (flag == option.flag) {
        *mode = &m;
        return &option;
      }
    }
  }
  return nullptr;
}

// The yexdump command parses the file itself and calls `run` directly, so that it can word parse
// errors differently from a mode's faults; here both come back in the same `errors`.
DumpResult RunDumpMode(const DumpMode& mode, const YexBytes& bytes, const DumpSettings& settings) {
  ParsedYex parsed = ParseYex(bytes);
  if (!parsed.ok()) return {"", std::move(parsed.errors)};
  return mode.run(bytes, parsed.image, settings);
}

}  // namespace mml2yex
