// Reads arbitrary bytes as a YEX file in every yexdump mode of the table.
// Whatever the bytes: no crash and no read past the end; no mode takes bytes
// that do not parse, and every mode but the check and the MML shows any that
// do; then the picture is well-formed XML (in lanes, narrow and with short
// bars too), and the listing and the summary give each part the events and
// ticks it holds. A file that passes the check
// and can be written as MML compiles back from that MML to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compile/compiler.h"
#include "dump/check.h"
#include "dump/listing.h"
#include "dump/modes.h"
#include "dump/svg.h"
#include "dump/to_mml.h"
#include "dump/xml_check.h"
#include "mml/line_source.h"
#include "output/yex_image.h"

namespace {

void Expect(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The listing closes each part with "  A: 3 events, 96 ticks as written"
// ("1 event" for one): ten such lines, in part order.
void CheckListingTotals(const mml2yex::YexImage& image, const std::string& listing) {
  int part = 0;
  for (const std::string& line : Lines(listing)) {
    char letter = 0;
    int events = -1;
    int ticks = -1;
    char noun[8] = {};
    int used = 0;
    if (line.compare(0, 2, "  ") != 0 || line.size() < 3 || line[2] == ' ' ||
        std::sscanf(line.c_str() + 2, "%c: %d %7[a-z], %d ticks as written%n", &letter, &events,
                    noun, &ticks, &used) != 4 ||
        static_cast<std::size_t>(used) + 2 != line.size()) {
      continue;
    }
    Expect(part < mml2yex::kPartCount);
    const mml2yex::PartTotals totals = mml2yex::TotalsOf(image.parts[part]);
    Expect(letter == mml2yex::PartLetter(part));
    Expect(events == totals.events && ticks == totals.ticks);
    Expect(std::string(noun) == (events == 1 ? "event" : "events"));
    ++part;
  }
  Expect(part == mml2yex::kPartCount);
}

// The summary's table: two heading lines, then one row per part that begins
// with its letter, its events and its ticks as written.
void CheckSummaryTotals(const mml2yex::YexImage& image, const std::string& summary) {
  const std::vector<std::string> lines = Lines(summary);
  Expect(lines.size() >= 2 + mml2yex::kPartCount);
  for (int part = 0; part < mml2yex::kPartCount; ++part) {
    const std::string& row = lines[2 + static_cast<std::size_t>(part)];
    char letter = 0;
    int events = -1;
    int ticks = -1;
    Expect(std::sscanf(row.c_str(), "%c %d %d", &letter, &events, &ticks) == 3);
    const mml2yex::PartTotals totals = mml2yex::TotalsOf(image.parts[part]);
    Expect(letter == mml2yex::PartLetter(part));
    Expect(events == totals.events && ticks == totals.ticks);
  }
}

// The MML compiles back to exactly the bytes it was written from.
void CheckRoundTrip(const std::vector<std::uint8_t>& yex, const std::string& mml) {
  mml2yex::SilentReporter reporter;
  mml2yex::StringLineSource source(mml);
  try {
    Expect(mml2yex::CompileScore(source, "fuzz.mml", reporter) == yex);
  } catch (const mml2yex::CompileError&) {
    Expect(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> yex(data, data + size);
  const mml2yex::ParsedYex parsed = mml2yex::ParseYex(yex);
  const bool sound = mml2yex::CheckYex(yex).empty();
  Expect(!sound || parsed.ok());

  for (const mml2yex::DumpMode& mode : mml2yex::DumpModes()) {
    const mml2yex::DumpResult result = mml2yex::RunDumpMode(mode, yex);
    // The command prints a text line by line, and a mode that finds faults
    // gives no text.
    Expect(result.text.empty() || result.text.back() == '\n');
    Expect(result.ok() || result.text.empty());
    if (!parsed.ok()) {
      Expect(!result.ok());
      continue;
    }
    const std::string flag = mode.flag;
    if (flag == "--check") {
      Expect(result.ok() == sound);
    } else if (flag == "--mml") {
      Expect(!result.ok() || sound);  // only a sound file is written as MML
      if (result.ok()) CheckRoundTrip(yex, result.text);
    } else {
      // The other modes show any file that parses.
      Expect(result.ok());
      if (flag.empty()) CheckListingTotals(parsed.image, result.text);
      if (flag == "--summary") CheckSummaryTotals(parsed.image, result.text);
      if (flag == "--svg") {
        Expect(mml2yex::test::XmlProblem(result.text).empty());
        // In lanes, narrow, with short bars, and as played: the same
        // well-formed picture.
        mml2yex::DumpSettings settings;
        settings.svg = {true, mml2yex::kMinSvgWidth, 7};
        const mml2yex::DumpResult lanes = mml2yex::RunDumpMode(mode, yex, settings);
        Expect(lanes.ok() && mml2yex::test::XmlProblem(lanes.text).empty());
        settings.svg.played = true;
        const mml2yex::DumpResult played = mml2yex::RunDumpMode(mode, yex, settings);
        Expect(played.ok() && mml2yex::test::XmlProblem(played.text).empty());
      }
    }
  }

  // The functions of bytes agree with the modes.
  Expect(mml2yex::YexListing(yex).ok() == parsed.ok() &&
         mml2yex::YexSummary(yex).ok() == parsed.ok() &&
         mml2yex::YexToSvg(yex).ok() == parsed.ok());
  Expect(!mml2yex::YexToMml(yex).ok() || sound);
  return 0;
}
