#include "wasm/playground.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "output/event_codes.h"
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
  // Every error, as mml2yex --lint tells them.
  EXPECT_FALSE(song.Compile("T\n200\nA c v\nB c @\nA c p\n"));
  const Json errors = Parsed(song.json());
  ASSERT_EQ(errors["diagnostics"].size(), 3u);
  EXPECT_EQ(errors["diagnostics"][1]["line"], 5);
  EXPECT_EQ(errors["diagnostics"][2]["line"], 4);
  EXPECT_EQ(errors["diagnostics"][2]["severity"], "error");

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

// A song of the shortest notes in every part gives the page a few marks a
// slot of frames, whatever it plays, and still the note each part ends on.
TEST(Playground, PlayerMarksAFewChangesASlot) {
  std::string score = "Dense\n255\n";
  for (int part = 0; part < kPartCount; ++part) {
    score += std::string(1, PartLetter(part)) + " o4 [[c%1d%1]255]3\n";
  }
  Playground song;
  ASSERT_TRUE(song.Compile(score));
  Player player(song, play::kAllParts, 0);
  std::map<int, int> last;    // each part's last mark
  std::map<int, int> struck;  // each part's last note struck
  std::size_t marks = 0;
  std::int64_t from = 0;
  while (const int n = player.Render(4096)) {
    std::set<std::pair<int, std::int64_t>> slots;
    for (const NoteMark& m : player.marks()) {
      EXPECT_GE(m.frame, from);
      EXPECT_LT(m.frame, from + n);
      EXPECT_TRUE(slots.insert({m.part, m.frame / kMarkSlotFrames}).second)
          << "part " << m.part << " twice in the slot of frame " << m.frame;
      last[m.part] = m.offset;
      if (m.offset >= 0) struck[m.part] = m.offset;
    }
    marks += player.marks().size();
    from += n;
  }
  // About 3470 notes a second in each part, each starting and ending.
  EXPECT_LT(marks, static_cast<std::size_t>(kPartCount * (from / kMarkSlotFrames + 2)));
  // The last note struck is the song's last, and the song rings on past it
  // until it has ended.
  ASSERT_EQ(struck.size(), static_cast<std::size_t>(kPartCount));
  for (const auto& [part, offset] : struck) {
    int note = -1;
    for (const YexRecord& r : song.image().parts[part].records) {
      if (IsNoteCode(r.code)) note = r.offset;
    }
    EXPECT_EQ(offset, note) << "part " << part;
    EXPECT_EQ(last[part], -1) << "part " << part;
  }
}

// The roll that the page holds: every drawing's pieces put in place.
struct PageRoll {
  struct Lane {
    std::string back, strip;
    std::map<int, std::string> runs;    // by id
    std::multiset<std::string> placed;  // each run where it lies, and its text
    bool operator==(const Lane& o) const {
      return back == o.back && strip == o.strip && placed == o.placed;
    }
  };
  std::string legend, top, bottom;
  std::map<std::string, Lane> lanes;  // by letter
  std::vector<std::string> laid;      // each lane's place, in order
  int id = 0;
  int runs_drawn = 0;

  // Puts in place the drawing that `drawer` gave last; gives the letters of
  // the lanes of which anything but their rows was drawn again.
  std::string Put(const RollDrawer& drawer, const std::string& json) {
    const Json d = Parsed(json);
    const auto text = [&drawer](const Json& i) { return drawer.texts().at(i.get<std::size_t>()); };
    id = d["id"];
    if (!d["legend"].is_null()) legend = text(d["legend"]);
    if (!d["top"].is_null()) top = text(d["top"]);
    if (!d["bottom"].is_null()) bottom = text(d["bottom"]);
    std::map<std::string, Lane> now;
    std::string redrawn;
    laid.clear();
    runs_drawn = 0;
    for (const Json& lane : d["lanes"]) {
      const std::string part = lane["part"];
      Lane held = lanes[part];
      bool drawn = false;
      if (!lane["back"].is_null()) held.back = text(lane["back"]);
      if (!lane["strip"].is_null()) {
        held.strip = text(lane["strip"]);
        drawn = true;
      }
      if (!lane["runs"].is_null()) {
        std::map<int, std::string> runs;
        held.placed.clear();
        for (const Json& run : lane["runs"]) {
          const int run_id = run["id"];
          if (!run["text"].is_null()) {
            EXPECT_EQ(held.runs.count(run_id), 0u) << "a run drawn again under the same id";
            runs[run_id] = text(run["text"]);
            drawn = true;
            ++runs_drawn;
          } else {
            EXPECT_EQ(held.runs.count(run_id), 1u) << "a run the page does not hold";
            runs[run_id] = held.runs[run_id];
          }
          held.placed.insert(run["x"].dump() + " " + run["tick"].dump() + " " +
                             run["offset"].dump() + " " + runs[run_id]);
        }
        held.runs = runs;
      }
      now[part] = held;
      laid.push_back(part + " " + lane["top"].dump() + " " + lane["start"].dump());
      if (drawn) redrawn += part;
    }
    lanes = now;
    return redrawn;
  }
};

