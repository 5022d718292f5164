// yexplay --play through a real PortAudio and ALSA, with no sound card:
// ALSA's file plugin, set up in a temporary HOME, writes what the device is
// given into a file, which is held to the WAV file of the same song sample
// by sample.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace mml2yex {
namespace {

using test::ReadFile;
using test::RunResult;
using test::TempDir;
using test::WriteFile;

// A HOME whose ALSA configuration plays into `capture.raw`: 16-bit frames
// as the device took them, as fast as it is given them.
struct CapturingHome {
  TempDir home;
  CapturingHome() {
    WriteFile(home / ".asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                                      home / "capture.raw" + "\"\n  format \"raw\"\n}\n");
  }
  std::string capture() const { return home / "capture.raw"; }
};

// What the system's audio libraries leak at exit (ALSA's plugin modules,
// loaded as PortAudio looks for devices and unloaded again) is theirs, and
// once they are unloaded LeakSanitizer cannot tell it from a leak of ours:
// under the sanitizers, the runs that reach the sound card are not checked
// for leaks. Every other fault still ends them.
constexpr const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

// yexplay with `args` in `dir`, with the environment `env` (NAME=VALUE).
RunResult Yexplay(const TempDir& dir, const std::vector<std::string>& env,
                  const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/env", kNoLeakCheck};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(test::YexplayBinary());
  argv.insert(argv.end(), args.begin(), args.end());
  test::RunLimits limits;
  limits.max_seconds = 60;  // a run that hangs fails here
  return test::Run(argv, dir.path(), limits);
}

std::vector<std::int16_t> WavSamples(const std::string& path) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path;
  if (!file) return {};
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_short(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

std::vector<std::int16_t> RawSamples(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                           static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
  }
  return samples;
}

// What the device took is the WAV file's samples, then at most silence (a
// device fills up its last period).
void ExpectSameSamples(const std::vector<std::int16_t>& played,
                       const std::vector<std::int16_t>& wav) {
  ASSERT_FALSE(wav.empty());
  ASSERT_GE(played.size(), wav.size());
  std::size_t first_difference = 0;
  while (first_difference < wav.size() && played[first_difference] == wav[first_difference]) {
    ++first_difference;
  }
  EXPECT_EQ(first_difference, wav.size()) << "of " << wav.size() << " samples";
  for (std::size_t i = wav.size(); i < played.size(); ++i) {
    if (played[i] != 0) {
      ADD_FAILURE() << "sound after the song's end, at sample " << i;
      break;
    }
  }
}

constexpr const char* kScore =
    "Song\n200\n"
    "A @1 v12 o4 l8 cdefgab>c\n"
    "B @2 v10 p1 o3 l4 ceg>c\n"
    "C @4 v14 o5 l16 L [cg]8\n";

TEST(YexplayPlay, TheSoundCardGetsTheWavFilesSamples) {
  if (test::YexplayBinary().empty()) GTEST_SKIP() << "yexplay is not built";
  TempDir dir;
  WriteFile(dir / "song.mml", kScore);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--solo", "B"},
      {"--mute", "A", "--gain", "-6"},
      {"--loops", "1", "--fade", "0.5"},
      {"--rate", "22050"},
      {"--normalize"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    CapturingHome home;
    std::vector<std::string> play = {"--play"};
    play.insert(play.end(), args.begin(), args.end());
    play.push_back("song.mml");
    const RunResult r = Yexplay(dir, {"HOME=" + home.home.path()}, play);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Not a terminal: a line at the start, one at the end.
    const std::vector<std::string> lines = test::Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].rfind("song.mml: playing on default from 0:00.0 of ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("song.mml: played to ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(", no underrun"), std::string::npos) << lines[1];
    std::vector<std::string> render = args;
    render.insert(render.end(), {"-o", "song.wav", "song.mml"});
    ASSERT_EQ(test::Yexplay(dir, render).status, 0);
    ExpectSameSamples(RawSamples(home.capture()), WavSamples(dir / "song.wav"));
  }
}

