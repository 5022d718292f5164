// The language service in-process: places counted as editors count them,
// diagnostics as the linter tells them, hover and hints held to the
// playback model, tokens from the compiler's reading, and fixes checked by
// compiling.
#include "service/service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lsp/framing.h"
#include "play/score_lint.h"
#include "play/timeline.h"
#include "service/fixes.h"
#include "test_support.h"

namespace mml2yex::service {
namespace {

TEST(TextDocument, PlacesInBothEncodingsAndEveryLineEnd) {
  // "é" is 2 bytes and 1 UTF-16 unit, "𝄞" 4 bytes and 2 units; CR LF is
  // one line end to an editor, and so is a lone CR, which the compiler
  // keeps inside its line.
  const TextDocument d("T\r\n200\nA é𝄞c\rB d\n");
  struct Case {
    std::size_t offset;
    Position utf8, utf16;
  };
  const std::vector<Case> cases = {
      {0, {0, 0}, {0, 0}},  {1, {0, 1}, {0, 1}},   // the CR: the end of line 0
      {3, {1, 0}, {1, 0}},  {9, {2, 2}, {2, 2}},   // "é"
      {11, {2, 4}, {2, 3}}, {15, {2, 8}, {2, 5}},  // "𝄞", then "c"
      {17, {3, 0}, {3, 0}}, {21, {4, 0}, {4, 0}},  // after the lone CR; the end
      {10, {2, 3}, {2, 2}},  // inside "é": a byte in UTF-8, its start in UTF-16
  };
  for (const Case& c : cases) {
    const Position u8 = d.PositionOf(c.offset, Encoding::kUtf8);
    const Position u16 = d.PositionOf(c.offset, Encoding::kUtf16);
    EXPECT_EQ(u8.line, c.utf8.line) << c.offset;
    EXPECT_EQ(u8.character, c.utf8.character) << c.offset;
    EXPECT_EQ(u16.line, c.utf16.line) << c.offset;
    EXPECT_EQ(u16.character, c.utf16.character) << c.offset;
    if (c.offset != 1 && c.offset != 10) {
      EXPECT_EQ(d.Offset(c.utf8, Encoding::kUtf8), c.offset);
      EXPECT_EQ(d.Offset(c.utf16, Encoding::kUtf16), c.offset);
    }
  }
  // Past the end of a line: its end; past the last line: the end of the text.
  EXPECT_EQ(d.Offset({1, 99}, Encoding::kUtf16), 6u);
  EXPECT_EQ(d.Offset({9, 0}, Encoding::kUtf16), d.text().size());
  // The compiler's lines: three, the lone CR inside the last.
  EXPECT_EQ(d.lines(), 3);
  EXPECT_EQ(d.Line(3), "A é𝄞c\rB d");
  EXPECT_EQ(d.LineColumnOf(17), (std::pair<int, int>(3, 11)));

  // A walk along a line gives the same places as asking each one.
  TextDocument::Walk walk(d, Encoding::kUtf16);
  for (std::size_t offset = 0; offset <= d.text().size(); ++offset) {
    const Position a = walk.To(offset), b = d.PositionOf(offset, Encoding::kUtf16);
    EXPECT_EQ(a.line, b.line) << offset;
    EXPECT_EQ(a.character, b.character) << offset;
  }
}

TEST(TextDocument, EditsInTheEditorsUnits) {
  TextDocument d("T\n200\nA 𝄞 cde\n");
  // The "d" is at UTF-16 character 6 (the clef counts two).
  d.Replace({{2, 6}, {2, 7}}, "f+", Encoding::kUtf16);
  EXPECT_EQ(d.text(), "T\n200\nA 𝄞 cf+e\n");
  d.Replace({{2, 0}, {3, 0}}, "", Encoding::kUtf8);
  EXPECT_EQ(d.text(), "T\n200\n");
  d.Replace({{2, 0}, {2, 0}}, "B c\r\nB d", Encoding::kUtf16);
  EXPECT_EQ(d.Line(3), "B c\r");
  EXPECT_EQ(d.PositionOf(d.text().size(), Encoding::kUtf16).line, 3);
}

const Json& Find(const Json& list, const std::string& code) {
  for (const Json& d : list) {
    if (d.value("code", "") == code) return d;
  }
  static const Json none;
  ADD_FAILURE() << "no diagnostic " << code << " in " << list.dump();
  return none;
}

TEST(Service, DiagnosticsAreTheLintersWithTheirExtents) {
  const std::string score =
      "T\r\n"
      "200\n"
      "A l4 c q7 d ]\n"
      "B c\n";
  ScoreService s("song.mml");
  s.SetText(score);
  // The same messages as mml2yex --lint gives, in its order: every error
  // too, the compile going on past each.
  const auto same_as_lint = [](ScoreService& service, const std::string& text) {
    service.SetText(text);
    const Json list = service.Diagnostics("file:///song.mml");
    const std::vector<Diagnostic> lint = play::LintScoreText(text, "song.mml").diagnostics;
    ASSERT_EQ(list.size(), lint.size()) << list.dump();
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i]["message"], lint[i].message);
      EXPECT_EQ(list[i]["severity"], lint[i].severity == Severity::kError ? 1 : 2);
      EXPECT_EQ(list[i].value("code", ""), KindName(lint[i].kind));
    }
  };
  same_as_lint(s, "T\n200\nA @\nB v\nB c4&c4\nt120\n");
  same_as_lint(s, score);
  const Json list = s.Diagnostics("file:///song.mml");
  // A skipped run spans its word; a ']' its command; the CR of a CR LF the
  // end of its line, where the editor puts it.
  EXPECT_EQ(Find(list, "skipped")["range"], ToJson(Range{{2, 7}, {2, 9}}));
  EXPECT_EQ(Find(list, "skipped")["tags"], Json::array({1}));
  const Json& loop = Find(list, "loop");
  EXPECT_EQ(loop["range"]["start"], ToJson(Position{2, 12}));
  EXPECT_EQ(Find(list, "line-ends")["range"], ToJson(Range{{0, 1}, {0, 1}}));
  // -Wno-KIND as a setting; an unknown kind is named back.
  EXPECT_EQ(s.Configure({{"noWarn", {"skipped", "bogus"}}}), std::vector<std::string>{"bogus"});
  for (const Json& d : s.Diagnostics()) EXPECT_NE(d.value("code", ""), "skipped");

  // An error, with its notes as related information at its place.
  s.SetText("T\n200\n#title\n");
  const Json error = s.Diagnostics("file:///song.mml").at(0);
  EXPECT_EQ(error["severity"], 1);
  EXPECT_FALSE(error.contains("code"));
  ASSERT_TRUE(error.contains("relatedInformation"));
  EXPECT_EQ(error["relatedInformation"][0]["location"]["range"], error["range"]);
}

