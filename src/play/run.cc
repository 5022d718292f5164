#include "play/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/c_number.h"
#include "common/version.h"
#include "dump/check.h"
#include "io/output_file.h"
#include "mml/line_source.h"
#include "output/event_codes.h"
#include "output/timer_b.h"
#include "output/yex_file.h"
#include "play/audio_file.h"
#include "play/background_sink.h"
#include "play/live.h"
#include "play/loudness.h"
#include "play/midi.h"
#include "play/render.h"
#include "play/score_lines.h"
#include "play/score_lint.h"
#include "play/sound_card.h"
#include "play/timeline.h"

namespace mml2yex::play {
namespace {

constexpr const char* kUsage =
    "usage: yexplay [OPTIONS] SONG.yex\n"
    "       yexplay [OPTIONS] SCORE.mml\n"
    "       yexplay --play [OPTIONS] SONG.yex|SCORE.mml\n"
    "\n"
    "Renders a YEX file, or a score compiled in memory, on the preview synth:\n"
    "SONG.yex gives SONG.wav. This is a preview with a playback model of our\n"
    "own, not the sound driver.\n"
    "\n"
    "  -o FILE         write FILE; its extension picks the format: .wav, .flac,\n"
    "                  .ogg, .mp3, or .mid for a Standard MIDI File. Without it,\n"
    "                  SONG.wav, SONG-A.wav for --solo A, SONG-without-C.wav\n"
    "                  for --mute C. -o - writes to standard output, and the\n"
    "                  report goes to standard error\n"
    "  --format F      WAV, FLAC, OGG, MP3 or MID: the format for -o - (WAV by\n"
    "                  default) or of the file named after the input\n"
    "  --quality Q     Ogg and MP3 from 0 (smallest) to 10 (best); default 8\n"
    "  --rate HZ       sample rate (default 44100)\n"
    "  --loops N       times a looping song plays its loop (default 2)\n"
    "  --fade S        seconds of fade after the loops (default 3)\n"
    "  --clock HZ      the sound chip's clock (default 3993600)\n"
    "  --max-time S    the longest a song may last (default 3600)\n"
    "  --max-midi-size MB\n"
    "                  the longest MIDI file to write, in megabytes (default 100)\n"
    "  --solo PARTS    only these parts, e.g. --solo AB\n"
    "  --mute PARTS    all parts but these\n"
    "  --stems         one file per part that plays: SONG-A.wav, SONG-B.wav...,\n"
    "                  each at the gain of the mix of them\n"
    "  --gain DB       turn the whole mix up or down by DB decibels (default 0)\n"
    "  --normalize[=LUFS]\n"
    "                  make the mix that loud (default -16 LUFS), its true peak\n"
    "                  at most -1 dBTP as always\n"
    "  --play          play the song on the sound card instead of writing a file;\n"
    "                  in a terminal, a status line and keys: space pauses, the\n"
    "                  left and right arrows move a bar, a part's letter mutes\n"
    "                  or unmutes it, q quits\n"
    "  --device NAME   the sound device to play on (default: the system's own)\n"
    "  --list-devices  list the sound devices\n"
    "  --watch         with --play: on every save of the score, compile it again\n"
    "                  and play on in the new song at the same place\n"
    "  --from WHERE    start at a bar (12), a time (1:23.5) or the line of the\n"
    "                  score (song.mml:12)\n"
    "  -q              no warnings about the song (a score's are those of\n"
    "                  mml2yex --lint)\n"
    "  -h, --help      show this help\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 when every file was written, 1 on any error, 128 + the\n"
    "signal's number when a signal stopped it (130 for Ctrl-C). A failed run leaves\n"
    "no file behind and older files as they were.\n";

// The loudness --normalize brings a song to: the level at which most
// players and services play.
constexpr double kDefaultLoudness = -16;
// ... within this much.
constexpr double kLoudnessTolerance = 0.05;
// The renders it takes at most to get there, when the limiter holds the
// loudest parts down.
constexpr int kMostNormalizingRenders = 4;

// What -o takes for standard output, and what messages call it.
constexpr const char* kStandardOutput = "-";
constexpr const char* kStandardOutputName = "standard output";

// Why the command line cannot be run.
struct UsageError {
  std::string message;
};

// Where --from starts: a bar (1 is the first), a time in seconds, or a line
// of the score.
struct From {
  enum class Kind { kStart, kBar, kTime, kLine } kind = Kind::kStart;
  std::int64_t bar = 1;
  double seconds = 0;
  std::string file;
  int line = 0;
};

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "12" (a bar), "1:23.5" (minutes and seconds), "song.mml:12" (a line).
From FromArgument(std::string_view text) {
  From from;
  const std::size_t colon = text.rfind(':');
  double value = 0;
  if (colon == std::string_view::npos) {
    if (AllDigits(text) && ReadPlainNumber(text, true, &value) && value >= 1) {
      from.kind = From::Kind::kBar;
      from.bar = static_cast<std::int64_t>(value);
      return from;
    }
  } else if (AllDigits(text.substr(0, colon))) {
    double minutes = 0;
    const std::string_view rest = text.substr(colon + 1);
    if (ReadPlainNumber(text.substr(0, colon), true, &minutes) && rest.size() >= 2 &&
        AllDigits(rest.substr(0, 2)) && ReadPlainNumber(rest, false, &value) && value < 60) {
      from.kind = From::Kind::kTime;
      from.seconds = 60 * minutes + value;
      return from;
    }
  } else if (colon > 0 && AllDigits(text.substr(colon + 1)) &&
             ReadPlainNumber(text.substr(colon + 1), true, &value) && value >= 1) {
    from.kind = From::Kind::kLine;
    from.file = std::string(text.substr(0, colon));
    from.line = static_cast<int>(std::min(value, 1e9));
    return from;
  }
  throw UsageError{
      "--from takes a bar (12), a time (1:23.5) or a line of the score "
      "(song.mml:12), not '" +
      std::string(text) + "'"};
}

struct Settings {
  std::string input;
  std::string output;  // empty: the input's name with ".wav"
  PlayOptions play;
  int rate = 44100;
  std::uint32_t solo = 0;
  std::uint32_t mute = 0;
  bool stems = false;
  bool quiet = false;
  std::uint64_t max_midi_megabytes = 100;
  double gain_db = 0;
  bool gain_given = false;
  bool normalize = false;
  double target_lufs = kDefaultLoudness;
  bool format_given = false;
  OutputKind format = OutputKind::kWav;
  bool quality_given = false;
  double quality = kDefaultQuality;
  bool to_card = false;  // --play: to the sound card
  bool watch = false;
  std::string device;
  From from;
  std::int64_t from_frame = 0;  // where --from falls in the song
};

double NumberArgument(std::string_view option, std::string_view text, double low, double high,
                      bool whole) {
  double value = 0;
  if (!ReadPlainNumber(text, whole, &value) || value < low || value > high) {
    throw UsageError{std::string(option) + " takes " + (whole ? "a whole number" : "a number") +
                     " from " + PlainNumber(low) + " to " + PlainNumber(high) + ", not '" +
                     std::string(text) + "'"};
  }
  return value;
}

// The same for a level in decibels, which may be below 0: a plain number,
// a minus sign before it or not.
double LevelArgument(std::string_view option, std::string_view text, double low, double high) {
  const bool minus = !text.empty() && text[0] == '-';
  double value = 0;
  if (!ReadPlainNumber(minus ? text.substr(1) : text, false, &value) ||
      (minus ? -value : value) < low || (minus ? -value : value) > high) {
    throw UsageError{std::string(option) + " takes a number of decibels from " + PlainNumber(low) +
                     " to " + PlainNumber(high) + ", not '" + std::string(text) + "'"};
  }
  return minus ? -value : value;
}

std::uint32_t PartsArgument(std::string_view option, std::string_view text) {
  std::uint32_t mask = 0;
  for (char c : text) {
    if (c < 'A' || c >= PartLetter(kPartCount)) {
      throw UsageError{std::string(option) + " takes part letters A to J, such as AB, not '" +
                       std::string(text) + "'"};
    }
    mask |= 1u << (c - 'A');
  }
  if (mask == 0) throw UsageError{std::string(option) + " needs at least one part letter"};
  return mask;
}

Settings ParseArguments(int argc, const char* const* argv) {
  Settings s;
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "--stems") {
      s.stems = true;
      continue;
    }
    if (arg == "--play") {
      s.to_card = true;
      continue;
    }
    if (arg == "--watch") {
      s.watch = true;
      continue;
    }
    if (arg == "-q") {
      s.quiet = true;
      continue;
    }
    if (arg == "--normalize" || arg.substr(0, 12) == "--normalize=") {
      s.normalize = true;
      if (arg.size() > 11) s.target_lufs = LevelArgument("--normalize", arg.substr(12), -70, -1);
      continue;
    }
    if (i + 1 >= argc) throw UsageError{std::string(arg) + " needs a value"};
    const std::string_view value = argv[++i];
    if (arg == "-o") {
      s.output = value;
    } else if (arg == "--rate") {
      s.rate = static_cast<int>(NumberArgument(arg, value, 8000, 192000, true));
    } else if (arg == "--loops") {
      s.play.loops = static_cast<int>(NumberArgument(arg, value, 1, 1000, true));
    } else if (arg == "--fade") {
      s.play.fade_seconds = NumberArgument(arg, value, 0, 600, false);
    } else if (arg == "--clock") {
      s.play.clock_hz = NumberArgument(arg, value, 100000, 100000000, false);
    } else if (arg == "--max-time") {
      s.play.max_seconds = NumberArgument(arg, value, 1, 86400, false);
    } else if (arg == "--max-midi-size") {
      s.max_midi_megabytes =
          static_cast<std::uint64_t>(NumberArgument(arg, value, 1, 100000, true));
    } else if (arg == "--format") {
      if (!OutputKindNamed(value, &s.format)) {
        throw UsageError{"--format takes WAV, FLAC, OGG, MP3 or MID, not '" + std::string(value) +
                         "'"};
      }
      s.format_given = true;
    } else if (arg == "--quality") {
      s.quality = NumberArgument(arg, value, 0, 10, false);
      s.quality_given = true;
    } else if (arg == "--gain") {
      s.gain_db = LevelArgument(arg, value, -60, 40);
      s.gain_given = true;
    } else if (arg == "--device") {
      s.device = value;
    } else if (arg == "--from") {
      s.from = FromArgument(value);
    } else if (arg == "--solo") {
      s.solo = PartsArgument(arg, value);
    } else if (arg == "--mute") {
      s.mute = PartsArgument(arg, value);
    } else {
      throw UsageError{"unknown option " + std::string(arg)};
    }
  }
  if (files.size() != 1) {
    throw UsageError{files.empty() ? "no YEX file or score given" : "give one file only"};
  }
  if (s.gain_given && s.normalize) throw UsageError{"give --gain or --normalize, not both"};
  if (s.to_card) {
    const char* file_option = s.stems             ? "--stems"
                              : !s.output.empty() ? "-o"
                              : s.format_given    ? "--format"
                              : s.quality_given   ? "--quality"
                                                  : nullptr;
    if (file_option) {
      throw UsageError{std::string("--play plays the song, and ") + file_option +
                       " is for a file: give one or the other"};
    }
  } else if (!s.device.empty() || s.watch) {
    throw UsageError{std::string(!s.device.empty() ? "--device" : "--watch") + " is for --play"};
  }
  if (s.stems && s.output == kStandardOutput) {
    throw UsageError{"--stems writes a file for each part: give -o a file's name, not -"};
  }
  s.input = files[0];
  return s;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The input's name without ".yex" or ".mml".
std::string BaseName(const std::string& input) {
  for (const char* ext : {".yex", ".mml"}) {
    if (EndsWith(input, ext) && input.size() > std::strlen(ext)) {
      return input.substr(0, input.size() - std::strlen(ext));
    }
  }
  return input;
}

// "song.wav" for part B's stem: "song-B.wav".
std::string StemPath(const std::string& path, int part) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = has_ext ? path.substr(0, dot) : path;
  return stem + "-" + PartLetter(part) + (has_ext ? path.substr(dot) : "");
}

