#include "wasm/playground.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "output/timer_b.h"
#include "play/render.h"
#include "test_support.h"

namespace mml2yex::web {
namespace {

using Json = nlohmann::json;

std::string Example() { return test::ReadFile(test::SourceDir() + "/examples/song.mml"); }

// The page's JSON read as the page reads it; it must be valid, UTF-8 and all.
Json Parsed(const std::string& text) {
  Json j = Json::parse(text, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << text;
  return j;
}

TEST(Playground, CompilesAsTheCompilerDoes) {
  const std::string score = Example();
  Playground song;
  ASSERT_TRUE(song.Compile(score));
  EXPECT_EQ(song.yex(), test::Compile(score).bytes);
  const Json expected = {{"ok", true},
                         {"diagnostics", Json::array()},
                         {"output", Json::array()},
                         {"title", "Frere Jacques (a round in three voices)"}};
  EXPECT_EQ(Parsed(song.json()), expected);
  // The summary's numbers: part A's 43 events, 1248 ticks as written, 2016
  // played in 32.57 seconds.
  const Json summary = Parsed(song.SummaryJson());
  const Json& a = summary["parts"][0];
  EXPECT_EQ(a["part"], "A");
  EXPECT_EQ(a["events"], 43);
  EXPECT_EQ(a["ticks"], 1248);
  EXPECT_EQ(a["played"], 2016);
  EXPECT_NEAR(a["seconds"].get<double>(), 32.57, 0.005);
  EXPECT_EQ(a["mark"], "");
  EXPECT_EQ(summary["parts"].size(), static_cast<std::size_t>(kPartCount));
  EXPECT_EQ(song.RollSvg().rfind("<?xml", 0), 0u);

  // The marks and the total line are yexdump's.
  ASSERT_TRUE(song.Compile("T\n200\nA c1\nB c2.\n"));
  const Json marked = Parsed(song.SummaryJson());
  EXPECT_EQ(marked["total"],
            "total 1.55 s: no part loops, so the song stops at its end; its last notes ring out "
            "0.08 s more");
  EXPECT_EQ(marked["parts"][1]["mark"], "differs from part A by -24");
  EXPECT_EQ(marked["loops"], false);
  EXPECT_EQ(marked["cut"], false);
}

TEST(Playground, DiagnosticsAsData) {
  Playground song;
  // A stop, with its note under it, and the "error" line of standard output.
  EXPECT_FALSE(song.Compile("T\n200\n#title My Song\n"));
  EXPECT_TRUE(song.yex().empty());
  const Json stop = Parsed(song.json());
  EXPECT_EQ(stop["ok"], false);
  ASSERT_EQ(stop["diagnostics"].size(), 1u);
  const Json& error = stop["diagnostics"][0];
  EXPECT_EQ(error["severity"], "error");
  EXPECT_EQ(error["line"], 3);
  EXPECT_EQ(error["column"], 2);
  EXPECT_EQ(error["message"], "'#' needs a number of 1 to 3 digits, found 't'");
  EXPECT_EQ(error["kind"], "");
  EXPECT_EQ(error["text"].get<std::string>().rfind(
                "score.mml:3:2: error: '#' needs a number of 1 to 3 digits, found 't'\n", 0),
            0u);
  ASSERT_EQ(error["notes"].size(), 1u);
  EXPECT_EQ(error["notes"][0].get<std::string>().rfind("lines that begin with ';'", 0), 0u);
  EXPECT_EQ(stop["output"], Json::array({"error"}));

  // Warnings with their kinds apart from their messages, the linter's and
  // the compiler's own; the YEX file made.
  EXPECT_TRUE(song.Compile("T\n200\nA cdef ; bed\nA *x\n"));
  const Json lint = Parsed(song.json());
  ASSERT_EQ(lint["diagnostics"].size(), 2u) << lint;
  EXPECT_EQ(lint["diagnostics"][0]["severity"], "warning");
  EXPECT_EQ(lint["diagnostics"][0]["line"], 3);
  EXPECT_EQ(lint["diagnostics"][0]["kind"], "semicolon");
  EXPECT_EQ(lint["diagnostics"][1]["kind"], "flag-digit");
  EXPECT_EQ(lint["diagnostics"][1]["message"], "'*' needs a digit, found 'x'; it is written as *0");
  EXPECT_NE(lint["diagnostics"][1]["text"].get<std::string>().find("*0 [flag-digit]\n"),
            std::string::npos);
}

TEST(Playground, AnyBytesGiveValidJson) {
  // Bytes that are no UTF-8 come out as U+FFFD; UTF-8 characters as they are.
  const struct {
    std::string title;
    std::string shown;
  } titles[] = {
      {"\xE6\x9B\xB2 \xC3\xA9", "\xE6\x9B\xB2 \xC3\xA9"},
      {"\x83\x5E\x83\x43",
       "\xEF\xBF\xBD^\xEF\xBF\xBD"
       "C"},  // Shift-JIS
      {"cut \xE6\x9B", "cut \xEF\xBF\xBD"},
      {"tab\t\x01", "tab\t\x01"},
  };
  Playground song;
  for (const auto& t : titles) {
    ASSERT_TRUE(song.Compile(t.title + "\n200\nA c\n"));
    EXPECT_EQ(Parsed(song.json())["title"], t.shown) << t.title;
  }

  std::string binary;
  for (int i = 0; i < 512; ++i) binary += static_cast<char>((i * 37) & 0xFF);
  song.Compile(binary);
  const Json j = Parsed(song.json());
  EXPECT_FALSE(j["diagnostics"].empty());
  for (char c : song.json()) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20) << song.json();

  EXPECT_FALSE(song.Load(YexBytes{1, 2, 3}));
  EXPECT_NE(
      Parsed(song.json())["diagnostics"][0]["message"].get<std::string>().find("not a YEX file"),
      std::string::npos);
  EXPECT_EQ(song.RollSvg(), "");
  EXPECT_EQ(song.SummaryJson(), "{}");
}

TEST(Playground, SecondsAtLine) {
  // Part J meets the 't150' of line 9 first, at tick 0: the whole song is at 150.
  const double tick = TickSeconds(150, kDefaultClockHz);
  const std::string score =
      "T\n200\n"
      "A o4 l4 c1\n"   // 3: tick 0
      "; a comment\n"  // 4: the next line that gives a record
      "A [ c d ]2\n"   // 5: tick 96
      "A e\n"          // 6: after the loop, 96 + 4 x 24
      "B r1 r1 g\n"    // 7: part B's rests, from tick 0
      "C v10\n"        // 8: no note, tick 0 too
      "t150\n"         // 9: every part at its end; part J first, at tick 0
      "\n";            // 10: nothing from here on
  Playground song;
  ASSERT_TRUE(song.Compile(score));
  const struct {
    int line;
    double seconds;
  } cases[] = {{3, 0}, {4, 96 * tick}, {5, 96 * tick}, {6, 192 * tick},
               {7, 0}, {8, 0},         {9, 0},         {10, 0}};
  for (const auto& c : cases) EXPECT_NEAR(song.SecondsAtLine(c.line), c.seconds, 1e-9) << c.line;
}

TEST(Playground, PlayerGivesTheRendersSamples) {
  Playground song;
  ASSERT_TRUE(song.Compile(Example()));
  class Keep : public play::AudioSink {
   public:
    void Write(const float* frames, int count) override {
      samples.insert(samples.end(), frames, frames + 2 * count);
    }
    std::vector<float> samples;
  } all;
  const std::uint32_t parts = 0b101;  // A and C
  ASSERT_TRUE(play::RenderSong(song.image(), song.plan(), song.options(),
                               play::RenderOptions{kRate, parts}, all));

  Player player(song, parts, 0);
  std::vector<float> played;
  int notes = 0;
  while (const int n = player.Render(4096)) {
    EXPECT_LE(n, 4096);
    played.insert(played.end(), player.buffer().begin(), player.buffer().end());
    for (const NoteMark& m : player.marks()) {
      EXPECT_TRUE(m.part == 0 || m.part == 2) << m.part;
      notes += m.offset >= 0 ? 1 : 0;
    }
  }
  EXPECT_EQ(played, all.samples);
  EXPECT_EQ(notes, 2 * 65);  // a part's loop of 32 notes twice, and its last note

  // From the middle: the rest of the song, no more.
  const std::int64_t half = player.total() / 2;
  Player later(song, parts, half);
  std::int64_t frames = 0;
  while (const int n = later.Render(10000)) frames += n;
  EXPECT_EQ(frames, player.total() - half);
}

// The files the page offers are yexplay's, byte for byte.
TEST(Playground, FilesAsYexplayWritesThem) {
  if (test::YexplayBinary().empty()) GTEST_SKIP() << "yexplay is not built (no libsndfile)";
  test::TempDir dir;
  const std::string score = Example();
  test::WriteFile(dir / "song.mml", score);
  Playground song;
  ASSERT_TRUE(song.Compile(score));
  const struct {
    std::vector<std::string> args;
    std::string file;
    std::uint32_t parts;
  } runs[] = {
      {{"song.mml"}, "song.wav", play::kAllParts},
      {{"--solo", "B", "-o", "b.wav", "song.mml"}, "b.wav", 0b10},
      {{"--mute", "A", "-o", "song.mid", "song.mml"}, "song.mid", 0b1111111110},
  };
  for (const auto& run : runs) {
    const test::RunResult r = test::Yexplay(dir, run.args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::uint8_t> ours;
    if (run.file.size() > 4 && run.file.substr(run.file.size() - 4) == ".mid") {
      ours = song.Midi(run.parts);
    } else {
      WavStream wav(song, run.parts);
      for (;;) {
        const std::vector<std::uint8_t>& piece = wav.Next();
        if (piece.empty()) break;
        ours.insert(ours.end(), piece.begin(), piece.end());
      }
    }
    const std::string theirs = test::ReadFile(dir / run.file);
    EXPECT_TRUE(std::string(ours.begin(), ours.end()) == theirs)
        << run.file << ": " << ours.size() << " bytes against yexplay's " << theirs.size();
  }
}

}  // namespace
}  // namespace mml2yex::web