// Hover and inlay hints say where the playback model plays each record:
// the seconds must be those of a walk of the song, tempo changes and all.
TEST(Service, HoverAndHintsFollowThePlaybackModel) {
  const std::string score =
      "T\n"
      "200\n"
      "A l4 [ c d [ e ]3 ]2 f L g\n"
      "B l8 r1 t150 c d\n"
      "B [ e ]0 f\n";
  ScoreService s("song.mml");
  s.SetText(score);
  auto hover = [&](int line, int character) {
    const Json h = s.Hover({line, character});
    return h.is_null() ? std::string() : h["contents"]["value"].get<std::string>();
  };
  // The 'e' in the inner loop: first played after c d, at tick 48.
  EXPECT_NE(hover(2, 13).find("tick 48 as written · first played at tick 48: bar 1.3"),
            std::string::npos)
      << hover(2, 13);
  // The inner ']3': three rounds of 24 ticks.
  EXPECT_NE(hover(2, 16).find("loop ×3: 24 ticks a round, 72 in all"), std::string::npos);
  // The outer ']2': a round of c d and the inner loop.
  EXPECT_NE(hover(2, 18).find("loop ×2: 120 ticks a round, 240 in all"), std::string::npos);
  // 'f' after the loops: written at 72, played at 240.
  EXPECT_NE(hover(2, 21).find("tick 72 as written · first played at tick 240: bar 3.3"),
            std::string::npos)
      << hover(2, 21);
  // After an endless loop nothing plays.
  EXPECT_NE(hover(4, 9).find("first played never"), std::string::npos) << hover(4, 9);
  EXPECT_NE(hover(3, 8).find("Timer B 150: "), std::string::npos);
  EXPECT_NE(hover(2, 0).find("part A"), std::string::npos);
  EXPECT_EQ(hover(3, 4), "");  // a blank

  // The hint after part A's line: where the song loop's walk first ends, at
  // the time a walk of the song gives, after B's 't150' at tick 96.
  const Json hints = s.InlayHints({{0, 0}, {9, 0}});
  ASSERT_EQ(hints.size(), 3u);
  const Analysis& a = s.analysis();
  play::SongWalk walk(a.image, a.play_options);
  play::SongEvent e;
  const std::int64_t tick = 240 + 24 + 24;  // the loops, f, L and g
  while (walk.PeekTick() < tick && walk.Next(&e)) {
  }
  const double seconds = walk.SecondsAt(tick);
  char expected[64];
  std::snprintf(expected, sizeof expected, "bar 4.1 · 0:%04.1f", seconds);
  EXPECT_EQ(hints[0]["label"], expected);
  EXPECT_GT(std::fabs(seconds - tick * TickSeconds(200, kDefaultClockHz)), 0.5);
  EXPECT_EQ(hints[2]["label"], "never played");
  s.Configure({{"inlayHints", false}});
  EXPECT_TRUE(s.InlayHints({{0, 0}, {9, 0}}).empty());
}

