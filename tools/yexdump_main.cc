// yexdump: looks inside a YEX file: a listing, part lengths, a check, a piano
// roll, or MML that compiles back to the same bytes.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dump/check.h"
#include "dump/listing.h"
#include "dump/svg.h"
#include "dump/to_mml.h"
#include "output/yex_file.h"

#ifndef MML2YEX_VERSION
#define MML2YEX_VERSION "unknown"
#endif

namespace {

using namespace mml2yex;

constexpr const char* kUsage =
    "usage: yexdump [MODE] FILE.yex\n"
    "\n"
    "Looks inside a YEX file that mml2yex wrote. Without a mode it lists the\n"
    "header, the title and every event of every part.\n"
    "\n"
    "  --summary    one line per part: events and ticks as written; ticks and\n"
    "               seconds as played once through, loops expanded; for a part\n"
    "               that loops, the loop's ticks and seconds; a mark on each part\n"
    "               whose length as played differs from the first part that\n"
    "               plays a note. Then the song's total time and its tempo\n"
    "               changes (Timer B and beats per minute)\n"
    "  --check      checks the file against the YEX format: prints nothing for a\n"
    "               sound file, else one line per fault with its offset\n"
    "  --svg        a piano roll of the ten parts, as an SVG picture\n"
    "  --mml        MML that mml2yex compiles back to exactly the same bytes\n"
    "  -h, --help   show this help\n"
    "  --version    show the version\n"
    "\n"
    "Exit status: 0 on success; 1 when the file cannot be read or is no YEX\n"
    "file, when --check finds a fault, or when --mml cannot write the file as MML.\n";

enum class Mode { kListing, kSummary, kCheck, kSvg, kMml };

void Print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

int UsageError(const std::string& message) {
  Print(stderr, "yexdump: " + message + "\nTry 'yexdump --help'.\n");
  return 1;
}

// Faults of the file, one line each: "song.yex: offset 20: ...".
void PrintFaults(std::FILE* stream, const std::string& path, const std::vector<Fault>& faults,
                 const std::string& prefix) {
  for (const Fault& f : faults) {
    Print(stream, path + ": offset " + std::to_string(f.offset) + ": " + prefix + f.message + "\n");
  }
}

int Run(Mode mode, const std::string& path) {
  YexBytes bytes;
  std::string error;
  if (!ReadYexFile(path, &bytes, &error)) {
    Print(stderr, path + ": error: " + error + "\n");
    return 1;
  }
  const ParsedYex parsed = ParseYex(bytes);
  if (!parsed.ok()) {
    for (const Fault& f : parsed.errors) {
      Print(stderr, path + ": error: not a YEX file: " + f.message + "\n");
    }
    return 1;
  }
  switch (mode) {
    case Mode::kCheck: {
      const std::vector<Fault> faults = CheckYex(bytes);
      PrintFaults(stdout, path, faults, "");
      return faults.empty() ? 0 : 1;
    }
    case Mode::kMml: {
      const MmlResult mml = YexToMml(bytes);
      if (!mml.ok()) {
        PrintFaults(stderr, path, mml.problems, "cannot be written as MML: ");
        return 1;
      }
      Print(stdout, mml.mml);
      return 0;
    }
    case Mode::kListing: Print(stdout, YexListing(bytes).text); return 0;
    case Mode::kSummary: Print(stdout, YexSummary(bytes).text); return 0;
    case Mode::kSvg: Print(stdout, YexToSvg(bytes).text); return 0;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Mode mode = Mode::kListing;
  bool mode_given = false;
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      Print(stdout, kUsage);
      return 0;
    }
    if (arg == "--version") {
      Print(stdout, std::string("yexdump ") + MML2YEX_VERSION + "\n");
      return 0;
    }
    Mode chosen;
    if (arg == "--summary") {
      chosen = Mode::kSummary;
    } else if (arg == "--check") {
      chosen = Mode::kCheck;
    } else if (arg == "--svg") {
      chosen = Mode::kSvg;
    } else if (arg == "--mml") {
      chosen = Mode::kMml;
    } else {
      return UsageError("unknown option " + arg);
    }
    if (mode_given && chosen != mode) return UsageError("give one mode only");
    mode = chosen;
    mode_given = true;
  }
  if (files.size() != 1) {
    return UsageError(files.empty() ? "no YEX file given" : "give one YEX file only");
  }
  return Run(mode, files[0]);
}