TEST(YexplayPlay, FromABarATimeOrALineEachPartInTheStateItWasLeftIn) {
  // Played, and written with -o.
  if (test::YexplayBinary().empty()) GTEST_SKIP() << "yexplay is not built";
  // A tick of exactly 100 frames, so that bar 2 (tick 96) is 1.2 s in at a
  // whole frame. The parts set their voice, volume and pan in bar 1 and play
  // from bar 2: from there they sound as the same parts do that set them
  // and play at once.
  const std::vector<std::string> exact = {"--clock", "5160960", "--rate", "8000"};
  TempDir dir;
  WriteFile(dir / "later.mml",
            "Later\n200\n"
            "A @3 v9 p1 r1\n"
            "A o4 l8 cdefgab>c\n"  // line 4: bar 2
            "B v12 p2 @5 l1 r\n"
            "B o3 c\n");  // line 6: bar 2
  WriteFile(dir / "now.mml",
            "Now\n200\n"
            "A @3 v9 p1 o4 l8 cdefgab>c\n"
            "B v12 p2 @5 o3 l1 c\n");
  std::vector<std::string> render = exact;
  render.insert(render.end(), {"-o", "now.wav", "now.mml"});
  ASSERT_EQ(test::Yexplay(dir, render).status, 0);
  const std::vector<std::int16_t> wav = WavSamples(dir / "now.wav");
  for (const char* from : {"2", "0:01.2", "later.mml:4", "later.mml:6"}) {
    SCOPED_TRACE(from);
    CapturingHome home;
    std::vector<std::string> play = exact;
    play.insert(play.end(), {"--play", "--from", from, "later.mml"});
    const RunResult r = Yexplay(dir, {"HOME=" + home.home.path()}, play);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::Lines(r.out)[0].rfind("later.mml: playing on default from 0:01.2 of ", 0), 0u)
        << r.out;
    ExpectSameSamples(RawSamples(home.capture()), wav);
    // -o writes the same passage.
    std::vector<std::string> passage = exact;
    passage.insert(passage.end(), {"--from", from, "-o", "passage.wav", "later.mml"});
    ASSERT_EQ(test::Yexplay(dir, passage).status, 0);
    EXPECT_EQ(WavSamples(dir / "passage.wav"), wav);
  }
}

TEST(YexplayPlay, NoSoundDeviceIsAClearErrorAtOnce) {
  if (test::YexplayBinary().empty()) GTEST_SKIP() << "yexplay is not built";
  TempDir dir;
  WriteFile(dir / "song.mml", kScore);
  // A configuration whose only device is a card that is not there.
  WriteFile(dir / "alsa.conf", "pcm.!default { type hw card 42 }\n");
  TempDir home;
  const std::vector<std::string> env = {"HOME=" + home.path(),
                                        "ALSA_CONFIG_PATH=" + dir / "alsa.conf"};
  const RunResult play = Yexplay(dir, env, {"--play", "song.mml"});
  EXPECT_EQ(play.status, 1);
  EXPECT_EQ(play.out, "");
  EXPECT_EQ(play.err,
            "yexplay: error: cannot play: no sound device to play on (no sound card, or none the "
            "system lets us use); write a file instead, such as -o song.wav\n");
  const RunResult list = Yexplay(dir, env, {"--list-devices"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err, "yexplay: error: no sound device to play on\n");
}

TEST(YexplayPlay, CommandLineErrors) {
  if (test::YexplayBinary().empty()) GTEST_SKIP() << "yexplay is not built";
  TempDir dir;
  WriteFile(dir / "song.mml", kScore);
  WriteFile(dir / "other.mml", kScore);
  CapturingHome home;
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"--play", "-o", "x.wav", "song.mml"},
       "yexplay: --play plays the song, and -o is for a file: give one or the other\n"
       "Try 'yexplay --help'.\n"},
      {{"--play", "--stems", "song.mml"},
       "yexplay: --play plays the song, and --stems is for a file: give one or the other\n"
       "Try 'yexplay --help'.\n"},
      {{"--device", "default", "song.mml"},
       "yexplay: --device is for --play\nTry 'yexplay --help'.\n"},
      {{"--play", "--from", "0", "song.mml"},
       "yexplay: --from takes a bar (12), a time (1:23.5) or a line of the score (song.mml:12), "
       "not '0'\nTry 'yexplay --help'.\n"},
      {{"--play", "--from", "1:75", "song.mml"},
       "yexplay: --from takes a bar (12), a time (1:23.5) or a line of the score (song.mml:12), "
       "not '1:75'\nTry 'yexplay --help'.\n"},
      {{"--play", "--from", "99", "song.mml"},
       "song.mml: error: --from bar 99 is past the end of the song, at 6.10 s\n"},
      {{"--play", "--from", "other.mml:3", "song.mml"},
       "other.mml: error: --from other.mml:3 is a line of a score: give that score to play, not "
       "song.mml\n"},
      {{"--play", "--from", "song.mml:9", "song.mml"},
       "song.mml: error: no line from line 9 on plays anything: there is nothing to play from "
       "there\n"},
      {{"--from", "2", "-o", "song.mid", "song.mml"},
       "song.mid: error: --from is for audio: a MIDI file holds the whole song\n"},
      {{"--watch", "song.mml"}, "yexplay: --watch is for --play\nTry 'yexplay --help'.\n"},
      {{"--play", "--device", "nothing such", "song.mml"},
       "yexplay: error: cannot play: no sound device is named 'nothing such' (yexplay "
       "--list-devices lists them)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult r = Yexplay(dir, {"HOME=" + home.home.path()}, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// A terminal of tmux's, on a server of its own, with a shell in `dir`.
class Terminal {
 public:
  explicit Terminal(const TempDir& dir)
      : tmux_(test::FindOnPath("tmux")), socket_("yexplay-test-" + std::to_string(::getpid())) {
    if (tmux_.empty()) return;
    ok_ =
        Tmux({"new-session", "-d", "-s", "t", "-x", "150", "-y", "10", "-c", dir.path(), "/bin/sh"})
            .status == 0;
  }
  ~Terminal() {
    if (ok_) Tmux({"kill-server"});
  }
  bool ok() const { return ok_; }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }
  std::vector<std::string> Screen() {
    return test::Lines(Tmux({"capture-pane", "-p", "-t", "t"}).out);
  }
  // The first line of the screen that `holds` says yes to, waited for; empty
  // when none comes.
  std::string Line(const std::function<bool(const std::string&)>& holds) {
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < deadline; ::usleep(20 * 1000)) {
      for (const std::string& line : Screen()) {
        if (holds(line)) return line;
      }
    }
    return "";
  }

 private:
  RunResult Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {tmux_, "-L", socket_, "-f", "/dev/null"});
    return test::Run(args, "/");
  }
  std::string tmux_;
  std::string socket_;
  bool ok_ = false;
};