// Each drawing redraws the lanes whose notes changed, and what the page
// then holds is what a fresh drawing of the same song gives.
TEST(Playground, RollDrawnAgainWhereItChanged) {
  const auto whole_notes = [](int n) {
    std::string notes;
    for (int i = 0; i < n; ++i) notes += "c";
    return notes;
  };
  const std::string base = "T\n200\nA @1 v10 c d e f [g a]2\nB o3 c1 c1\nC v12 e8 e8 e8\n";
  // A long song, at the narrowest scale, in which C's last mark is at the
  // song's end and kept inside the picture; then D goes on past it.
  const std::string ends = "T\n200\nA c\nC l1 " + whole_notes(120) + " p1\n";
  const struct {
    std::string score;
    std::string redrawn;
  } steps[] = {
      {base, "ABC"},
      {"T\n200\nA @1 v10 c d e f [g a]2\nB o3 c1 c1\nC v12 e8 g8 e8\n", "C"},
      // A record more in A: B and C lie further on in the file, the same.
      {"T\n200\nA @1 v10 c d e f [g a]2 b\nB o3 c1 c1\nC v12 e8 g8 e8\n", "A"},
      {"T\n200\nA @1 v10 c d e f [g a]2 b\nB o3 c1 c1 c1\nC v12 e8 g8 e8\n", "B"},
      // Long enough to change the scale: every lane.
      {"T\n200\nA @1 v10 c d e f [g a]2 b\nB o3 l1 " + whole_notes(9) + "\nC v12 e8 g8 e8\n",
       "ABC"},
      {"T\n200\nA @1 v10 c d e f [g a]2 b\nB o3 l1 " + whole_notes(9) +
           "\nC v12 e8 g8 e8\nD o5 c\n",
       "D"},
      // B plays no more: its lane goes, and the song is shorter.
      {"T\n200\nA @1 v10 c d e f [g a]2 b\nB o3 r1\nC v12 e8 g8 e8\nD o5 c\n", "ACD"},
      {"T\n200\nA r1\n", ""},
      {base, "ABC"},
      {ends, "AC"},
      {ends + "D l1 " + whole_notes(130) + "\n", "CD"},
  };
  RollDrawer drawer;
  PageRoll page;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.score.substr(0, 60));
    Playground song;
    ASSERT_TRUE(song.Compile(step.score));
    EXPECT_EQ(page.Put(drawer, drawer.Draw(song.image(), page.id)), step.redrawn);
    PageRoll fresh;
    RollDrawer anew;
    fresh.Put(anew, anew.Draw(song.image(), 0));
    EXPECT_EQ(page.legend, fresh.legend);
    EXPECT_EQ(page.top, fresh.top);
    EXPECT_EQ(page.bottom, fresh.bottom);
    EXPECT_TRUE(page.lanes == fresh.lanes) << "the lanes are not those of a fresh drawing";
    EXPECT_EQ(page.laid, fresh.laid);
  }
  // A note put in amid a long part: the run it falls in is drawn again, or
  // the two about it, and the rest are moved.
  // Long enough for the narrowest scale, which its length then leaves as it is.
  std::string tune = "T\n200\nA l8 ";
  for (int i = 0; i < 1200; ++i) tune += "cdefgab"[i * i % 7] + std::string(i % 5 ? "" : "8");
  for (const std::string& score : {tune, tune.substr(0, 600) + "c" + tune.substr(600)}) {
    Playground long_song;
    ASSERT_TRUE(long_song.Compile(score));
    page.Put(drawer, drawer.Draw(long_song.image(), page.id));
    PageRoll fresh;
    RollDrawer anew;
    fresh.Put(anew, anew.Draw(long_song.image(), 0));
    EXPECT_TRUE(page.lanes == fresh.lanes);
  }
  EXPECT_GE(page.runs_drawn, 1);
  EXPECT_LE(page.runs_drawn, 2);

  // A page that holds another drawing, or none, is given every piece.
  Playground song;
  ASSERT_TRUE(song.Compile(base));
  EXPECT_EQ(page.Put(drawer, drawer.Draw(song.image(), page.id + 7)), "ABC");
  // The same song again: nothing to draw.
  const Json same = Parsed(drawer.Draw(song.image(), page.id));
  EXPECT_TRUE(same["legend"].is_null() && same["top"].is_null() && same["bottom"].is_null());
  for (const Json& lane : same["lanes"]) {
    EXPECT_TRUE(lane["back"].is_null() && lane["strip"].is_null() && lane["runs"].is_null());
  }
}

// As played, a part's lane goes on to the end of the song, which the other
// parts make: it is drawn again when that moves, and the page then holds
// what a fresh drawing gives; the other time axis is drawn afresh.
TEST(Playground, RollAsPlayedDrawnAgainWhereItChanged) {
  RollDrawer drawer;
  PageRoll page;
  const struct {
    std::string score;
    bool played;
    std::string redrawn;
  } steps[] = {
      {"T\n200\nA L c d\nB c1\n", true, "AB"},
      // B twice as long, A's records and the scale the same: A loops on.
      {"T\n200\nA L c d\nB c1 c1\n", true, "AB"},
      {"T\n200\nA L c d\nB c1 c1\n", true, ""},
      {"T\n200\nA L c d\nB c1 c1\n", false, "AB"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.score + (step.played ? " as played" : " as written"));
    Playground song;
    ASSERT_TRUE(song.Compile(step.score));
    EXPECT_EQ(page.Put(drawer, drawer.Draw(song.image(), page.id, step.played)), step.redrawn);
    PageRoll fresh;
    RollDrawer anew;
    fresh.Put(anew, anew.Draw(song.image(), 0, step.played));
    EXPECT_TRUE(page.lanes == fresh.lanes) << "the lanes are not those of a fresh drawing";
    EXPECT_EQ(page.bottom, fresh.bottom);
    EXPECT_EQ(page.lanes["A"].strip.find("class=\"loop-point\"") != std::string::npos, step.played);
  }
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
