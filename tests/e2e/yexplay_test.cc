// The built yexplay command, heard by tools of its own: aubio finds the
// notes and their onsets, sox reads the files, libsndfile their samples,
// libebur128 their loudness and true peak.
// CI installs the tools (Debian packages aubio-tools and sox); without them
// the tests fail, naming the package.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output/timer_b.h"
#include "play/render.h"
#include "play/timeline.h"
#include "test_support.h"

namespace mml2yex {
namespace {

using test::ListDir;
using test::ReadFile;
using test::RunResult;
using test::TempDir;
using test::WriteFile;
using test::Yexplay;

// The standard output of a tool run on `file` in `dir`; fails the test when
// the tool does.
std::string ToolOutput(const std::string& tool, const char* package,
                       const std::vector<std::string>& args, const TempDir& dir) {
  const std::string path = test::ToolPath(tool, package);
  if (path.empty()) return "";
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = test::Run(argv, dir.path());
  EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
  return r.out;
}

// The lines of `text` as rows of numbers.
std::vector<std::vector<double>> Rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    double x;
    while (fields >> x) row.push_back(x);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// The MIDI keys aubionotes hears in a file, in order. It prints a line of
// key, start and end for each note, between lines of a time alone.
std::vector<int> KeysHeard(const TempDir& dir, const std::string& file) {
  std::vector<int> keys;
  for (const auto& row : Rows(ToolOutput("aubionotes", "aubio-tools", {"-i", file}, dir))) {
    if (row.size() == 3) keys.push_back(static_cast<int>(std::lround(row[0])));
  }
  return keys;
}

double Soxi(const TempDir& dir, const std::string& flag, const std::string& file) {
  const std::vector<std::vector<double>> rows = Rows(ToolOutput("soxi", "sox", {flag, file}, dir));
  return rows.empty() ? -1 : rows[0][0];
}

struct Audio {
  int rate = 0;
  int channels = 0;
  std::vector<short> samples;  // interleaved
};

Audio ReadAudio(const std::string& path) {
  Audio audio;
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  if (!file) return audio;
  audio.rate = info.samplerate;
  audio.channels = info.channels;
  audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_short(file, audio.samples.data(), info.frames), info.frames) << path;
  sf_close(file);
  return audio;
}

bool AllZero(const std::vector<short>& samples) {
  for (short s : samples) {
    if (s != 0) return false;
  }
  return true;
}

std::string YexOf(const std::string& score) {
  const test::Compiled c = test::Compile(score);
  EXPECT_FALSE(c.error) << score;
  return std::string(c.bytes.begin(), c.bytes.end());
}

class Collector : public play::AudioSink {
 public:
  void Write(const float* frames, int count) override {
    samples.insert(samples.end(), frames, frames + 2 * count);
  }
  std::vector<float> samples;
};

// The song rendered in this process with the parts of `parts`.
std::vector<float> RenderHere(const YexImage& image, std::uint32_t parts, int rate = 44100) {
  const play::PlayOptions options;
  const play::SongPlan plan = play::PlanSong(image, options);
  Collector sink;
  play::RenderOptions render;
  render.rate = rate;
  render.parts = parts;
  EXPECT_TRUE(play::RenderSong(image, plan, options, render, sink));
  return sink.samples;
}

// The 16-bit samples of a file against floats: within one step of rounding.
void ExpectSameSamples(const std::vector<short>& file, const std::vector<float>& here,
                       const std::string& what) {
  ASSERT_EQ(file.size(), here.size()) << what;
  double largest = 0;
  for (std::size_t i = 0; i < file.size(); ++i) {
    largest = std::max(largest, std::fabs(file[i] - static_cast<double>(here[i]) * 32767));
  }
  EXPECT_LE(largest, 1.0) << what;
}

// A clean scale, each note an eighth with an eighth's rest before it, so
// that every onset stands clear of the last note's release.
constexpr const char* kMelody =
    "Melody\n200\nA @0 v15 o4 l4 r8 c8 r8 d8 r8 e8 r8 f8 r8 g8 r8 a8 r8 b8 r8 > c8 r8\n";

TEST(Yexplay, AMelodyIsHeardWithItsKeysOnsetsAndLength) {
  TempDir dir;
  WriteFile(dir / "melody.mml", kMelody);
  const RunResult r = Yexplay(dir, {"melody.mml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "melody.wav: 3.30 s, parts A, -13.8 LUFS, peak -9.4 dBTP\n");

  EXPECT_EQ(KeysHeard(dir, "melody.wav"), (std::vector<int>{60, 62, 64, 65, 67, 69, 71, 72}));

  // Note k starts after 12 + 24 k ticks.
  const double tick = TickSeconds(200, kDefaultClockHz);
  const std::vector<std::vector<double>> onsets =
      Rows(ToolOutput("aubioonset", "aubio-tools", {"-i", "melody.wav"}, dir));
  ASSERT_EQ(onsets.size(), 8u);
  for (std::size_t k = 0; k < onsets.size(); ++k) {
    EXPECT_NEAR(onsets[k][0], (12 + 24 * static_cast<double>(k)) * tick, 0.010) << "note " << k;
  }

  const double seconds =
      play::PlanSong(test::CompiledImage(kMelody), play::PlayOptions{}).total_seconds;
  EXPECT_NEAR(seconds, 204 * tick, 1e-9);
  EXPECT_NEAR(Soxi(dir, "-D", "melody.wav"), seconds, 0.001);
}

// What libebur128 measures of a file, its own true peak included.
struct Measured {
  double lufs = 0;
  double peak_db = 0;  // dBTP
};

Measured MeasureFile(const std::string& path) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path;
  Measured m;
  if (!file) return m;
  ebur128_state* state = ebur128_init(static_cast<unsigned>(info.channels),
                                      static_cast<unsigned long>(info.samplerate),
                                      EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  std::vector<float> block(2 * 4096);
  for (sf_count_t n; (n = sf_readf_float(file, block.data(), 4096)) > 0;) {
    ebur128_add_frames_float(state, block.data(), static_cast<std::size_t>(n));
  }
  sf_close(file);
  ebur128_loudness_global(state, &m.lufs);
  double peak = 0;
  for (unsigned c = 0; c < static_cast<unsigned>(info.channels); ++c) {
    double p = 0;
    ebur128_true_peak(state, c, &p);
    peak = std::max(peak, p);
  }
  ebur128_destroy(&state);
  m.peak_db = 20 * std::log10(peak);
  return m;
}

// The figures at the end of a report line: "-16.0 LUFS, peak -1.4 dBTP".
Measured Reported(const std::string& line) {
  Measured m;
  const std::size_t at = line.rfind(", ", line.find(" LUFS"));
  EXPECT_NE(at, std::string::npos) << line;
  if (at == std::string::npos) return m;
  EXPECT_EQ(std::sscanf(line.c_str() + at, ", %lf LUFS, peak %lf dBTP", &m.lufs, &m.peak_db), 2)
      << line;
  return m;
}

std::string TenLoudParts() {
  std::string score = "Loud\n200\n";
  for (char p = 'A'; p <= 'J'; ++p) {
    score += std::string(1, p) + " @" + std::to_string((p - 'A') % 8) + " v15 o" +
             std::to_string(2 + (p - 'A') % 5) + " l8 [ c e g > c < ]6\n";
  }
  return score;
}

// The report's loudness and true peak are what libebur128 finds in the
// file; --gain moves the mix, --normalize makes it the loudness asked for,
// and whatever the gain no file rises above -1 dBTP.
TEST(Yexplay, TheReportGivesTheLoudnessAndNormalizeSetsIt) {
  TempDir dir;
  WriteFile(dir / "song.mml", ReadFile(std::string(MML2YEX_SOURCE_DIR) + "/examples/song.mml"));
  WriteFile(dir / "loud.mml", TenLoudParts());
  struct Case {
    const char* input;
    std::vector<std::string> args;
    double lufs;  // NAN: as it is
  } cases[] = {
      // The default gain puts the example near -16 LUFS.
      {"song.mml", {}, -16},
      {"song.mml", {"--normalize"}, -16},
      {"song.mml", {"--normalize=-23"}, -23},
      {"song.mml", {"--normalize=-9"}, -9},
      {"song.mml", {"--gain", "-6"}, -22},
      {"song.mml", {"--gain", "30"}, NAN},
      {"loud.mml", {}, NAN},
      {"loud.mml", {"--normalize"}, -16},
      {"loud.mml", {"--normalize=-30", "--rate", "22050"}, -30},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.wav", c.input});
    std::string what = c.input;
    for (const std::string& a : c.args) what += " " + a;
    const RunResult r = Yexplay(dir, args);
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    const Measured reported = Reported(r.out.substr(0, r.out.find('\n')));
    const Measured measured = MeasureFile(dir / "out.wav");
    EXPECT_NEAR(reported.lufs, measured.lufs, 0.06) << what;
    EXPECT_NEAR(reported.peak_db, measured.peak_db, 0.15) << what;
    if (!std::isnan(c.lufs)) {
      EXPECT_NEAR(measured.lufs, c.lufs, 0.1) << what;
    }
    EXPECT_LT(measured.peak_db, -1.0) << what;
  }
}

// Stems take the gain of the mix they belong to, --normalize's too: where
// its limiter is idle, as all through the example, they add up to it.
TEST(Yexplay, StemsAtTheMixsGainAddUpToTheMix) {
  TempDir dir;
  WriteFile(dir / "song.mml", ReadFile(std::string(MML2YEX_SOURCE_DIR) + "/examples/song.mml"));
  for (const std::vector<std::string>& level :
       {std::vector<std::string>{"--normalize=-12"}, std::vector<std::string>{"--gain", "-4.5"}}) {
    std::vector<std::string> mix = level, stems = level;
    mix.insert(mix.end(), {"-o", "mix.wav", "song.mml"});
    stems.insert(stems.end(), {"--stems", "-o", "stem.wav", "song.mml"});
    ASSERT_EQ(Yexplay(dir, mix).status, 0) << level[0];
    ASSERT_EQ(Yexplay(dir, stems).status, 0) << level[0];
    const Audio all = ReadAudio(dir / "mix.wav");
    std::vector<int> sum(all.samples.size());
    for (const char* stem : {"stem-A.wav", "stem-B.wav", "stem-C.wav"}) {
      const Audio part = ReadAudio(dir / stem);
      ASSERT_EQ(part.samples.size(), sum.size()) << stem;
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += part.samples[i];
    }
    int largest = 0;
    for (std::size_t i = 0; i < sum.size(); ++i) {
      largest = std::max(largest, std::abs(sum[i] - all.samples[i]));
    }
    EXPECT_LE(largest, 2) << level[0] << ": each stem rounds to its own 16 bits";
    EXPECT_FALSE(AllZero(all.samples)) << level[0];
  }
}

// A file heard at the loudness of nothing is said to be so; the options
// that set the level are for audio alone, and one at a time.
TEST(Yexplay, LevelOptionsAreRefusedWhereTheyMeanNothing) {
  TempDir dir;
  WriteFile(dir / "song.mml", "Song\n200\nA o4 c4\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--gain", "3", "--normalize", "song.mml"}, "yexplay: give --gain or --normalize, not both"},
      {{"--normalize=-3x", "song.mml"},
       "yexplay: --normalize takes a number of decibels from -70 to -1, not"},
      {{"--normalize=0", "song.mml"},
       "yexplay: --normalize takes a number of decibels from -70 to -1, not"},
      {{"--gain", "99", "song.mml"},
       "yexplay: --gain takes a number of decibels from -60 to 40, not"},
      {{"--normalize", "-o", "song.mid", "song.mml"},
       "song.mid: error: --normalize is for audio: a MIDI file leaves the level to its player"},
  };
  for (const Case& c : cases) {
    const RunResult r = Yexplay(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"song.mml"});
  }
  // Too short for a loudness: normalized not at all, and said so.
  WriteFile(dir / "short.mml", "Short\n200\nA o4 c%6\n");
  const RunResult r = Yexplay(dir, {"--normalize", "-o", "short.wav", "short.mml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "short.mml: warning: the song is too short or too quiet to measure its loudness: it "
            "is not normalized\n");
  EXPECT_NE(r.out.find(", too short for a loudness, peak "), std::string::npos) << r.out;
}

// The onsets aubio finds in a file, in seconds.
std::vector<double> Onsets(const TempDir& dir, const std::string& file) {
  std::vector<double> onsets;
  for (const auto& row : Rows(ToolOutput("aubioonset", "aubio-tools", {"-i", file}, dir))) {
    onsets.push_back(row[0]);
  }
  return onsets;
}

// The MIDI file sounds like the preview: played by fluidsynth on Debian's
// General MIDI sound font, each voice on its program and the drums on
// channel 10, its notes come where the preview's do, and where aubio can
// tell the pitch of both, on the same keys.
TEST(Yexplay, TheMidiFileSoundsLikeThePreviewOnAGeneralMidiSynth) {
  const std::string fluidsynth = test::ToolPath("fluidsynth", "fluidsynth");
  const std::string font = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
  ASSERT_TRUE(test::FileExists(font)) << font << " is not installed (Debian package "
                                      << "fluid-soundfont-gm): this test plays our MIDI file on it";
  if (fluidsynth.empty()) return;
  const std::string scale = " v15 o4 l4 r8 c8 r8 d8 r8 e8 r8 f8 r8 g8 r8 a8 r8 b8 r8 > c8 r8\n";
  struct Case {
    const char* what;
    std::string part;
    bool keys;  // aubio tells the pitch of both
  } cases[] = {
      {"electric piano", "A @1" + scale, true},
      {"bass", "A @4" + scale, false},
      {"organ", "A @5" + scale, false},
      {"drums", "A @8 v15 o2 l8 [ c f+ d f+ c c d f+ ]2 r4\n", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "song.mml", "Song\n200\n" + c.part);
    ASSERT_EQ(Yexplay(dir, {"-o", "preview.wav", "song.mml"}).status, 0) << c.what;
    ASSERT_EQ(Yexplay(dir, {"-o", "song.mid", "song.mml"}).status, 0) << c.what;
    const RunResult r = test::Run({fluidsynth, "-n", "-i", "-q", "-R", "0", "-C", "0", "-r",
                                   "44100", "-F", "synth.wav", font, "song.mid"},
                                  dir.path());
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    const std::vector<double> preview = Onsets(dir, "preview.wav"),
                              synth = Onsets(dir, "synth.wav");
    ASSERT_EQ(synth.size(), preview.size()) << c.what;
    ASSERT_GE(preview.size(), 8u) << c.what;
    for (std::size_t k = 0; k < preview.size(); ++k) {
      EXPECT_NEAR(synth[k], preview[k], 0.015) << c.what << ", note " << k;
    }
    if (c.keys) {
      EXPECT_EQ(KeysHeard(dir, "synth.wav"), KeysHeard(dir, "preview.wav")) << c.what;
    }
  }
}

TEST(Yexplay, SoloAndMuteLeaveOnlyTheChosenParts) {
  const std::string score =
      "Two\n200\n"
      "A @0 o4 l4 r8 c8 r8 e8 r8 g8 r8\n"
      "B @0 o5 l4 r8 d8 r8 f8 r8 a8 r8\n";
  TempDir dir;
  WriteFile(dir / "two.yex", YexOf(score));
  const YexImage image = test::CompiledImage(score);

  struct Case {
    std::vector<std::string> args;
    const char* file;
    const char* report;
    std::uint32_t parts;
    std::vector<int> keys;
  } cases[] = {
      {{"--solo", "A", "-o", "a.wav"},
       "a.wav",
       "a.wav: 1.36 s, parts A, -13.8 LUFS, peak -9.4 dBTP\n",
       1u,
       {60, 64, 67}},
      {{"--mute", "A", "-o", "b.wav"},
       "b.wav",
       "b.wav: 1.36 s, parts B, -13.5 LUFS, peak -9.4 dBTP\n",
       2u,
       {74, 77, 81}},
      {{"--solo", "AB", "--mute", "B", "-o", "a2.wav"},
       "a2.wav",
       "a2.wav: 1.36 s, parts A, -13.8 LUFS, peak -9.4 dBTP\n",
       1u,
       {60, 64, 67}},
      {{"--mute", "ABCDEFGHIJ", "-o", "none.wav"},
       "none.wav",
       "none.wav: 1.36 s, parts none, silent\n",
       0u,
       {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("two.yex");
    const RunResult r = Yexplay(dir, args);
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    EXPECT_EQ(r.out, c.report);
    const Audio audio = ReadAudio(dir / c.file);
    ExpectSameSamples(audio.samples, RenderHere(image, c.parts), c.file);
    if (c.parts == 0) {
      EXPECT_TRUE(AllZero(audio.samples)) << c.file;
    } else {
      EXPECT_EQ(KeysHeard(dir, c.file), c.keys) << c.file;
    }
  }
}

// A render that leaves parts out never takes the whole song's name: a solo
// is named as a stem is, a mute for what it leaves out; --format picks the
// extension of the name made from the input.
TEST(Yexplay, ARenderOfSomePartsIsNamedForThem) {
  const std::string score =
      "Two\n200\n"
      "A @0 o4 l4 r8 c8 r8 e8 r8 g8 r8\n"
      "B @0 o5 l4 r8 d8 r8 f8 r8 a8 r8\n";
  struct Case {
    std::vector<std::string> args;
    const char* file;  // the one file written beside the input
    const char* also;  // in the standard error
  } cases[] = {
      {{"--solo", "A"}, "two-A.wav", ""},
      {{"--solo", "BA"}, "two-AB.wav", ""},
      {{"--solo", "AC"}, "two-AC.wav", "two.mml: warning: in the solo, part C plays no note\n"},
      {{"--mute", "B"}, "two-without-B.wav", ""},
      {{"--solo", "AB", "--mute", "B"}, "two-A.wav", ""},
      {{"--mute", "CD"}, "two-without-CD.wav", ""},
      {{"--format", "FLAC"}, "two.flac", ""},
      {{"--format", "mid", "--solo", "B"}, "two-B.mid", ""},
      {{}, "two.wav", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "two.mml", score);
    std::vector<std::string> args = c.args;
    args.push_back("two.mml");
    const RunResult r = Yexplay(dir, args);
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    EXPECT_EQ(r.err, c.also) << c.file;
    EXPECT_EQ(r.out.substr(0, r.out.find(':')), c.file);
    std::vector<std::string> expected = {c.file, "two.mml"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(dir.path()), expected);
  }
}

// -o - writes the song to standard output, WAV unless --format says
// otherwise, so that it can be piped into a player; the report goes to
// standard error. Through the pipe come the bytes that a file gets (MIDI,
// WAV) or a stream that decodes to the same length.
TEST(Yexplay, StandardOutputTakesTheSongInEveryFormat) {
  TempDir dir;
  WriteFile(dir / "melody.mml", kMelody);
  struct Case {
    const char* format;  // for --format; nullptr for none
    const char* file;    // the same written as a file
    bool same_bytes;
  } cases[] = {
      {nullptr, "melody.wav", true},  {"WAV", "melody.wav", true},  {"MID", "melody.mid", true},
      {"FLAC", "melody.flac", false}, {"OGG", "melody.ogg", false}, {"MP3", "melody.mp3", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-o", "-", "melody.mml"};
    if (c.format) args.insert(args.begin(), {"--format", c.format});
    const RunResult r = Yexplay(dir, args);
    const std::string what = c.format ? c.format : "default";
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(r.err.rfind("standard output: 3.30 s, parts A", 0), 0u) << what << ": " << r.err;
    ASSERT_EQ(Yexplay(dir, {"-o", c.file, "melody.mml"}).status, 0) << what;
    if (c.same_bytes) {
      EXPECT_TRUE(r.out == ReadFile(dir / c.file)) << what;
    } else {
      WriteFile(dir / (std::string("piped-") + c.file), r.out);
      EXPECT_NEAR(Soxi(dir, "-D", std::string("piped-") + c.file), Soxi(dir, "-D", c.file), 1e-3)
          << what;
    }
  }
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"melody.flac", "melody.mid", "melody.mml", "melody.mp3",
                                      "melody.ogg", "melody.wav", "piped-melody.flac",
                                      "piped-melody.mp3", "piped-melody.ogg"}));
  // A FIFO named as a WAV file takes the same bytes.
  ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
  std::string through;
  std::thread reader([&] { through = ReadFile(dir / "fifo.wav"); });
  const RunResult r = Yexplay(dir, {"-o", "fifo.wav", "melody.mml"});
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(through == ReadFile(dir / "melody.wav"));
}

// --quality sets Ogg's and MP3's: a lower one gives a smaller file, and the
// default is better than MP3 at a constant 160 kbit/s, by how far the
// decoded samples lie from the song's.
TEST(Yexplay, QualityChoosesTheEncodersTradeOfSizeForSound) {
  TempDir dir;
  WriteFile(dir / "loud.mml", TenLoudParts());
  ASSERT_EQ(Yexplay(dir, {"-o", "loud.wav", "loud.mml"}).status, 0);
  for (const char* ext : {".ogg", ".mp3"}) {
    std::vector<std::size_t> sizes;
    for (const char* q : {"2", "5", "8", "10"}) {
      const std::string file = std::string("q") + q + ext;
      ASSERT_EQ(Yexplay(dir, {"--quality", q, "-o", file, "loud.mml"}).status, 0) << file;
      sizes.push_back(ReadFile(dir / file).size());
    }
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end())) << ext;
    EXPECT_LT(3 * sizes.front(), 2 * sizes.back()) << ext;
    ASSERT_EQ(Yexplay(dir, {"-o", std::string("default") + ext, "loud.mml"}).status, 0);
    EXPECT_EQ(ReadFile(dir / (std::string("default") + ext)).size(), sizes[2]) << ext;
  }
  // The reference: the same samples as MP3 at a constant 160 kbit/s.
  const Audio song = ReadAudio(dir / "loud.wav");
  {
    SF_INFO info = {};
    info.samplerate = song.rate;
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* file = sf_open((dir / "cbr160.mp3").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    int mode = SF_BITRATE_MODE_CONSTANT;
    double level = 0.5;  // 160 kbit/s
    sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    sf_writef_short(file, song.samples.data(), static_cast<sf_count_t>(song.samples.size() / 2));
    sf_close(file);
  }
  EXPECT_NEAR(Soxi(dir, "-B", "cbr160.mp3"), 160, 1);
  auto error = [&](const std::string& file) {
    const Audio decoded = ReadAudio(dir / file);
    EXPECT_EQ(decoded.samples.size(), song.samples.size()) << file;
    double sum = 0;
    for (std::size_t i = 0; i < std::min(decoded.samples.size(), song.samples.size()); ++i) {
      const double d = decoded.samples[i] - song.samples[i];
      sum += d * d;
    }
    return sum;
  };
  EXPECT_LT(error("default.mp3"), error("cbr160.mp3"));
}