bool Starts(const std::string& line, const std::string& start) { return line.rfind(start, 0) == 0; }

// The bar the status line shows: "bar 12:3" gives 12.
int BarOf(const std::string& status) {
  const std::size_t at = status.find(" bar ");
  return at == std::string::npos ? -1 : std::stoi(status.substr(at + 5));
}

TEST(YexplayPlay, TheStatusLineAndTheKeysInATerminal) {
  if (test::YexplayBinary().empty()) GTEST_SKIP() << "yexplay is not built";
  TempDir dir;
  // The file plugin plays as fast as it is given frames: an hour of a loop
  // is long enough for the keys.
  WriteFile(dir / "long.mml", "Long\n200\nA @1 v12 o4 l8 L cdefgab>c<\nB @2 v10 o3 l4 L ceg>c<\n");
  CapturingHome home;
  WriteFile(dir / "play.sh", "trap '' INT; stty -g >before; " + std::string(kNoLeakCheck) +
                                 " HOME='" + home.home.path() + "' '" + test::YexplayBinary() +
                                 "' --play --rate 8000 --loops 1000 --max-time 3600 long.mml; "
                                 "echo status $? >status; stty -g >after\n");
  for (const char* stop : {"q", "C-c"}) {
    SCOPED_TRACE(stop);
    Terminal terminal(dir);
    if (!terminal.ok()) GTEST_SKIP() << "no tmux (Debian package tmux) to drive a terminal with";
    ::unlink((dir / "status").c_str());
    terminal.Keys({"sh play.sh", "Enter"});
    const auto status = [](const std::string& line) {
      return line.find(" bar ") != std::string::npos;
    };
    ASSERT_NE(terminal.Line(status), "") << "no status line";
    // Space pauses: the place stays where it is.
    terminal.Keys({"Space"});
    const std::string paused =
        terminal.Line([](const std::string& line) { return Starts(line, "paused "); });
    ASSERT_NE(paused, "");
    ::usleep(300 * 1000);
    EXPECT_EQ(terminal.Line(status), paused);
    // The arrows move a bar, from the start of the one heard.
    const int bar = BarOf(paused);
    terminal.Keys({"Right"});
    EXPECT_NE(terminal.Line([&](const std::string& l) { return BarOf(l) == bar + 1; }), "")
        << paused << "\n"
        << terminal.Line(status);
    terminal.Keys({"Right", "Right", "Left"});
    EXPECT_NE(terminal.Line([&](const std::string& l) { return BarOf(l) == bar + 2; }), "");
    // A part's letter mutes it (shown in lower case), and unmutes it.
    EXPECT_NE(terminal.Line(status).find(" A"), std::string::npos);
    terminal.Keys({"a"});
    EXPECT_NE(
        terminal.Line([](const std::string& l) { return l.find(" a ") != std::string::npos; }), "");
    terminal.Keys({"A", "b"});
    EXPECT_NE(terminal.Line([](const std::string& l) {
      return l.find(" A") != std::string::npos && l.find(" b ") != std::string::npos;
    }),
              "");
    // Space plays on.
    terminal.Keys({"Space"});
    EXPECT_NE(terminal.Line([&](const std::string& l) {
      return status(l) && !Starts(l, "paused") && BarOf(l) > bar + 2;
    }),
              "");
    terminal.Keys({stop});
    const std::string end =
        std::string("long.mml: ") + (*stop == 'q' ? "stopped" : "interrupted") + " at ";
    EXPECT_NE(terminal.Line([&](const std::string& l) { return Starts(l, end); }), "");
    for (int i = 0; i < 1000 && !test::FileExists(dir / "status"); ++i) ::usleep(20 * 1000);
    EXPECT_EQ(ReadFile(dir / "status"), *stop == 'q' ? "status 0\n" : "status 130\n");
    EXPECT_EQ(ReadFile(dir / "after"), ReadFile(dir / "before")) << "the terminal is not as it was";
  }
}