[[noreturn]] void Stop(const std::string& file, std::string message) {
  throw CompileError(FileDiagnostic(file, std::move(message)));
}

// A name that is no file, given without its ending: the YEX file of that
// name, else the score, whichever is there first, and said so.
void TakeNameWithEnding(std::string& input, Reporter& reporter) {
  struct stat st;
  if (EndsWith(input, ".yex") || EndsWith(input, ".mml") || ::stat(input.c_str(), &st) == 0) return;
  for (const char* ext : {".yex", ".mml"}) {
    if (::stat((input + ext).c_str(), &st) != 0) continue;
    reporter.ErrorText("yexplay: no file is named " + input + "; playing " + input + ext + "\n");
    input += ext;
    return;
  }
}

// Passes everything on until `*stop` is set.
class UntilStopped : public Reporter {
 public:
  UntilStopped(Reporter& next, const volatile std::sig_atomic_t* stop) : next_(next), stop_(stop) {}
  void Output(std::string_view line) override {
    if (!Stopped()) next_.Output(line);
  }
  void Report(const Diagnostic& d) override {
    if (!Stopped()) next_.Report(d);
  }
  void ErrorText(std::string_view text) override {
    if (!Stopped()) next_.ErrorText(text);
  }

 private:
  bool Stopped() const { return stop_ && *stop_; }
  Reporter& next_;
  const volatile std::sig_atomic_t* stop_;
};