// A YEX file that fails the format check plays as the preview reads it,
// with a warning that gives the check's findings.
TEST(Yexplay, AFileThatFailsTheCheckPlaysWithAWarning) {
  TempDir dir;
  std::string yex = YexOf("Odd\n200\nA o4 c4\n");
  yex[20] = 1;  // the reserved byte
  WriteFile(dir / "odd.yex", yex);
  const RunResult r = Yexplay(dir, {"odd.yex"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "odd.yex: warning: the file fails the format check (yexdump --check): it plays as "
            "read\n"
            "odd.yex: note: offset 20: the reserved byte is 1, not 0\n");
  EXPECT_EQ(r.out.rfind("odd.wav: ", 0), 0u);
  // The check's own words.
  const RunResult check = test::Yexdump(dir, {"--check", "odd.yex"});
  EXPECT_EQ(check.out, "odd.yex: offset 20: the reserved byte is 1, not 0\n");
  // A sound file plays without a word.
  WriteFile(dir / "sound.yex", YexOf("Sound\n200\nA o4 c4\n"));
  EXPECT_EQ(Yexplay(dir, {"sound.yex"}).err, "");
}

TEST(Yexplay, TwoRendersGiveTheSameBytes) {
  TempDir dir;
  WriteFile(dir / "song.mml",
            "Same\n190\n"
            "A @1 o4 L l8 c e g > c < [ b16 a16 ]3 g4\n"
            "B @6 p2 o5 l16 [ c g e g ]4 v8 c2\n"
            "C @7 p1 o2 c1 & c2 @2 d2\n");
  for (const char* ext : {".wav", ".flac"}) {
    const std::string first = std::string("one") + ext;
    const std::string second = std::string("two") + ext;
    ASSERT_EQ(Yexplay(dir, {"--fade", "1", "-o", first, "song.mml"}).status, 0);
    ASSERT_EQ(Yexplay(dir, {"--fade", "1", "-o", second, "song.mml"}).status, 0);
    const std::string bytes = ReadFile(dir / first);
    EXPECT_GT(bytes.size(), 10000u) << ext;
    EXPECT_TRUE(bytes == ReadFile(dir / second)) << ext;
  }
}

TEST(Yexplay, EveryAudioFormatOpensWithItsRateChannelsAndLength) {
  TempDir dir;
  WriteFile(dir / "melody.mml", kMelody);
  ASSERT_EQ(Yexplay(dir, {"--rate", "48000", "-o", "melody.wav", "melody.mml"}).status, 0);
  const double wav_seconds = Soxi(dir, "-D", "melody.wav");
  const Audio wav = ReadAudio(dir / "melody.wav");
  EXPECT_EQ(wav.rate, 48000);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_FALSE(AllZero(wav.samples));

  struct Case {
    const char* file;
    double slack;  // seconds: lossy encoders pad the end a little
  } cases[] = {{"melody.flac", 1e-6}, {"melody.ogg", 0.1}, {"melody.mp3", 0.1}};
  for (const Case& c : cases) {
    const RunResult r = Yexplay(dir, {"--rate", "48000", "-o", c.file, "melody.mml"});
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    EXPECT_EQ(r.out, std::string(c.file) + ": 3.30 s, parts A, -13.8 LUFS, peak -9.4 dBTP\n");
    EXPECT_EQ(Soxi(dir, "-c", c.file), 2) << c.file;
    EXPECT_EQ(Soxi(dir, "-r", c.file), 48000) << c.file;
    EXPECT_NEAR(Soxi(dir, "-D", c.file), wav_seconds, c.slack) << c.file;
  }
  // FLAC loses nothing.
  EXPECT_TRUE(ReadAudio(dir / "melody.flac").samples == wav.samples);
}

TEST(Yexplay, NamesItsFilesAfterTheInput) {
  const std::string score =
      "Named\n200\n"
      "A @0 o4 l8 c d e f #1 *2\n"
      "B @4 o2 l4 c g V3 !5\n"
      "C v10\n"
      "D r4\n";
  {
    TempDir dir;
    WriteFile(dir / "song.yex", YexOf(score));
    const RunResult r = Yexplay(dir, {"song.yex"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "song.wav: 0.78 s and a 0.08 s tail, parts AB, -9.4 LUFS, peak -3.7 dBTP\n"
              "not in the preview: 1 '#', 1 '*', 1 'V', 1 '!'\n");
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"song.wav", "song.yex"}));
  }
  {
    // A score is compiled in memory: no YEX file is written.
    TempDir dir;
    WriteFile(dir / "score.mml", score);
    const RunResult r = Yexplay(dir, {"score.mml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"score.mml", "score.wav"}));
    EXPECT_EQ(ReadAudio(dir / "score.wav").rate, 44100);
  }
  {
    // One stem for each part that plays; together they are the whole song.
    TempDir dir;
    WriteFile(dir / "song.yex", YexOf(score));
    const RunResult r = Yexplay(dir, {"--stems", "song.yex"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "song-A.wav: 0.78 s and a 0.08 s tail, parts A, -10.9 LUFS, peak -6.2 dBTP\n"
              "song-B.wav: 0.78 s and a 0.08 s tail, parts B, -14.8 LUFS, peak -8.5 dBTP\n"
              "not in the preview: 1 '#', 1 '*', 1 'V', 1 '!'\n");
    EXPECT_EQ(ListDir(dir.path()),
              (std::vector<std::string>{"song-A.wav", "song-B.wav", "song.yex"}));
    const YexImage image = test::CompiledImage(score);
    ExpectSameSamples(ReadAudio(dir / "song-A.wav").samples, RenderHere(image, 1u), "song-A.wav");
    ExpectSameSamples(ReadAudio(dir / "song-B.wav").samples, RenderHere(image, 2u), "song-B.wav");

    ASSERT_EQ(Yexplay(dir, {"--stems", "--mute", "A", "-o", "out/mix.flac", "song.yex"}).status, 1);
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0700), 0);
    const RunResult flac =
        Yexplay(dir, {"--stems", "--mute", "A", "-o", "out/mix.flac", "song.yex"});
    ASSERT_EQ(flac.status, 0) << flac.err;
    EXPECT_EQ(ListDir(dir / "out"), (std::vector<std::string>{"mix-B.flac"}));
  }
  {
    TempDir dir;
    WriteFile(dir / "song.yex", YexOf(score));
    ASSERT_EQ(Yexplay(dir, {"--rate", "22050", "song.yex"}).status, 0);
    const Audio audio = ReadAudio(dir / "song.wav");
    EXPECT_EQ(audio.rate, 22050);
    const double seconds =
        play::PlanSong(test::CompiledImage(score), play::PlayOptions{}).total_seconds;
    EXPECT_EQ(audio.samples.size(), 2 * static_cast<std::size_t>(play::FramesOf(seconds, 22050)));
  }
}

