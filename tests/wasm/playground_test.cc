#include "wasm/playground.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "output/timer_b.h"
#include "play/render.h"
#include "test_support.h"
#include "wasm/json.h"

namespace mml2yex::web {
namespace {

std::string Example() { return test::ReadFile(test::SourceDir() + "/examples/song.mml"); }

TEST(Json, StringsAreValidUtf8Json) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a \"q\" \\ b", "\"a \\\"q\\\" \\\\ b\""},
      {"line\nnext\ttab\r\x01\x7F", "\"line\\nnext\\u0009tab\\u000d\\u0001\\u007f\""},
      {"\xE6\x9B\xB2 \xC3\xA9 \xF0\x9F\x8E\xB5", "\"\xE6\x9B\xB2 \xC3\xA9 \xF0\x9F\x8E\xB5\""},
      // Shift-JIS, a cut character, an overlong form, a surrogate.
      {"\x81\x40", "\"\xEF\xBF\xBD@\""},
      {"\xE6\x9B", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(Playground, CompilesAsTheCompilerDoes) {
  const std::string score = Example();
  Playground song;
  ASSERT_TRUE(song.Compile(score));
  EXPECT_EQ(song.yex(), test::Compile(score).bytes);
  const std::string& json = song.json();
  EXPECT_EQ(json,
            "{\"ok\":true,\"diagnostics\":[],\"output\":[],"
            "\"title\":\"Frere Jacques (a round in three voices)\"}");
  // Part A's row, with the summary's numbers: 43 events, 1248 ticks as
  // written, 2016 played in 32.57 seconds.
  const std::string summary = song.SummaryJson();
  EXPECT_NE(summary.find("{\"part\":\"A\",\"events\":43,\"ticks\":1248,\"played\":2016,"
                         "\"seconds\":32.5"),
            std::string::npos)
      << summary;
  EXPECT_EQ(song.RollSvg().rfind("<?xml", 0), 0u);

  // The marks and the total line are yexdump's.
  ASSERT_TRUE(song.Compile("T\n200\nA c1\nB c2.\n"));
  const std::string marked = song.SummaryJson();
  EXPECT_NE(marked.find("\"total\":\"total 1.55 s: no part loops, so the song stops at its end\""),
            std::string::npos)
      << marked;
  EXPECT_NE(marked.find("\"mark\":\"differs from part A by -24\""), std::string::npos) << marked;
}

TEST(Playground, DiagnosticsAsData) {
  Playground song;
  // A stop, with its note under it.
  EXPECT_FALSE(song.Compile("T\n200\n#title My Song\n"));
  EXPECT_TRUE(song.yex().empty());
  const std::string& stop = song.json();
  EXPECT_NE(stop.find("\"ok\":false"), std::string::npos);
  EXPECT_NE(stop.find("{\"severity\":\"error\",\"line\":3,\"column\":2,\"message\":\"'#' needs a "
                      "number of 1 to 3 digits, found 't'\",\"kind\":\"\""),
            std::string::npos)
      << stop;
  EXPECT_NE(stop.find("\"notes\":[\"lines that begin with ';'"), std::string::npos) << stop;
  EXPECT_NE(stop.find("\"output\":[\"error\"]"), std::string::npos) << stop;

  // A lint warning: its kind apart from its message, and the YEX file made.
  EXPECT_TRUE(song.Compile("T\n200\nA cdef ; bed\n"));
  const std::string& lint = song.json();
  EXPECT_NE(lint.find("\"severity\":\"warning\",\"line\":3,"), std::string::npos) << lint;
  EXPECT_NE(lint.find("\"kind\":\"semicolon\""), std::string::npos) << lint;
  EXPECT_EQ(lint.find("[semicolon]\""), std::string::npos) << lint;
}

TEST(Playground, AnyBytesGiveDiagnosticsAndJson) {
  std::string binary;
  for (int i = 0; i < 512; ++i) binary += static_cast<char>((i * 37) & 0xFF);
  Playground song;
  song.Compile(binary);
  EXPECT_NE(song.json().find("\"diagnostics\":[{"), std::string::npos);
  for (char c : song.json()) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20) << song.json();

  EXPECT_FALSE(song.Load(YexBytes{1, 2, 3}));
  EXPECT_NE(song.json().find("not a YEX file"), std::string::npos);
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