// The tokens of a line, as "text:type" in order.
std::vector<std::string> TokensOn(ScoreService& s, int line) {
  const Json data = s.SemanticTokens()["data"];
  const Json legend = SemanticTokensLegend()["tokenTypes"];
  std::vector<std::string> out;
  int l = 0, c = 0;
  for (std::size_t i = 0; i + 4 < data.size(); i += 5) {
    const int dl = data[i], dc = data[i + 1], len = data[i + 2], type = data[i + 3];
    l += dl;
    c = dl ? dc : c + dc;
    if (l != line) continue;
    const std::string_view text = s.document().Line(line + 1);
    out.push_back(std::string(text.substr(c, len)) + ":" + legend[type].get<std::string>());
  }
  return out;
}

TEST(Service, SemanticTokensFromTheCompilersReading) {
  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      // The "3" a note's length rests on, "%" lengths; after "-" a "+" is
      // no second accidental, and what follows is left over.
      {"A c3 d-+8. r%12 &4",
       {"A:namespace", "c:variable", "3:number", "d-:variable", "+8.:skipped", "r:variable",
        "%12:number", "&:variable", "4:number"}},
      {"A c-8.", {"A:namespace", "c-:variable", "8.:number"}},
      // "+" then "-": the "-" is no accidental, and what follows is left over.
      {"A d+-8", {"A:namespace", "d+:variable", "-8:skipped"}},
      // State and control commands with what they take; skipped words.
      {"A o5 l16 > < t200 @3 v12 p2 [ ]2 L #4",
       {"A:namespace", "o5:keyword", "l16:keyword", ">:keyword", "<:keyword", "t200:macro",
        "@3:macro", "v12:macro", "p2:macro", "[:macro", "]2:macro", "L:macro", "#4:macro"}},
      {"Acd q3 e", {"A:namespace", "c:skipped", "d:variable", "q3:skipped", "e:variable"}},
      {"cde", {"c:variable", "d:variable", "e:variable"}},  // every part's line
      {"  A cde", {"A cde:comment"}},
      {"; just words", {"; just words:comment"}},
  };
  for (const Case& c : cases) {
    ScoreService s;
    s.SetText("Title\n200 ; tempo\n" + c.line + "\n");
    EXPECT_EQ(TokensOn(s, 2), c.tokens) << c.line;
    EXPECT_EQ(TokensOn(s, 0), std::vector<std::string>{"Title:string"});
    EXPECT_EQ(TokensOn(s, 1),
              (std::vector<std::string>{"200:number", ";:comment", "tempo:comment"}));
  }
}