// A score says what mml2yex --lint says of it, and a name without its
// ending finds the file that has it.
TEST(Yexplay, AScoreToldAsTheLintTellsIt) {
  TempDir dir;
  WriteFile(dir / "song.mml", "T\n200\nA t120 c4 d4\nB c4\n");
  const RunResult linted = Yexplay(dir, {"song.mml"});
  ASSERT_EQ(linted.status, 0) << linted.err;
  EXPECT_NE(linted.err.find("song.mml:3:3: warning: 't120' is Timer B 120"), std::string::npos)
      << linted.err;
  EXPECT_NE(linted.err.find("[part-length]"), std::string::npos);
  const RunResult quiet = Yexplay(dir, {"-q", "song.mml"});
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, linted.out);

  // Every error, and nothing written.
  WriteFile(dir / "bad.mml", "T\n200\nA c v\nB c @\n");
  const RunResult bad = Yexplay(dir, {"-q", "bad.mml"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(test::CountOf(bad.err, ": error: "), 2) << bad.err;
  EXPECT_FALSE(test::FileExists(dir / "bad.wav"));

  // NAME.yex first, then NAME.mml, when NAME is no file.
  const RunResult score = Yexplay(dir, {"-q", "song"});
  ASSERT_EQ(score.status, 0) << score.err;
  EXPECT_EQ(score.err, "yexplay: no file is named song; playing song.mml\n");
  EXPECT_EQ(score.out.rfind("song.wav: ", 0), 0u) << score.out;
  ASSERT_EQ(test::Mml2yex(dir, {"song"}).status, 0);
  EXPECT_EQ(Yexplay(dir, {"-q", "song"}).err, "yexplay: no file is named song; playing song.yex\n");
  WriteFile(dir / "song", "no YEX file");
  EXPECT_EQ(Yexplay(dir, {"song"}).status, 1);  // a file of that name is taken as it is
}

TEST(Yexplay, AFailedRunLeavesNoFileAndOlderOnesAsTheyWere) {
  const std::map<std::string, std::string> files = {
      {"song.yex", YexOf("Song\n200\nA o4 c4 d4\n")},
      {"song.wav", "an older song.wav"},
      {"silent.yex", YexOf("Silent\n200\nA v10 r4\n")},
      {"junk.yex", "not a YEX file at all, but long enough to have a header"},
      {"bad.mml", "Bad\n200\nA c4 v\n"},
      {"bad.wav", "an older bad.wav"},
      // An hour of notes in ten parts: a MIDI file of 1 GB.
      {"long.yex", YexOf("Long\n255\n[ [ [ [ c%1 ]255 ]255 ]255 ]255\n")},
      {"long.mid", "an older long.mid"},
  };
  struct Case {
    std::vector<std::string> args;
    const char* message;  // in the standard error
  } cases[] = {
      {{"--bogus", "song.yex"}, "yexplay: unknown option --bogus\n"},
      {{"--rate", "0", "song.yex"}, "yexplay: --rate takes a whole number"},
      {{"--rate", "44100.5", "song.yex"}, "yexplay: --rate takes a whole number"},
      {{"--loops", "x", "song.yex"}, "yexplay: --loops takes a whole number"},
      {{"--fade", "-1", "song.yex"},
       "yexplay: --fade takes a number from 0 to 600, not '-1'\nTry 'yexplay --help'.\n"},
      {{"--clock", "1e9", "song.yex"},
       "yexplay: --clock takes a number from 100000 to 100000000, not '1e9'\n"},
      // Plain decimal numbers only, as yexdump takes them.
      {{"--rate", " 8000", "song.yex"}, "yexplay: --rate takes a whole number"},
      {{"--rate", "8000 ", "song.yex"}, "yexplay: --rate takes a whole number"},
      {{"--rate", "0x2000", "song.yex"}, "yexplay: --rate takes a whole number"},
      {{"--rate", "8e3", "song.yex"}, "yexplay: --rate takes a whole number"},
      {{"--rate", "+8000", "song.yex"}, "yexplay: --rate takes a whole number"},
      {{"--rate", "44100.0", "song.yex"}, "yexplay: --rate takes a whole number"},
      {{"--fade", " 2", "song.yex"}, "yexplay: --fade takes a number"},
      {{"--fade", "0x1p1", "song.yex"}, "yexplay: --fade takes a number"},
      {{"--fade", "2.", "song.yex"}, "yexplay: --fade takes a number"},
      {{"--fade", ".5", "song.yex"}, "yexplay: --fade takes a number"},
      {{"--max-time", "inf", "song.yex"}, "yexplay: --max-time takes a number"},
      {{"--solo", "K", "song.yex"}, "yexplay: --solo takes part letters"},
      {{"--rate"}, "yexplay: --rate needs a value"},
      {{}, "yexplay: no YEX file or score given"},
      {{"song.yex", "bad.mml"}, "yexplay: give one file only"},
      {{"-o", "song.aiff", "song.yex"}, "song.aiff: error: cannot tell which format"},
      {{"-o", "song", "song.yex"}, "song: error: cannot tell which format"},
      {{"-o", "nowhere/song.wav", "song.yex"}, "nowhere/song.wav: error: cannot write"},
      {{"missing.yex"}, "missing.yex: error:"},
      {{"missing.mml"}, "missing.mml: error:"},
      {{"junk.yex"}, "junk.yex: error: not a YEX file"},
      {{"bad.mml"}, "bad.mml:3:7: error: 'v' needs a volume"},
      {{"-o", "song.wav", "bad.mml"}, "bad.mml:3:7: error:"},
      {{"--stems", "silent.yex"}, "silent.yex: error: no part plays a note"},
      {{"-o", "long.mid", "long.yex"},
       "long.mid: error: the MIDI file would be longer than 100 MB (--max-midi-size)"},
      {{"--max-midi-size", "1", "--stems", "-o", "long.mid", "long.yex"},
       "long-A.mid: error: the MIDI file would be longer than 1 MB (--max-midi-size)"},
      {{"--max-midi-size", "0", "-o", "long.mid", "long.yex"},
       "yexplay: --max-midi-size takes a whole number"},
      // A solo of parts that play nothing would be silence.
      {{"--solo", "C", "song.yex"}, "song.yex: error: nothing to solo: part C plays no note\n"},
      {{"--solo", "CJ", "song.yex"},
       "song.yex: error: nothing to solo: parts C and J play no note\n"},
      {{"--solo", "BCD", "song.yex"},
       "song.yex: error: nothing to solo: parts B, C and D play no note\n"},
      {{"--solo", "A", "--mute", "A", "song.yex"},
       "song.yex: error: --mute leaves no part of --solo to hear\n"},
      {{"--stems", "-o", "-", "song.yex"}, "yexplay: --stems writes a file for each part"},
      {{"--format", "aiff", "song.yex"}, "yexplay: --format takes WAV, FLAC, OGG, MP3 or MID"},
      {{"--format", "flac", "-o", "x.wav", "song.yex"},
       "x.wav: error: the file's extension says WAV, and --format FLAC\n"},
      {{"--quality", "5", "song.yex"}, "song.wav: error: --quality is for Ogg and MP3, not WAV\n"},
      {{"--quality", "11", "-o", "x.ogg", "song.yex"}, "yexplay: --quality takes a number"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, bytes] : files) WriteFile(dir / name, bytes);
    const std::vector<std::string> before = ListDir(dir.path());
    const RunResult r = Yexplay(dir, c.args);
    const std::string what = c.args.empty() ? "no arguments" : c.args.back();
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
    EXPECT_EQ(ListDir(dir.path()), before) << what;
    for (const auto& [name, bytes] : files) EXPECT_EQ(ReadFile(dir / name), bytes) << what;
  }
  // A directory in the way is named as the reason.
  TempDir dir;
  WriteFile(dir / "song.yex", files.at("song.yex"));
  ASSERT_EQ(::mkdir((dir / "song.wav").c_str(), 0755), 0);
  const RunResult r = Yexplay(dir, {"song.yex"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "song.wav: error: cannot write the WAV file: Is a directory\n");
}

}  // namespace
}  // namespace mml2yex
