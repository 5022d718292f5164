/*
 * Carries out a yexdump command line, from its arguments to the exit status. The arguments are
 * read in one pass that collects the mode, the settings and the file names; help, version and the
 * tempo table answer at once and end the pass. Only after it are the options matched to the mode
 * and the files counted, so their order does not matter. The file is then read, checked for being
 * a score, parsed, and handed to the mode's function. Results go out through the Reporter, and a
 * failed run may add a note on a likelier file name.
 */
#include "dump/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "common/c_number.h"
#include "common/shell_word.h"
#include "dump/modes.h"
#include "dump/tempo.h"
#include "output/yex_file.h"

namespace mml2yex {
namespace {

constexpr const char* kUsageHead =
    "usage: yexdump [MODE] FILE.yex\n"
    "       yexdump --svg [--lanes] [--played] [--width PX] [--bar TICKS] FILE.yex\n"
    "       yexdump --bpm N\n"
    "\n"
    "Looks inside a YEX file that mml2yex wrote. Without a mode it lists the\n"
    "header, the title and every event of every part.\n"
    "\n";

// These flags are written out by hand because they are no rows of the mode table: RunYexdump
// handles them itself.
constexpr const char* kUsageTail =
    "  --bpm N        the Timer B values nearest a tempo of N beats per\n"
    "                 minute, with the tempo each gives: what to write for 't'\n"
    "                 and on line 2, which take Timer B values, not tempi\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 on success; 1 when the file cannot be read or is no YEX\n"
    "file, when --check finds a fault, or when --mml cannot write the file as MML.\n";

// The help lines of a flag, from column 17 on: "  --svg", then its
// options indented under it.
void AddHelp(std::string& usage, std::string line, const char* help) {
  constexpr std::size_t kHelpColumn = 17;
  // A line of 17 characters or more would touch its help, so the help starts on the next line. A
  // shorter one is padded: "    --bar TICKS" has 15 characters and gets 2 spaces.
  if (line.size() >= kHelpColumn) line += "\n";
  line.resize(line.size() < kHelpColumn ? kHelpColumn : line.size() + kHelpColumn, ' ');
  for (const char* c = help; *c != '\0'; ++c) {
    line += *c;
    // Help text must not end in a line feed, or a line of bare spaces would follow it.
    if (*c == '\n') line.append(kHelpColumn, ' ');
  }
  usage += line + "\n";
}

// The option lines come from the table.
std::string Usage() {
  std::string usage = kUsageHead;
  for (const DumpMode& mode : DumpModes()) {
    if (*mode.flag == '\0') continue;  // the listing is told above
    AddHelp(usage, std::string("  ") + mode.flag, mode.help);
    for (const DumpOption& option : mode.options) {
      AddHelp(
          usage,
          std::string("    ") + option.flag + (option.value ? std::string(" ") + option.value : ""),
          option.help);
    }
  }
  return usage + kUsageTail;
}

// Text for standard output; every text the command prints ends in a line feed.
void Output(Reporter& reporter, std::string_view text) {
  // Hands over one line at a time without its line feed. The feed at the end of the text gives no
  // extra empty line, while an empty line in the middle is kept.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    reporter.Output(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Returns the exit status, so that a caller can report and leave in one statement.
int UsageError(Reporter& reporter, const std::string& message) {
  reporter.ErrorText("yexdump: " + message + "\nTry 'yexdump --help'.\n");
  return 1;
}

bool EndsWith(std::string_view text, std::string_view end) {
  // The size is compared first: for a shorter text the subtraction would wrap around and substr
  // would throw.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A score given in place of its YEX file. Every YEX file holds a 0 byte (the
// reserved byte at offset 20, the end of the title), and a score holds none;
// of the files without one, a score is named so (".mml" in any case) or
// has a second line that begins with a number, the Timer B value.
bool LooksLikeScore(const std::string& path, const YexBytes& bytes) {
  // This test comes before the name, so a real YEX file that happens to be called "song.mml" is
  // still dumped.
  if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) return false;
  std::string lower = path;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be in a plain char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (EndsWith(lower, ".mml")) return true;
  auto at = std::find(bytes.begin(), bytes.end(), '\n');
  if (at == bytes.end()) return false;
  // Blanks and one sign may stand before the number: a second line of " -5" counts as much as
  // "200" does. A file that ends before a digit is not taken for a score.
  ++at;
  while (at != bytes.end() && (*at == ' ' || *at == '\t')) ++at;
  if (at != bytes.end() && (*at == '-' || *at == '+')) ++at;
  return at != bytes.end() && std::isdigit(*at);
}

std::string CompileFirst(const std::string& path) {
  std::string text =
      path + ": error: this looks like an MML score, not a YEX file: compile it with mml2yex first";
  // Only the lower-case ending is cut off to suggest commands; "SONG.MML" gets the first sentence
  // alone.
  if (EndsWith(path, ".mml")) {
    const std::string stem = path.substr(0, path.size() - 4);
    text += " (mml2yex " + ShellWord(stem) + ", then yexdump " + ShellWord(stem + ".yex") + ")";
  }
  return text + "\n";
}

int Run(const DumpMode& mode, const DumpSettings& settings, const std::string& path,
        Reporter& reporter) {
  YexBytes bytes;
  std::string error;
  if (!ReadYexFile(path, &bytes, &error)) {
    reporter.ErrorText(path + ": error: " + error + "\n");
    return 1;
  }
  // Asked before parsing, so that a score gets advice on compiling it and not a list of format
  // errors.
  if (LooksLikeScore(path, bytes)) {
    reporter.ErrorText(CompileFirst(path));
    return 1;
  }
  const ParsedYex parsed = ParseYex(bytes);
  if (!parsed.ok()) {
    // Bytes that do not parse are reported on the error side in every mode, --check included,
    // since no mode has run yet.
    for (const Fault& f : parsed.errors) {
      reporter.ErrorText(path + ": error: not a YEX file: " + f.message + "\n");
    }
    return 1;
  }
  const DumpResult result = mode.run(bytes, parsed.image, settings);
  Output(reporter, result.text);
  // One line per fault: "song.yex: offset 20: ...".
  for (const Fault& f : result.errors) {
    const std::string at = path + ": offset " + std::to_string(f.offset) + ": ";
    if (mode.faults_are_output) {
      reporter.Output(at + f.message);
    } else {
      reporter.ErrorText(at + mode.refusal + f.message + "\n");
    }
  }
  // Faults give 1 even where they are the mode's output, so a script can rely on the status of
  // --check.
  return result.ok() ? 0 : 1;
}

bool Exists(const std::string& path) {
  struct stat st;
  // True for a directory as well; any failure of stat counts as not existing.
  return ::stat(path.c_str(), &st) == 0;
}

// A name given without its ending, where the file with it exists: the
// command line with the name that was likely meant.
void NameWithoutEnding(int argc, const char* const* argv, const std::string& path,
                       Reporter& reporter) {
  // Nothing to suggest when the file is there and failed for another reason, or when the name
  // already has its ending.
  if (Exists(path) || EndsWith(path, ".yex")) return;
  std::string command = "yexdump";
  for (int i = 1; i < argc; ++i) {
    // Rebuilds the command as typed with only the file name changed: "yexdump --svg song" becomes
    // "yexdump --svg song.yex".
    command += " " + ShellWord(argv[i] == path ? path + ".yex" : std::string(argv[i]));
  }
  if (Exists(path + ".yex")) {
    reporter.ErrorText(path + ": note: " + path + ".yex exists: " + command + "\n");
  } else if (Exists(path + ".mml")) {
    reporter.ErrorText(path + ": note: " + path + ".mml exists, a score: compile it first: " +
                       "mml2yex " + ShellWord(path) + ", then " + command + "\n");
  }
}

// yexdump --bpm N: no file, only the tempo.
int TempoTable(int argc, const char* const* argv, int at, Reporter& reporter) {
  if (at + 1 >= argc) return UsageError(reporter, "--bpm needs a value: --bpm N");
  const std::string value = argv[at + 1];
  double bpm = 0;
  if (!ReadPlainNumber(value, /*whole=*/false, &bpm) || bpm < kMinBpm || bpm > kMaxBpm) {
    return UsageError(reporter, "--bpm takes a number of beats per minute from " +
                                    PlainNumber(kMinBpm) + " to " + PlainNumber(kMaxBpm) +
                                    ", not '" + value + "'");
  }
  // Exactly the program name, --bpm and its value. The value is checked first, so a bad number is
  // reported before a surplus argument.
  if (argc != 3) return UsageError(reporter, "--bpm takes no file and no other option");
  Output(reporter, TimerBForTempo(bpm));
  return 0;
}

}  // namespace

int RunYexdump(int argc, const char* const* argv, std::string_view version, Reporter& reporter) {
  const DumpMode* mode = &DumpModes().front();
  bool mode_given = false;
  DumpSettings settings;
  std::vector<std::pair<std::string, const DumpMode*>> options_given;
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An empty argument and a lone "-" count as file names, as does everything after "--".
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      Output(reporter, Usage());
      return 0;
    }
    if (arg == "--version") {
      Output(reporter, "yexdump " + std::string(version) + "\n");
      return 0;
    }
    if (arg == "--bpm") return TempoTable(argc, argv, i, reporter);
    // "--width 800" or "--width=800".
    const std::size_t equals = arg.find('=');
    // Without an equals sign `equals` is npos, and the flag is the whole argument.
    const std::string flag = arg.substr(0, equals);
    const DumpMode* owner = nullptr;
    if (const DumpOption* option = FindDumpOption(flag, &owner)) {
      std::string value;
      if (equals != std::string::npos) {
        if (!option->value) return UsageError(reporter, flag + " takes no value");
        value = arg.substr(equals + 1);
      } else if (option->value) {
        if (i + 1 == argc) {
          return UsageError(reporter, flag + " needs a value: " + flag + " " + option->value);
        }
        // The next argument is the value whatever it looks like: in "--width --svg" the setter is
        // given "--svg" and refuses it.
        value = argv[++i];
      }
      const std::string why = option->set(value, settings);
      if (!why.empty()) return UsageError(reporter, why);
      // Whether the option suits the mode is left until the end, because the mode may come later:
      // "--width 800 --svg song.yex" is accepted.
      options_given.emplace_back(flag, owner);
      continue;
    }
    // Looked up by the whole argument, so a mode takes no value: "--svg=1" is an unknown option.
    const DumpMode* chosen = FindDumpMode(arg);
    if (!chosen) return UsageError(reporter, "unknown option " + arg);
    // Giving the same mode twice is allowed; only a different one is an error.
    if (mode_given && chosen != mode) return UsageError(reporter, "give one mode only");
    mode = chosen;
    mode_given = true;
  }
  for (const auto& [flag, owner] : options_given) {
    // With no mode given `mode` is still the listing, which has no options, so "--lanes" alone is
    // answered with "--lanes goes with --svg".
    if (owner != mode) return UsageError(reporter, flag + " goes with " + owner->flag);
  }
  if (files.size() != 1) {
    return UsageError(reporter, files.empty() ? "no YEX file given" : "give one YEX file only");
  }
  const int status = Run(*mode, settings, files[0], reporter);
  if (status != 0) NameWithoutEnding(argc, argv, files[0], reporter);
  return status;
}

}  // namespace mml2yex