TEST(YexplayPlay, WatchGoesOnInEachSaveAtTheSamePlace) {
  if (test::YexplayBinary().empty()) GTEST_SKIP() << "yexplay is not built";
  TempDir dir;
  const std::string song = "Long\n200\nA @1 v12 o4 l8 L cdefgab>c<\n";
  WriteFile(dir / "long.mml", song);
  CapturingHome home;
  WriteFile(dir / "play.sh", std::string(kNoLeakCheck) + " HOME='" + home.home.path() + "' '" +
                                 test::YexplayBinary() +
                                 "' --play --watch --rate 8000 --loops 1000 --max-time 3600 "
                                 "long.mml\n");
  Terminal terminal(dir);
  if (!terminal.ok()) GTEST_SKIP() << "no tmux (Debian package tmux) to drive a terminal with";
  terminal.Keys({"sh play.sh", "Enter"});
  // Paused, so that the place heard stays put while the score changes.
  ASSERT_NE(
      terminal.Line([](const std::string& l) { return l.find(" bar ") != std::string::npos; }), "");
  terminal.Keys({"Space"});
  const std::string paused =
      terminal.Line([](const std::string& l) { return Starts(l, "paused "); });
  ASSERT_NE(paused, "");
  const std::string place = paused.substr(0, paused.find(" / "));
  const auto shows = [&](const std::string& parts) {
    return terminal.Line([&](const std::string& l) {
      return Starts(l, place + " / ") && l.find(parts) != std::string::npos;
    });
  };
  // Saved in place: part B comes in.
  WriteFile(dir / "long.mml", song + "B @2 v10 o3 l4 L ceg>c<\n");
  EXPECT_NE(shows(" B"), "") << "the save in place was not played";
  // Saved as the editors that rename do, beside a swap file.
  WriteFile(dir / ".long.mml.swp", "not a score");
  WriteFile(dir / "long.mml.new", song + "B @2 v10 o3 l4 L ceg>c<\nC @4 o5 l16 L [cg]4\n");
  ASSERT_EQ(::rename((dir / "long.mml.new").c_str(), (dir / "long.mml").c_str()), 0);
  EXPECT_NE(shows(" C"), "") << "the save by rename was not played";
  // A broken save: the error is shown, and the last song plays on.
  WriteFile(dir / "long.mml", song + "B o4 c%\n");
  EXPECT_NE(terminal.Line([](const std::string& l) {
    return l ==
           "long.mml:4:8: error: '%' needs a length in ticks of 1 to 3 digits, found the end "
           "of the line";
  }),
            "");
  EXPECT_NE(shows(" C"), "") << "the last song did not play on";
  terminal.Keys({"q"});
  EXPECT_NE(terminal.Line([](const std::string& l) { return Starts(l, "long.mml: stopped at "); }),
            "");
}

}  // namespace
}  // namespace mml2yex
