#include "import/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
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

std::string TooLong() {
  return "the file is longer than " + std::to_string(kMaxInputBytes >> 20) +
         " MB, far more than a song";
}

// The MIDI file, open; regular or not.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile() {
    if (fd_ >= 0) close(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool Open(const std::string& path, std::string* error) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      *error = std::string("cannot open the MIDI file: ") + std::strerror(errno);
      return false;
    }
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      regular_ = true;
      size_ = static_cast<std::uint64_t>(st.st_size);
    }
    return true;
  }
  bool regular() const { return regular_; }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  bool regular_ = false;
  std::uint64_t size_ = 0;
};

// The score held whole, for an output that it may not go to piece by piece.
struct TextSink : import::ScoreSink {
  void Write(std::string_view piece) override { text += piece; }
  std::string text;
};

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
      *error = TooLong();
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

// The score's file, or standard output, opened at the first piece written
// to it, each piece passed on through a small buffer. A write that fails is
// told when the score would be put in place.
class ScoreOut : public import::ScoreSink {
 public:
  explicit ScoreOut(std::string path) : path_(std::move(path)) {}

  void Write(std::string_view text) override {
    buffer_ += text;
    if (buffer_.size() >= kBuffered) Flush();
  }

  // Puts the score in place. False, said, on failure.
  bool Commit(Reporter& reporter) {
    Flush();
    if (!out_ && !failed_) Open();
    bool committed = false;
    try {
      if (write_error_) throw *write_error_;
      if (out_) committed = out_->Commit();
    } catch (const CompileError& e) {
      reporter.Report(e.diagnostic);
    }
    if (!out_ && !write_error_) {
      reporter.ErrorText(path_ + ": error: cannot write the score: " + std::strerror(open_error_) +
                         "\n");
    }
    out_.reset();  // its temporary file gone, unless in place
    if (held_) held_->Release(committed);
    return committed;
  }

 private:
  static constexpr std::size_t kBuffered = std::size_t{1} << 16;

  void Open() {
    held_.emplace();
    out_ = path_ == "-" ? OutputFile::StandardOutput("standard output", "the score")
                        : OutputFile::Create(path_, "the score");
    if (!out_) {
      open_error_ = errno;
      failed_ = true;
    }
  }
  void Flush() {
    if (!failed_ && !out_) Open();
    if (!failed_ && !buffer_.empty()) {
      try {
        out_->Write(reinterpret_cast<const std::uint8_t*>(buffer_.data()), buffer_.size());
      } catch (const CompileError& e) {
        write_error_ = e;
        failed_ = true;
      }
    }
    buffer_.clear();
  }

  std::string path_;
  std::string buffer_;
  // From the moment the file is made until it is in place, so that no
  // interrupt leaves its temporary file behind; let go after the file.
  std::optional<SignalsHeld> held_;
  std::unique_ptr<OutputFile> out_;
  bool failed_ = false;
  int open_error_ = 0;
  std::optional<CompileError> write_error_;
};

// Whether the score may go to `path` as it is written, before the report:
// a regular file, or none yet, is only put in place once complete; with
// --strict, which may yet refuse the score, nothing else is.
bool Streamed(const std::string& path, bool strict) {
  if (path == "-") return false;
  if (!strict) return true;
  struct stat st;
  return stat(path.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode);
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
  // A regular file is read where it lies, a window at a time; anything
  // else (a pipe) is read whole first.
  std::vector<std::uint8_t> bytes;
  std::string error;
  InputFile file;
  import::MidiBytes in;
  if (!file.Open(input, &error)) {
    reporter.ErrorText(input + ": error: " + error + "\n");
    return 1;
  }
  if (file.regular()) {
    if (file.size() > static_cast<std::uint64_t>(kMaxInputBytes)) {
      reporter.ErrorText(input + ": error: " + TooLong() + "\n");
      return 1;
    }
    in = {nullptr, file.fd(), file.size()};
  } else {
    if (!ReadAll(input, &bytes, &error)) {
      reporter.ErrorText(input + ": error: " + error + "\n");
      return 1;
    }
    in = {bytes.data(), -1, bytes.size()};
  }
  const bool streamed = Streamed(output, strict);
  ScoreOut out(output);
  TextSink text;
  import::ImportResult result;
  try {
    result =
        import::ImportMidi(in, options, streamed ? static_cast<import::ScoreSink&>(out) : text);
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
  if (!streamed) out.Write(text.text);
  return out.Commit(reporter) ? 0 : 1;
}

}  // namespace mml2yex