TEST(Service, SymbolsAndFoldingShowTheSongsShape) {
  ScoreService s;
  s.SetText(
      "Title\n"
      "200\n"
      "t200\n"
      "A [ c d [ e ]2\n"
      "; between\n"
      "A f ]3 L g\n"
      "B c\n");
  const Json symbols = s.DocumentSymbols();
  ASSERT_EQ(symbols.size(), 5u);
  EXPECT_EQ(symbols[0]["name"], "Title");
  EXPECT_EQ(symbols[1]["name"], "Timer B 200");
  const Json& a = symbols[2];
  EXPECT_EQ(a["name"], "part A");
  EXPECT_EQ(a["detail"], "2 lines");
  // The loop over two lines is the part's, with the loop it holds; what
  // lies inside a line is the line's.
  std::vector<std::string> kids;
  for (const Json& k : a["children"])
    kids.push_back(k["name"].get<std::string>() + " " + k.value("detail", ""));
  EXPECT_EQ(kids, (std::vector<std::string>{"[ c d [ e ]2 line 4", "[…]3 ×3, from bar 1.1",
                                            "f ]3 L g line 6"}));
  EXPECT_EQ(a["children"][1]["children"][0]["name"], "[…]2");
  EXPECT_EQ(a["children"][2]["children"][0]["name"], "L");
  EXPECT_EQ(symbols[4]["name"], "every part");

  const Json folds = s.FoldingRanges();
  const Json expected = Json::array({{{"startLine", 3}, {"endLine", 5}, {"kind", "region"}}});
  EXPECT_EQ(folds[0], expected[0]);
  EXPECT_EQ(folds.size(), 1u) << folds.dump();  // the loop folds the same lines
}

// Each fix, made, takes its warning away and leaves every other message.
TEST(Service, CodeActionsAreCheckedByCompiling) {
  struct Case {
    std::string score;
    std::string code;
    std::string fixed;  // empty: no fix is offered
  };
  const std::vector<Case> cases = {
      {"T\n200\nA l4 c#4 d\n", "sharp", "T\n200\nA l4 c+4 d\n"},
      {"T\r\n200\r\nA c\r\n", "line-ends", "T\n200\nA c\n"},
      {"\xEF\xBB\xBFT\n200\nA c\n", "encoding", "T\n200\nA c\n"},
      {"T\n200\nA o6 l16 c\nB @1 v9\nB d\n", "part-state",
       "T\n200\nA o6 l16 c\nB o4 l4 @1 v9\nB d\n"},
      {"T\n200\nA o6 l16 c\nB\nB d\n", "part-state", "T\n200\nA o6 l16 c\nB o4 l4\nB d\n"},
      // On a line that every part gets there is no place for a part's own start.
      {"T\n200\nA o6 l16 c\nd\n", "part-state", ""},
      // "#4." had left its dot over: the fix would take that warning away too.
      {"T\n200\nA l4 c#4.\n", "sharp", ""},
      {"T\n200\nA c4&c4 d\n", "tie", "T\n200\nA c4&4 d\n"},
      {"T\n200\nA o4 c+4&c+4\n", "tie", "T\n200\nA o4 c+4&4\n"},
      // Two notes: which one was meant is not sure.
      {"T\n200\nA c4&d4\n", "tie", ""},
      {"T\n200\nt150\nA c\n", "tempo", "T\n200\nt198\nA c\n"},
      {"T\n150 ; fast\nA c\n", "tempo", "T\n198 ; fast\nA c\n"},
      // The Timer B for 120 bpm, 184, reads as a tempo of 184 bpm itself:
      // the fix would bring a warning of its own.
      {"T\n200\nt120\nA c\n", "tempo", ""},
  };
  for (const Case& c : cases) {
    ScoreService s;
    s.SetText(c.score);
    const Json diagnostics = s.Diagnostics("u");
    const Json& d = Find(diagnostics, c.code);
    const Json actions = s.CodeActions(RangeFrom(d["range"]), "u");
    if (c.fixed.empty()) {
      EXPECT_TRUE(actions.empty()) << c.score << actions.dump();
      continue;
    }
    ASSERT_EQ(actions.size(), 1u) << c.score << diagnostics.dump();
    ScoreService edited;
    edited.SetText(c.score);
    edited.Change(Json::array());
    Json changes = Json::array();
    // The protocol's edits of one action do not overlap: made from the last back.
    Json edits = actions[0]["edit"]["changes"]["u"];
    std::reverse(edits.begin(), edits.end());
    for (const Json& e : edits) changes.push_back({{"range", e["range"]}, {"text", e["newText"]}});
    edited.Change(changes);
    EXPECT_EQ(edited.document().text(), c.fixed) << c.score;
    for (const Json& after : edited.Diagnostics()) EXPECT_NE(after.value("code", ""), c.code);
  }
}

