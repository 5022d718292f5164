// The built yexplay command, heard by tools of its own: aubio finds the
// notes and their onsets, sox reads the files, libsndfile their samples.
// CI installs the tools (Debian packages aubio-tools and sox); without them
// the tests fail, naming the package.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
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
  EXPECT_EQ(r.out, "melody.wav: 3.30 s, parts A\n");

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
      {{"--solo", "A", "-o", "a.wav"}, "a.wav", "a.wav: 1.36 s, parts A\n", 1u, {60, 64, 67}},
      {{"--mute", "A", "-o", "b.wav"}, "b.wav", "b.wav: 1.36 s, parts B\n", 2u, {74, 77, 81}},
      {{"--solo", "AB", "--mute", "B", "-o", "a2.wav"},
       "a2.wav",
       "a2.wav: 1.36 s, parts A\n",
       1u,
       {60, 64, 67}},
      {{"--mute", "ABCDEFGHIJ", "-o", "none.wav"},
       "none.wav",
       "none.wav: 1.36 s, parts none\n",
       0u,
       {}},
      // C plays nothing.
      {{"--solo", "C", "-o", "c.wav"}, "c.wav", "c.wav: 1.36 s, parts none\n", 0u, {}},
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
    EXPECT_EQ(r.out, std::string(c.file) + ": 3.30 s, parts A\n");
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
              "song.wav: 0.78 s, parts AB\n"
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
              "song-A.wav: 0.78 s, parts A\n"
              "song-B.wav: 0.78 s, parts B\n"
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