// The bytes of the YEX file to play: read, or compiled from a score in
// memory, with the warnings and every error of mml2yex --lint (none of the
// warnings when `quiet`); none when the score has an error, told already.
// Where the score's lines land go into `lines`, when given.
std::optional<YexBytes> LoadSong(const std::string& input, bool quiet, Reporter& reporter,
                                 const volatile std::sig_atomic_t* stop, LineRecords* lines) {
  if (EndsWith(input, ".mml")) {
    std::unique_ptr<FileLineSource> source = FileLineSource::Open(input, stop);
    if (!source) Stop(input, std::string("cannot open the score: ") + std::strerror(errno));
    LintOptions options;
    if (quiet) options.disabled.insert(WarningKinds().begin(), WarningKinds().end());
    // A signal that ends a read (of a FIFO that waits for its bytes) ends the
    // run: what the lint would say of the score cut there is not said.
    UntilStopped told(reporter, stop);
    std::optional<LineIndex> index;
    if (lines) index.emplace(*lines);
    std::optional<YexBytes> yex =
        LintScore(*source, input, told, options,
                  index ? TranslationObservers{&*index} : TranslationObservers{})
            .yex;
    if (stop && *stop) Stop(input, "interrupted");
    return yex;
  }
  YexBytes bytes;
  std::string error;
  if (!ReadYexFile(input, &bytes, &error, stop)) Stop(input, error);
  return bytes;
}