TEST(Service, TheRollOfTheSong) {
  ScoreService s;
  s.SetText("T\n200\nA cdef\n");
  EXPECT_NE(s.RollSvg().find("<svg"), std::string::npos);
  s.SetText("T\n200\nA @\n");
  EXPECT_EQ(s.RollSvg(), "");
}

// The framing: messages whole however the bytes come, and what breaks it
// passed over up to the next header.
TEST(Framing, MessagesAndWhatIsPassedOver) {
  struct Case {
    std::string input;
    std::vector<std::string> bodies;
    int problems;
  };
  const std::string a = lsp::Frame("{\"a\":1}"), b = lsp::Frame("{\"b\":2}");
  const std::vector<Case> cases = {
      {a + b, {"{\"a\":1}", "{\"b\":2}"}, 0},
      {"content-length: 7\r\nContent-Type: x\r\n\r\n{\"a\":1}", {"{\"a\":1}"}, 0},
      {"junk\n" + a, {"{\"a\":1}"}, 1},
      {"{}" + a, {"{\"a\":1}"}, 1},
      {"Content-Length: x\r\n\r\n{}" + b, {"{\"b\":2}"}, 1},
      {"Content-Length: 999999999999\r\n\r\n" + b, {"{\"b\":2}"}, 1},
      {"Content-Type: x\r\n\r\n" + b, {"{\"b\":2}"}, 1},
  };
  for (const Case& c : cases) {
    // Fed a byte at a time: nothing may depend on how reads split.
    lsp::MessageReader reader;
    std::vector<std::string> bodies, problems;
    std::string body;
    for (char ch : c.input) {
      reader.Feed(std::string_view(&ch, 1));
      while (reader.Next(&body, &problems)) bodies.push_back(body);
    }
    EXPECT_EQ(bodies, c.bodies) << c.input;
    EXPECT_EQ(static_cast<int>(problems.size()), c.problems) << c.input;
  }
  // A body given too long a length holds the next header, which is read again.
  const std::string short_body = "{\"x\":1}";
  // 20 bytes: the body, and the start of the next header's first word.
  const std::string input = "Content-Length: 20\r\n\r\n" + short_body + b;
  lsp::MessageReader reader;
  reader.Feed(input);
  std::string body;
  std::vector<std::string> problems;
  ASSERT_TRUE(reader.Next(&body, &problems));
  const std::size_t next = lsp::NextHeaderIn(body);
  ASSERT_NE(next, std::string::npos);
  reader.PutBack(std::string_view(body).substr(next));
  ASSERT_TRUE(reader.Next(&body, &problems));
  EXPECT_EQ(body, "{\"b\":2}");
}

}  // namespace
}  // namespace mml2yex::service
