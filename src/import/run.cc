#include "import/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "import/import.h"
#include "io/output_file.h"

namespace mml2yex {
namespace {

constexpr const char* kUsage =
    "usage: midi2mml [-o FILE] [--map MAP] [--grid 1/N] [--loops] [--strict] FILE.mid\n"
    "\n"
    "Turns a Standard MIDI File (format 0 or 1) into a score: FILE.mml, or\n"
    "FILE with -o (- for standard output). What could not be kept is told on\n"
    "standard error, each kind once, with its count and its first bar.\n"
    "\n"
    "  -o FILE        write the score to FILE (- for standard output)\n"
    "  --map MAP      the parts of each channel, as in 1:A,2:BC,10:J; channels\n"
    "                 not named are left out\n"
    "  --grid 1/N     round starts and ends to 1/N of a whole note (1/16, 1/12)\n"
    "  --loops        write the runs of bars a part repeats back to back as\n"
    "                 [ ]n, where the song plays the same as written out\n"
    "  --strict       any loss is an error, and no score is written\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 when the score was written; 1 for a bad command line, a\n"
    "file that cannot be read or written, and with --strict any loss.\n";

// A MIDI file is read whole; none of a song comes near this.
constexpr long kMaxInputBytes = 256L << 20;

void Output(Reporter& reporter, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    reporter.Output(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

int UsageError(Reporter& reporter, const std::string& message) {
  reporter.ErrorText("midi2mml: " + message + "\nTry 'midi2mml --help'.\n");
  return 1;
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    const char c = text[text.size() - end.size() + i];
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != end[i]) return false;
  }
  return true;
}

// "song.mid" and "song.midi" give "song.mml"; any other name gets ".mml" added.
std::string ScoreName(const std::string& input) {
  for (const char* ext : {".mid", ".midi"}) {
    if (EndsWithNoCase(input, ext))
      return input.substr(0, input.size() - std::strlen(ext)) + ".mml";
  }
  return input + ".mml";
}

// The stem of the file's name, for a title when the file has none.
std::string Stem(const std::string& input) {
  const std::size_t slash = input.rfind('/');
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

bool ReadAll(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = std::string("cannot open the MIDI file: ") + std::strerror(errno);
    return false;
  }
  // Its length ahead, where the file tells it, so that the bytes are
  // held once.
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long length = std::ftell(f);
    if (length > 0) bytes->reserve(static_cast<std::size_t>(std::min(length, kMaxInputBytes + 1)));
    std::rewind(f);
  }
  std::uint8_t buffer[65536];
  std::size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    bytes->insert(bytes->end(), buffer, buffer + n);
    if (bytes->size() > static_cast<std::size_t>(kMaxInputBytes)) {
      *error = "the file is longer than " + std::to_string(kMaxInputBytes >> 20) +
               " MB, far more than a song";
      ok = false;
      break;
    }
  }
  if (ok && std::ferror(f)) {
    *error = std::string("cannot read the MIDI file: ") + std::strerror(errno);
    ok = false;
  }
  std::fclose(f);
  return ok;
}

// The score's file is looked at before anything is read: it may be written,
// and it is not the MIDI file.
bool CanWrite(const std::string& path, const std::string& input, Reporter& reporter) {
  if (path != "-") {
    try {
      OutputFile::CheckNotInput(path, "the score", input, "the MIDI file");
    } catch (const CompileError& e) {
      reporter.Report(e.diagnostic);
      return false;
    }
    if (!OutputFile::Writable(path)) {
      reporter.ErrorText(path + ": error: cannot write the score: " + std::strerror(errno) + "\n");
      return false;
    }
  }
  return true;
}

// Puts the score in place, or on standard output. False, said, on failure.
bool WriteScore(const std::string& path, const std::string& mml, Reporter& reporter) {
  const bool standard = path == "-";
  bool opened = false;
  int open_error = 0;
  bool committed = false;
  {
    SignalsHeld held;
    {
      std::unique_ptr<OutputFile> out =
          standard ? OutputFile::StandardOutput("standard output", "the score")
                   : OutputFile::Create(path, "the score");
      opened = out != nullptr;
      if (!opened) open_error = errno;
      try {
        if (out) {
          out->Write(reinterpret_cast<const std::uint8_t*>(mml.data()), mml.size());
          committed = out->Commit();
        }
      } catch (const CompileError& e) {
        reporter.Report(e.diagnostic);
      }
    }
    held.Release(committed);
  }
  if (!opened) {
    reporter.ErrorText(path + ": error: cannot write the score: " + std::strerror(open_error) +
                       "\n");
  }
  return committed;
}

std::string Count(std::int64_t n, const std::string& what) {
  return std::to_string(n) + " " + what;
}

}  // namespace

int RunMidi2mml(int argc, const char* const* argv, std::string_view version, Reporter& reporter) {
  import::ImportOptions options;
  std::string output;
  bool strict = false;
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
      Output(reporter, kUsage);
      return 0;
    }
    if (arg == "--version") {
      Output(reporter, "midi2mml " + std::string(version) + "\n");
      return 0;
    }
    if (arg == "--loops") {
      options.loops = true;
      continue;
    }
    if (arg == "--strict") {
      strict = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string flag = arg.substr(0, equals);
    if (flag != "-o" && flag != "--output" && flag != "--map" && flag != "--grid") {
      return UsageError(reporter, "unknown option " + arg);
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return UsageError(reporter, flag + " needs a value");
    }
    std::string why;
    if (flag == "--map") why = import::ParseMap(value, &options.map);
    if (flag == "--grid") why = import::ParseGrid(value, &options.grid);
    if (flag == "-o" || flag == "--output") output = value;
    if (!why.empty()) return UsageError(reporter, why);
  }
  if (files.size() != 1) {
    return UsageError(reporter, files.empty() ? "no MIDI file given" : "give one MIDI file only");
  }
  const std::string input = files[0];
  if (output.empty()) output = ScoreName(input);
  options.title = Stem(input);

  if (!CanWrite(output, input, reporter)) return 1;
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!ReadAll(input, &bytes, &error)) {
    reporter.ErrorText(input + ": error: " + error + "\n");
    return 1;
  }
  import::ImportResult result;
  try {
    result = import::ImportMidi(std::move(bytes), options);
  } catch (const import::MidiError& e) {
    for (const std::string& w : e.warnings) reporter.ErrorText(input + ": warning: " + w + "\n");
    reporter.ErrorText(input + ": error: " + e.what() + "\n");
    return 1;
  }
  const std::string at = input + ": ";
  for (const std::string& w : result.warnings) reporter.ErrorText(at + "warning: " + w + "\n");
  for (const std::string& line : result.told) reporter.ErrorText(at + line + "\n");
  for (const import::Loss& loss : result.losses) {
    reporter.ErrorText(at + "lost: " + loss.what + ": " +
                       Count(loss.count, loss.count == 1 ? "event" : "events") + ", first in bar " +
                       std::to_string(loss.first_bar) + "\n");
  }
  if (result.losses.empty() && result.warnings.empty()) reporter.ErrorText(at + "lost: nothing\n");
  if (strict && !(result.losses.empty() && result.warnings.empty())) {
    const std::size_t kinds = result.losses.size() + result.warnings.size();
    reporter.ErrorText(
        at + "error: " + Count(static_cast<std::int64_t>(kinds), kinds == 1 ? "kind" : "kinds") +
        " of event could not be kept, and --strict makes that an error: no score "
        "written\n");
    return 1;
  }
  return WriteScore(output, result.mml, reporter) ? 0 : 1;
}

}  // namespace mml2yex