// What the preview does not play, by command, counted over the records as
// written: "2 '#', 1 '!'".
std::string NotPlayed(const YexImage& image) {
  struct Counted {
    std::uint8_t code;
    const char* command;
    int count;
  } counted[] = {{kCodeHash, "#", 0},
                 {kCodeStar, "*", 0},
                 {kCodeV, "V", 0},
                 {kCodePitchBend, "!", 0},
                 {kCodePitchBendDown, "!-", 0}};
  for (const YexPart& part : image.parts) {
    for (const YexRecord& r : part.records) {
      if (r.code == kCodeEndOfPart) break;
      for (Counted& c : counted) c.count += r.code == c.code ? 1 : 0;
    }
  }
  std::string out;
  for (const Counted& c : counted) {
    if (c.count == 0) continue;
    out += std::string(out.empty() ? "" : ", ") + std::to_string(c.count) + " '" + c.command + "'";
  }
  return out;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

std::string PartLetters(std::uint32_t mask) {
  std::string out;
  for (int part = 0; part < kPartCount; ++part) {
    if (mask & (1u << part)) out += PartLetter(part);
  }
  return out.empty() ? "none" : out;
}

// What a render that leaves parts out adds to the input's name, so that it
// never takes the whole song's: "-A" for --solo A (as a stem is named),
// "-without-C" for --mute C; "" for the whole song.
std::string PartsInName(std::uint32_t solo, std::uint32_t mute) {
  if (solo) return "-" + PartLetters(solo & ~mute);
  if (mute) return "-without-" + PartLetters(mute);
  return "";
}

// The MIDI bytes straight into the temporary file, a block at a time.
class FileByteSink : public ByteSink {
 public:
  explicit FileByteSink(OutputFile& file) : file_(file) {}
  void Write(const std::uint8_t* data, std::size_t size) override {
    buffer_.insert(buffer_.end(), data, data + size);
    if (buffer_.size() >= kBlock) Flush();
  }
  void Flush() {
    file_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  OutputFile& file_;
  std::vector<std::uint8_t> buffer_;
};

// A file of the run: where it goes, the parts it holds, and its temporary
// file once it is made.
struct Target {
  std::string path;
  std::uint32_t parts;
  std::unique_ptr<OutputFile> file;
  std::optional<MidiFile> midi;  // counted before any file is made
  Loudness loudness;             // of the audio written
};

std::string What(OutputKind kind) { return std::string("the ") + OutputKindName(kind) + " file"; }

bool Interrupted(const volatile std::sig_atomic_t* stop) { return stop && *stop; }

// 128 and the signal's number, as a shell gives for a command that a
// signal ended: 130 for an interrupt from the keyboard.
int InterruptedStatus(const volatile std::sig_atomic_t* stop) {
  return 128 + (Interrupted(stop) ? static_cast<int>(*stop) : SIGINT);
}

// The song into the open file of `target`, as Render() asks.
bool WriteSong(Target& target, OutputKind kind, const YexImage& image, const SongPlan& plan,
               const Settings& s, double gain_db, const volatile std::sig_atomic_t* stop) {
  if (kind == OutputKind::kMidi) {
    FileByteSink sink(*target.file);
    target.midi->Write(sink);
    sink.Flush();
    return true;
  }
  SndfileSink sink(*target.file, kind, s.rate,
                   std::max<std::int64_t>(0, FramesOf(plan.total_seconds, s.rate) - s.from_frame),
                   image.title, s.quality);
  LoudnessMeter meter(s.rate, &sink);
  RenderOptions render;
  render.rate = s.rate;
  render.parts = target.parts;
  render.gain_db = gain_db;
  render.from_frame = s.from_frame;
  {
    BackgroundSink background(meter);
    if (!RenderSong(image, plan, s.play, render, background, stop)) return false;
    background.Finish();
  }
  sink.Close();
  target.loudness = meter.Result();
  return true;
}

// Makes the temporary file of `target` and writes the song into it, with
// the parts of `target.parts`, the mix at `gain_db`, and measures what it
// writes. False when `stop` ended it.
bool Render(Target& target, OutputKind kind, const YexImage& image, const SongPlan& plan,
            const Settings& s, double gain_db, const volatile std::sig_atomic_t* stop) {
  const std::string what = What(kind);
  {
    // Held while a FIFO waits for its reader: a signal then ends the wait,
    // and is taken as the signals are let through again.
    SignalsHeld held;
    target.file = target.path == kStandardOutput
                      ? OutputFile::StandardOutput(kStandardOutputName, what.c_str())
                      : OutputFile::Create(target.path, what.c_str());
    const int err = errno;
    held.Release(false);
    if (Interrupted(stop)) return false;
    if (!target.file) Stop(target.path, "cannot write " + what + ": " + std::strerror(err));
  }
  target.file->StopWaitingOn(stop);
  try {
    return WriteSong(target, kind, image, plan, s, gain_db, stop);
  } catch (const CompileError&) {
    // A write that gave up on a reader that lagged, for the stop.
    if (Interrupted(stop)) return false;
    throw;
  }
}

// The gain that brings the mix of `parts` to the loudness asked for: the
// song rendered, measured, and rendered again at the gain that the
// difference gives, until the limiter's hold on the loudest parts no longer
// keeps it short. False when `stop` ended it.
bool NormalizingGain(const YexImage& image, const SongPlan& plan, const Settings& s,
                     std::uint32_t parts, Reporter& reporter,
                     const volatile std::sig_atomic_t* stop, double* gain_db) {
  *gain_db = 0;
  for (int renders = 0; renders < kMostNormalizingRenders; ++renders) {
    LoudnessMeter meter(s.rate);
    RenderOptions render;
    render.rate = s.rate;
    render.parts = parts;
    render.gain_db = *gain_db;
    render.from_frame = s.from_frame;
    {
      BackgroundSink background(meter);
      if (!RenderSong(image, plan, s.play, render, background, stop)) return false;
      background.Finish();
    }
    const double lufs = meter.Result().lufs;
    if (!std::isfinite(lufs)) {
      reporter.Report(FileDiagnostic(
          s.input,
          "the song is too short or too quiet to measure its loudness: it is not normalized",
          Severity::kWarning));
      *gain_db = 0;
      return true;
    }
    const double short_by = s.target_lufs - lufs;
    if (std::fabs(short_by) <= kLoudnessTolerance) break;
    // Past this the limiter holds everything: more gain only distorts.
    *gain_db = std::min(*gain_db + short_by, 40.0);
  }
  return true;
}

// Writes every file of `targets`, all or none: each is looked at before any
// is made, each is rendered to its temporary file at `gain_db`, and they are
// put in place together once all are complete, what each measures into
// `measured`. False when `stop` ended the run; then no file was changed.
bool WriteFiles(std::vector<Target>& targets, OutputKind kind, const YexImage& image,
                const SongPlan& plan, const Settings& s, double gain_db,
                const volatile std::sig_atomic_t* stop, std::vector<Loudness>* measured) {
  const std::string what = What(kind);
  const char* input_what = EndsWith(s.input, ".mml") ? "the score" : "the YEX file";
  for (const Target& target : targets) {
    if (target.path == kStandardOutput) continue;
    OutputFile::CheckNotInput(target.path, what.c_str(), s.input, input_what);
    if (!OutputFile::Writable(target.path)) {
      Stop(target.path, "cannot write " + what + ": " + std::strerror(errno));
    }
  }
  // A MIDI file is counted before any is made: one that would be too long
  // is not begun.
  if (kind == OutputKind::kMidi) {
    for (Target& target : targets) {
      target.midi.emplace(image, plan, s.play, target.parts, s.max_midi_megabytes * 1'000'000);
      if (target.midi->over()) {
        Stop(target.path, "the MIDI file would be longer than " +
                              std::to_string(s.max_midi_megabytes) +
                              " MB (--max-midi-size): a lower --max-time or fewer --loops make it "
                              "shorter");
      }
    }
  }
  std::vector<OutputFile*> files;
  for (Target& target : targets) {
    if (!Render(target, kind, image, plan, s, gain_db, stop)) {
      targets.clear();  // the temporary files are gone before anything is said
      return false;
    }
    files.push_back(target.file.get());
  }
  // Put in place with every signal held, as the YEX file is; an interrupt
  // that came just before leaves the old files.
  SignalsHeld held;
  bool committed = false;
  try {
    committed = OutputFile::CommitAll(files);
  } catch (const CompileError&) {
    targets.clear();  // gone before the signals come through
    throw;
  }
  for (const Target& target : targets) measured->push_back(target.loudness);
  targets.clear();
  held.Release(committed);
  return committed;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The time --from starts at: within the song, or the run stops.
double FromSeconds(const Settings& s, const YexImage& image, const SongPlan& plan,
                   const LineRecords& lines) {
  const From& from = s.from;
  double seconds = 0;
  std::string what;
  switch (from.kind) {
    case From::Kind::kStart: return 0;
    case From::Kind::kBar: {
      SongClock clock(image, s.play);
      const std::int64_t ticks = (from.bar - 1) * kTicksPerWholeNote;
      seconds = from.bar - 1 > MaxTicks(s.play) / kTicksPerWholeNote ? plan.total_seconds
                                                                     : clock.SecondsAt(ticks);
      what = "bar " + std::to_string(from.bar);
      break;
    }
    case From::Kind::kTime:
      seconds = from.seconds;
      what = PlainNumber(from.seconds) + " s";
      break;
    case From::Kind::kLine:
      if (!EndsWith(s.input, ".mml") || !SameFile(from.file, s.input)) {
        Stop(from.file, "--from " + from.file + ":" + std::to_string(from.line) +
                            " is a line of a score: give that score to play, not " + s.input);
      }
      seconds = SecondsAtLine(image, s.play, lines, from.line, plan.total_seconds);
      if (seconds < 0) {
        Stop(from.file, "no line from line " + std::to_string(from.line) +
                            " on plays anything: there is nothing to play from there");
      }
      return seconds;
  }
  if (seconds >= plan.total_seconds) {
    Stop(s.input,
         "--from " + what + " is past the end of the song, at " + Seconds(plan.total_seconds));
  }
  return seconds;
}

// yexplay --play: the mix of `parts` through the sound card, at the gain
// that --normalize measures first, when asked for.
int Play(const Settings& s, const YexImage& image, const SongPlan& plan, std::uint32_t parts,
         Reporter& reporter, const volatile std::sig_atomic_t* stop) {
  LiveOptions live;
  live.device = s.device;
  live.name = s.input;
  live.rate = s.rate;
  live.parts = parts;
  live.gain_db = s.gain_db;
  live.from_frame = s.from_frame;
  live.terminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  if (s.normalize && !NormalizingGain(image, plan, s, parts, reporter, stop, &live.gain_db)) {
    reporter.ErrorText("yexplay: interrupted\n");
    return InterruptedStatus(stop);
  }
  if (s.watch) {
    live.reload = [&s, &reporter, stop]() -> std::optional<LiveSong> {
      try {
        const std::optional<YexBytes> bytes = LoadSong(s.input, s.quiet, reporter, stop, nullptr);
        if (!bytes) return std::nullopt;
        ParsedYex parsed = ParseYex(*bytes);
        if (!parsed.ok()) {
          for (const Fault& f : parsed.errors) {
            reporter.Report(FileDiagnostic(s.input, "not a YEX file: " + f.message));
          }
          return std::nullopt;
        }
        SongPlan again = PlanSong(parsed.image, s.play);
        return LiveSong{std::move(parsed.image), std::move(again)};
      } catch (const CompileError& e) {
        reporter.Report(e.diagnostic);
        return std::nullopt;
      }
    };
  }
  return PlayLive(LiveSong{image, plan}, s.play, live, reporter, stop);
}

int Run(Settings s, Reporter& reporter, const volatile std::sig_atomic_t* stop) {
  LineRecords lines;
  const std::optional<YexBytes> song = LoadSong(
      s.input, s.quiet, reporter, stop, s.from.kind == From::Kind::kLine ? &lines : nullptr);
  if (!song) return 1;
  const YexBytes& bytes = *song;
  ParsedYex parsed = ParseYex(bytes);
  if (!parsed.ok()) {
    for (const Fault& f : parsed.errors) {
      reporter.Report(FileDiagnostic(s.input, "not a YEX file: " + f.message));
    }
    return 1;
  }
  const YexImage& image = parsed.image;
  if (!EndsWith(s.input, ".mml")) {
    // Played as the preview reads it, but the driver may read it otherwise.
    const std::vector<Fault> faults = CheckYex(bytes, image);
    if (!faults.empty()) {
      Diagnostic d = FileDiagnostic(
          s.input, "the file fails the format check (yexdump --check): it plays as read",
          Severity::kWarning);
      for (const Fault& f : faults) {
        d.notes.push_back("offset " + std::to_string(f.offset) + ": " + f.message);
      }
      reporter.Report(d);
    }
  }

  // The file: as named, standard output, or the input's name, with the
  // parts left out of it in the name. None for --play.
  const bool to_stdout = s.output == kStandardOutput;
  const std::string path =
      s.to_card           ? ""
      : !s.output.empty() ? s.output
                          : BaseName(s.input) + (s.stems ? "" : PartsInName(s.solo, s.mute)) +
                                OutputKindExtension(s.format_given ? s.format : OutputKind::kWav);
  OutputKind kind = s.format;
  if (!s.to_card && !to_stdout && !OutputKindOf(path, &kind)) {
    Stop(path,
         "cannot tell which format to write: give the file the extension .wav, .flac, "
         ".ogg, .mp3 or .mid");
  }
  if (s.format_given && kind != s.format) {
    Stop(path, std::string("the file's extension says ") + OutputKindName(kind) +
                   ", and --format " + OutputKindName(s.format));
  }
  if (s.quality_given && kind != OutputKind::kOgg && kind != OutputKind::kMp3) {
    Stop(to_stdout ? kStandardOutputName : path,
         std::string("--quality is for Ogg and MP3, not ") + OutputKindName(kind));
  }

  const SongPlan plan = PlanSong(image, s.play);
  for (const PlayWarning& w : s.quiet ? std::vector<PlayWarning>() : plan.warnings) {
    const std::string where =
        w.part < 0 ? ""
                   : PartName(w.part) +
                         (w.offset >= 0 ? ", offset " + std::to_string(w.offset) : "") + ": ";
    reporter.Report(FileDiagnostic(s.input, where + w.message, Severity::kWarning));
  }

  std::uint32_t parts = s.solo ? s.solo : kAllParts;
  parts &= ~s.mute;
  std::uint32_t playing = 0;
  for (int part = 0; part < kPartCount; ++part) playing |= plan.parts[part].plays ? 1u << part : 0;
  if (s.solo) {
    // A solo of parts that play nothing would be silence.
    const std::uint32_t silent = parts & ~playing;
    const int count = static_cast<int>(std::bitset<kPartCount>(silent).count());
    std::string which;
    for (int part = 0, n = 0; part < kPartCount; ++part) {
      if (!(silent & (1u << part))) continue;
      which += std::string(n == 0 ? "" : n + 1 == count ? " and " : ", ") + PartLetter(part);
      ++n;
    }
    const std::string says =
        (count == 1 ? "part " : "parts ") + which + (count == 1 ? " plays" : " play") + " no note";
    if (parts == 0) Stop(s.input, "--mute leaves no part of --solo to hear");
    if ((parts & playing) == 0) Stop(s.input, "nothing to solo: " + says);
    if (silent)
      reporter.Report(FileDiagnostic(s.input, "in the solo, " + says, Severity::kWarning));
  }
  if (s.from.kind != From::Kind::kStart && kind == OutputKind::kMidi) {
    Stop(path, "--from is for audio: a MIDI file holds the whole song");
  }
  s.from_frame = FramesOf(FromSeconds(s, image, plan, lines), s.rate);
  if (s.to_card) return Play(s, image, plan, parts, reporter, stop);
  if ((s.normalize || s.gain_given) && kind == OutputKind::kMidi) {
    Stop(path, std::string(s.normalize ? "--normalize" : "--gain") +
                   " is for audio: a MIDI file leaves the level to its player");
  }
  std::vector<Target> targets;
  if (s.stems) {
    for (int part = 0; part < kPartCount; ++part) {
      if (plan.parts[part].plays && (parts & (1u << part))) {
        targets.push_back({StemPath(path, part), 1u << part, nullptr, std::nullopt, {}});
      }
    }
    if (targets.empty()) Stop(s.input, "no part plays a note: there is no stem to write");
  } else {
    targets.push_back({path, parts, nullptr, std::nullopt, {}});
  }

  std::vector<std::pair<std::string, std::uint32_t>> files;
  for (const Target& target : targets) files.emplace_back(target.path, target.parts);
  // Stems are rendered at the gain of the mix they belong to.
  double gain_db = s.gain_db;
  std::vector<Loudness> measured;
  if ((s.normalize && !NormalizingGain(image, plan, s, parts, reporter, stop, &gain_db)) ||
      !WriteFiles(targets, kind, image, plan, s, gain_db, stop, &measured)) {
    reporter.ErrorText("yexplay: interrupted; " +
                       (to_stdout ? std::string("standard output was not written to its end")
                        : files.size() == 1 ? files[0].first + " was not written"
                                            : std::string("no stem was written")) +
                       "\n");
    return InterruptedStatus(stop);
  }
  // The report goes where the song does not.
  auto report = [&](const std::string& line) {
    if (to_stdout) {
      reporter.ErrorText(line + "\n");
    } else {
      reporter.Output(line);
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [file, mask] = files[i];
    std::uint32_t heard = 0;
    for (int part = 0; part < kPartCount; ++part) {
      if (plan.parts[part].plays && (mask & (1u << part))) heard |= 1u << part;
    }
    // Audio rings on for the tail; MIDI leaves the release to its player.
    const bool midi = kind == OutputKind::kMidi;
    // A passage (--from) is as long as it is.
    const double from = static_cast<double>(s.from_frame) / s.rate;
    std::string length = Seconds(
        midi ? plan.end_seconds : std::max(0.0, plan.total_seconds - plan.tail_seconds - from));
    if (!midi && plan.tail_seconds > 0) length += " and a " + Seconds(plan.tail_seconds) + " tail";
    report(std::string(to_stdout ? kStandardOutputName : file) + ": " + length +
           (plan.loops ? ", looping song" : "") + ", parts " + PartLetters(heard) +
           (midi ? "" : ", " + LoudnessText(measured[i])));
  }
  const std::string not_played = NotPlayed(image);
  if (!not_played.empty()) report("not in the preview: " + not_played);
  return 0;
}

// yexplay --list-devices: a device a line, as --device takes its name.
int ListDevices(Reporter& reporter) {
  std::vector<SoundDevice> devices;
  try {
    devices = ListSoundDevices();
  } catch (const SoundCardError& e) {
    reporter.Report(FileDiagnostic("yexplay", e.what()));
    return 1;
  }
  if (devices.empty()) {
    reporter.Report(FileDiagnostic("yexplay", "no sound device to play on"));
    return 1;
  }
  for (const SoundDevice& d : devices) {
    reporter.Output(d.name + " (" + d.host + (d.is_default ? ", the default)" : ")"));
  }
  return 0;
}

}  // namespace

int RunYexplay(int argc, const char* const* argv, Reporter& reporter,
               const volatile std::sig_atomic_t* stop) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") {
      std::string usage = kUsage;
      usage.pop_back();
      reporter.Output(usage);
      return 0;
    }
    if (arg == "--version") {
      reporter.Output(std::string("yexplay ") + kVersion);
      return 0;
    }
    if (arg == "--list-devices") return ListDevices(reporter);
  }
  Settings settings;
  try {
    settings = ParseArguments(argc, argv);
  } catch (const UsageError& e) {
    reporter.ErrorText("yexplay: " + e.message + "\nTry 'yexplay --help'.\n");
    return 1;
  }
  TakeNameWithEnding(settings.input, reporter);
  try {
    return Run(settings, reporter, stop);
  } catch (const CompileError& e) {
    // A signal that ended a wait (for a FIFO's writer, say) is no fault of
    // the input's.
    if (Interrupted(stop)) {
      reporter.ErrorText("yexplay: interrupted; nothing was written\n");
      return InterruptedStatus(stop);
    }
    reporter.Report(e.diagnostic);
    return 1;
  }
}

}  // namespace mml2yex::play
