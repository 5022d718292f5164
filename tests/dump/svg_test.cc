// The piano roll: a well-formed picture with one shape per note, parts that
// stay apart where they sound together, labels that never overlap, and the
// options of the command line.
#include "dump/svg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>

#include "dump/xml_check.h"
#include "output/event_codes.h"
#include "test_support.h"

namespace mml2yex {
namespace {

using test::Bytes;

// An element of the picture: its attributes and what it holds.
struct Element {
  std::map<std::string, std::string> attributes;
  std::string content;
  double Number(const std::string& name) const { return std::stod(attributes.at(name)); }
  bool Has(const std::string& name) const { return attributes.count(name) > 0; }
};

// The `name` elements of `svg` in order, those of class `cls` alone when it is given.
std::vector<Element> Elements(const std::string& svg, const std::string& name,
                              const std::string& cls = "") {
  std::vector<Element> found;
  const std::string open = "<" + name + " ";
  for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    Element e;
    std::size_t i = at + open.size();
    while (svg[i] != '>' && svg[i] != '/') {
      const std::size_t eq = svg.find("=\"", i);
      const std::size_t end = svg.find('"', eq + 2);
      e.attributes[svg.substr(i, eq - i)] = svg.substr(eq + 2, end - eq - 2);
      i = end + 1;
      while (svg[i] == ' ') ++i;
    }
    if (svg[i] == '>') {
      const std::size_t close = svg.find("</" + name + ">", i);
      e.content = svg.substr(i + 1, close - i - 1);
    }
    if (cls.empty() || (e.Has("class") && e.attributes["class"] == cls)) found.push_back(e);
  }
  return found;
}

// Where a label's text lies as a browser draws it in the usual fonts: the
// monospace labels 0.61 em a character, the title's sans-serif bold 0.7 em;
// from 0.91 em above the baseline to 0.27 em below.
struct Box {
  double left, top, right, bottom;
  std::string text;
};
Box BoxOf(const Element& text) {
  const double size = text.Has("font-size") ? text.Number("font-size") : 11;
  const bool title = text.Has("font-family");
  const double width = static_cast<double>(text.content.size()) * size * (title ? 0.7 : 0.61);
  double left = text.Number("x");
  const std::string anchor = text.Has("text-anchor") ? text.attributes.at("text-anchor") : "";
  if (anchor == "end") left -= width;
  if (anchor == "middle") left -= width / 2;
  const double y = text.Number("y");
  return {left, y - 0.91 * size, left + width, y + 0.27 * size, text.content};
}

// Why the labels of `svg` are not all apart and inside the picture, or "".
std::string LabelProblem(const std::string& svg) {
  const Element root = Elements(svg, "svg").at(0);
  const double width = root.Number("width");
  const double height = root.Number("height");
  std::vector<Box> boxes;
  for (const Element& text : Elements(svg, "text")) boxes.push_back(BoxOf(text));
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box& a = boxes[i];
    if ((i > 0 && (a.left < 0 || a.right > width)) || a.top < 0 || a.bottom > height) {
      return "'" + a.text + "' is not inside the picture";
    }
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      const Box& b = boxes[j];
      if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
        return "'" + a.text + "' overlaps '" + b.text + "'";
      }
    }
  }
  return "";
}

std::string Svg(const std::string& score, const SvgOptions& options = {}) {
  const test::Compiled c = test::Compile(score);
  EXPECT_FALSE(c.error) << score;
  const DumpResult svg = YexToSvg(c.bytes, options);
  EXPECT_TRUE(svg.ok());
  EXPECT_EQ(test::XmlProblem(svg.text), "");
  return svg.text;
}

TEST(Svg, OneShapePerNoteInAWellFormedPicture) {
  const test::Compiled c = test::Compile(
      "Round <&> \"1\"\n0\nA [ c d e c ]2 r1 o7 b+\nB r1 [ o2 c-8 d8 ]3\nC [ [ g ]2\nJ &4 c\n");
  ASSERT_FALSE(c.error);
  const DumpResult svg = YexToSvg(c.bytes);
  ASSERT_TRUE(svg.ok());
  EXPECT_EQ(test::XmlProblem(svg.text), "");
  int notes = 0;
  for (int part = 0; part < kPartCount; ++part) {
    for (const auto& [code, param] : test::PartRecords(c.bytes, part)) notes += IsNoteCode(code);
  }
  EXPECT_EQ(notes, 4 + 1 + 2 + 1 + 1);
  EXPECT_EQ(Elements(svg.text, "rect", "note").size(), static_cast<std::size_t>(notes));
  // Each note names its part and the offset of its record, those of the
  // file's note records in their order.
  std::vector<std::string> records, shown;
  const YexImage image = test::ImageOf(c.bytes);
  for (int part = 0; part < kPartCount; ++part) {
    for (const YexRecord& r : image.parts[part].records) {
      if (IsNoteCode(r.code)) records.push_back(PartLetter(part) + std::to_string(r.offset));
    }
  }
  for (const Element& note : Elements(svg.text, "rect", "note")) {
    shown.push_back(note.attributes.at("data-part") + note.attributes.at("data-offset"));
  }
  EXPECT_EQ(shown, records);
  // Loops: A's and B's, and C's inner one closed, its outer one never.
  EXPECT_EQ(Elements(svg.text, "path", "loop").size(), 4u);
  EXPECT_EQ(test::CountOf(svg.text, ">A ]2<"), 1);
  EXPECT_EQ(test::CountOf(svg.text, ">B ]3<"), 1);
  EXPECT_EQ(test::CountOf(svg.text, ">C ]2<"), 1);
  EXPECT_EQ(test::CountOf(svg.text, ">C [<"), 1);
  // The legend names the parts that play, and no other; the title is escaped.
  std::string legend;
  for (const Element& t : Elements(svg.text, "text")) {
    const std::string& c = t.content;
    if (c.size() > 6 && c[1] == ' ' && c.find(" note") == c.find_last_of(' ')) legend += c + ";";
  }
  EXPECT_EQ(legend, "A 5 notes;B 2 notes;C 1 note;J 1 note;");
  EXPECT_NE(svg.text.find("<title>Round &lt;&amp;&gt; &quot;1&quot;</title>"), std::string::npos);
  EXPECT_NE(Svg("T\n0\nA r1 v3\n").find(">no part plays a note<"), std::string::npos);
}

TEST(Svg, TiesLengthenTheirNoteAndRestsLeaveGaps) {
  const Bytes yex = test::MakeYex(
      "T", 0,
      {{{49, 24}, {kCodeVolume, 12}, {kCodeTie, 24}, {kCodeRest, 48}, {kCodeTie, 24}, {51, 24}}});
  const std::vector<Element> notes = Elements(YexToSvg(yex).text, "rect", "note");
  ASSERT_EQ(notes.size(), 2u);
  // 2400 pixels for the 144 ticks is above the largest scale: 3 pixels a tick.
  EXPECT_EQ(notes[0].Number("x"), 56);
  EXPECT_EQ(notes[0].Number("width"), 142);  // 48 ticks, less a 2-pixel gap
  EXPECT_EQ(notes[1].Number("x"), 56 + 120 * 3);
  EXPECT_EQ(notes[1].Number("width"), 70);
  // A higher note stands higher; notes are opaque.
  EXPECT_LT(notes[1].Number("y"), notes[0].Number("y"));
  EXPECT_EQ(YexToSvg(yex).text.find("opacity=\"0.75\""), std::string::npos);
}

// Where parts sound the same pitch at once, each keeps a band of the row of
// its own, in part order, through the whole run of notes that overlap.
TEST(Svg, PartsOnOnePitchAtOnceShareTheRow) {
  const std::string svg =
      Svg("T\n0\nA o4 c1 d4\nB o4 r2 c2 d4\nC o4 r2. c4 r4 d4\nD o4 r1 r4 e4\n");
  const std::vector<Element> notes = Elements(svg, "rect", "note");
  ASSERT_EQ(notes.size(), 7u);
  // A, B and C on c; A and B on d at tick 96, C's d after them; D alone.
  struct Expected {
    int note;
    double height;
    double offset;  // from the top of the row, in pixels
  };
  const double c_row = notes[0].Number("y");
  const double d_row = notes[1].Number("y");
  const Expected expected[] = {
      {0, 8.0 / 3, 0},
      {2, 8.0 / 3, 8.0 / 3},
      {4, 8.0 / 3, 16.0 / 3},  // c: A, B, C
      {1, 4, 0},
      {3, 4, 4},  // d: A, B
      {5, 8, 0},
      {6, 8, 0},  // C's d, D's e
  };
  for (const Expected& e : expected) {
    const Element& n = notes[e.note];
    const double row = e.note == 0 || e.note == 2 || e.note == 4 ? c_row
                       : e.note == 6                             ? n.Number("y")
                                                                 : d_row;
    EXPECT_NEAR(n.Number("height"), e.height, 0.06) << e.note;
    EXPECT_NEAR(n.Number("y") - row, e.offset, 0.06) << e.note;
  }
}

// A score that crowds every kind of label: loops back to back and nested in
// every part, a change of volume on every note, tempo changes close together,
// and a part whose long notes reach past the others.
std::string CrowdedScore() {
  std::string score = "Crowded\n200\nt150\n";
  for (int part = 0; part < kPartCount; ++part) {
    const std::string letter(1, PartLetter(part));
    score += letter + " @" + std::to_string(part) + " v" + std::to_string(5 + part) + " p3 o" +
             std::to_string(2 + part % 5) + " l16 [c]2[d]2[e]2 [[f]2 g]3 [[[a]2]2]2\n";
    score += letter + " v3 c v4 d v5 e v6 f t" + std::to_string(120 + part) + " g t" +
             std::to_string(100 + part) + " a @9 b [ > c < ]4 r4 c2\n";
  }
  score += "J o1 c1 c1 c1\n";
  return score;
}

// Parts that loop from different places, over loops of different lengths.
std::string LoopingScore() {
  return "Loops\n200\nt200\n"
         "A @1 v13 o4 l8 c d e f g a b > c < L [c e g e]2 d f a f\n"
         "B @4 o3 l4 c1 L c e g c%28\n"
         "C o5 l16 [c d e f g a b a]0\n"
         "D o2 v9 [c4 d4 e4 f4 g4 a4 b4 > c4 <]3 t180 c1\n";
}

TEST(Svg, NoLabelOverlapsAnotherAtAnyWidthOrBar) {
  struct Case {
    const char* what;
    SvgOptions options;
  };
  const Case cases[] = {
      {"as it comes", {}},
      {"in lanes", {true, 0, 96}},
      {"narrowest", {false, kMinSvgWidth, 96}},
      {"narrowest in lanes", {true, kMinSvgWidth, 96}},
      {"bars of 3 ticks", {false, 900, 3}},
      {"bars of one tick, in lanes", {true, 700, 1}},
      {"wide, bars longer than the song", {false, 5000, kMaxBarTicks}},
      {"as played", {false, 0, 96, true}},
      {"as played, in lanes", {true, 0, 96, true}},
      {"as played, narrowest in lanes", {true, kMinSvgWidth, 96, true}},
  };
  for (const std::string& score :
       {CrowdedScore(), test::ReadFile(test::SourceDir() + "/examples/song.mml"),
        std::string("T\n0\n"), std::string("T\n0\nA c\n"), LoopingScore()}) {
    for (const Case& c : cases) {
      EXPECT_EQ(LabelProblem(Svg(score, c.options)), "") << c.what << " of " << score.substr(0, 8);
    }
  }
}

// As played: every time round a loop drawn, each part's loop point across
// its notes, to the end of the song as yexplay plays it.
TEST(Svg, AsPlayedLoopsExpandedToTheEndOfTheSong) {
  SvgOptions played;
  played.played = true;
  const std::string score = "T\n200\nA [c d]3 e4&4\nB c1 L d2\nC [g]0\n";
  const std::string svg = Svg(score, played);
  // A's loop three times and its tied e; B's intro, then its loop twice; C's
  // endless loop to the end of the song, at 96 + 2 x 48 ticks.
  std::vector<std::string> notes;
  for (const Element& n : Elements(svg, "rect", "note")) {
    notes.push_back(n.content.substr(7, n.content.find(" (") - 7));
  }
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "A o4 c, 24 ticks at tick 0", "A o4 d, 24 ticks at tick 24",
                       "A o4 c, 24 ticks at tick 48", "A o4 d, 24 ticks at tick 72",
                       "A o4 c, 24 ticks at tick 96", "A o4 d, 24 ticks at tick 120",
                       "A o4 e, 48 ticks at tick 144", "B o4 c, 96 ticks at tick 0",
                       "B o4 d, 48 ticks at tick 96", "B o4 d, 48 ticks at tick 144",
                       "C o4 g, 24 ticks at tick 0", "C o4 g, 24 ticks at tick 24",
                       "C o4 g, 24 ticks at tick 48", "C o4 g, 24 ticks at tick 72",
                       "C o4 g, 24 ticks at tick 96", "C o4 g, 24 ticks at tick 120",
                       "C o4 g, 24 ticks at tick 144", "C o4 g, 24 ticks at tick 168"}))
      << svg;
  // Each loop's point; a bracket over each time round, named by what the
  // part loops with.
  const std::vector<Element> points = Elements(svg, "path", "loop-point");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_NE(points[0].content.find("B goes back to its L at tick 96 every 48 ticks"),
            std::string::npos);
  EXPECT_EQ(test::CountOf(svg, ">B L<"), 1);
  EXPECT_EQ(test::CountOf(svg, ">B L 2<"), 1);
  EXPECT_EQ(test::CountOf(svg, ">C ]0<"), 1);
  EXPECT_EQ(test::CountOf(svg, ">C ]0 8<"), 1);
  EXPECT_EQ(test::CountOf(svg, ">A ]3<"), 0);  // counted loops are expanded
  EXPECT_NE(svg.find(">ticks as played, loops expanded, to the end of the song<"),
            std::string::npos);
  // Rows named beyond the c's, where a note is.
  std::vector<std::string> names;
  for (const Element& t : Elements(svg, "text")) {
    if (t.Has("font-size") && t.attributes.at("font-size") == "8") names.push_back(t.content);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"d", "e", "g"}));
  // As written, the same score is its records.
  EXPECT_EQ(Elements(Svg(score), "rect", "note").size(), 6u);
}

TEST(Svg, AsPlayedAPartDrawsSoManyNotesAtMost) {
  SvgOptions played;
  played.played = true;
  const std::string svg = Svg("T\n200\nA [[c%1]255]255\nB c1\n", played);
  EXPECT_EQ(test::CountOf(svg, "class=\"note\" data-part=\"A\""), 20000);
  EXPECT_EQ(test::CountOf(svg, "class=\"note\" data-part=\"B\""), 1);
  EXPECT_NE(svg.find(">A is drawn up to tick 20000 only: more is more than a picture holds<"),
            std::string::npos);
  // Changes as well as notes.
  const std::string changes = Svg("T\n200\nA [[[v1 r%1]255]255]2 c\nB c1\n", played);
  EXPECT_NE(changes.find(">A is drawn up to tick 100000 only"), std::string::npos);
  EXPECT_LE(Elements(svg, "svg")[0].Number("width"), kMaxSvgWidth);
}

TEST(Svg, WidthScalesTheTimeAxis) {
  const std::string score = "T\n0\nA c1 d1 e1 f1\nB r1 g1\n";
  for (int width : {kMinSvgWidth, 1000, 4000}) {
    const std::string svg = Svg(score, {false, width, 96});
    EXPECT_EQ(Elements(svg, "svg")[0].Number("width"), width);
    const std::vector<Element> notes = Elements(svg, "rect", "note");
    // Four whole notes from the left margin to the right one.
    const double scale = (width - 56 - 24) / 384.0;
    EXPECT_NEAR(notes[3].Number("x"), 56 + 288 * scale, 0.06) << width;
    EXPECT_NEAR(notes[4].Number("x"), 56 + 96 * scale, 0.06) << width;
  }
}

// The number of each bar that has room for it, on its bar line.
TEST(Svg, BarNumbers) {
  const std::string score = "T\n0\nA l4 " + std::string(48, 'c') + "\n";  // 1152 ticks
  struct Case {
    int bar, width;
    std::vector<std::string> numbers;  // the first few
    int every;                         // ticks from one number to the next
  };
  const Case cases[] = {
      {96, 0, {"1", "2", "3"}, 96},  // 2400 pixels over 12 bars: room for each
      {72, 0, {"1", "2", "3"}, 72},
      {24, 480, {"1", "6", "11"}, 120},  // 8 pixels a bar, 2 digits: every 5th
      {4, 800, {"1", "21", "41"}, 80},   // 2.5 pixels a bar: a line every 2 bars, 3 digits
  };
  for (const Case& c : cases) {
    const std::string svg = Svg(score, {false, c.width, c.bar});
    std::vector<Element> numbers;
    for (const Element& t : Elements(svg, "text")) {
      if (t.Has("fill") && t.attributes.at("fill") == "#666") numbers.push_back(t);
    }
    ASSERT_GE(numbers.size(), 3u) << c.bar;
    const double scale = c.width ? (c.width - 80) / 1152.0 : 2400.0 / 1152;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(numbers[i].content, c.numbers[i]) << c.bar;
      EXPECT_NEAR(numbers[i].Number("x"), 56 + 2 + i * c.every * scale, 0.06) << c.bar;
    }
    EXPECT_EQ(numbers.size(), 1151u / c.every + 1) << c.bar;  // the song's end starts no bar
    EXPECT_NE(svg.find("96 ticks to a whole note, " + std::to_string(c.bar) + " to a bar"),
              std::string::npos);
  }
}

// Each 't' once with its beats per minute, however many parts give it; each
// part's '@', 'v' and 'p' changes at a tick as one label in its colour.
TEST(Svg, TempoAndChangesOfEachPart) {
  const std::string svg =
      Svg("T\n200\nt200\nA @1 v13 p3 c4 v9 c4 t150 c4\nB t150 r4 v12 v11 v10 v9 v8 v7 v6 v5 d4\n");
  std::vector<std::string> tempo;
  for (const Element& t : Elements(svg, "text")) {
    if (t.content[0] == 't' && t.content.find(" bpm") != std::string::npos) {
      tempo.push_back(t.content);
    }
  }
  // 256 - 150 = 106 counts of 1152 cycles of 3993600 Hz: 30.58 ms a tick.
  EXPECT_EQ(tempo,
            (std::vector<std::string>{"t150 81.76 bpm", "t200 154.76 bpm", "t150 81.76 bpm"}));
  const std::vector<Element> tempo_marks = Elements(svg, "path", "tempo-mark");
  ASSERT_EQ(tempo_marks.size(), 3u);
  EXPECT_NE(tempo_marks[1].content.find("t200 at tick 0, parts A-J"), std::string::npos);
  EXPECT_NE(tempo_marks[0].content.find("t150 at tick 0, parts B"), std::string::npos);
  EXPECT_EQ(Elements(svg, "path", "mark").size(), 2u + 1);
  const std::string a = "fill=\"#1f77b4\">";
  const std::string b = "fill=\"#ff7f0e\">";
  EXPECT_NE(svg.find(a + "@1 v13 p3<"), std::string::npos);
  EXPECT_NE(svg.find(a + "v9<"), std::string::npos);
  EXPECT_NE(svg.find(b + "v12 v11 v10 v9 v8 v7 ...<"), std::string::npos);
  EXPECT_NE(svg.find("B at tick 24, offset "), std::string::npos);
  EXPECT_NE(svg.find("Timer B 200 in the header: 154.76 bpm"), std::string::npos);
}

// In lanes each part that plays has rows of its own, about its own notes.
TEST(Svg, LanesStackThePartsThatPlay) {
  const std::string svg = Svg("T\n0\nA o1 c d e\nC o6 c g b\nD l4 o3 c > c > c\n", {true, 0, 96});
  std::map<std::string, std::pair<double, double>> extent;  // of each part's notes
  for (const Element& n : Elements(svg, "rect", "note")) {
    const std::string part = n.content.substr(7, 1);  // "<title>A o1 c, ..."
    auto [it, fresh] = extent.try_emplace(part, n.Number("y"), n.Number("y"));
    it->second.first = std::min(it->second.first, n.Number("y"));
    it->second.second = std::max(it->second.second, n.Number("y") + n.Number("height"));
  }
  ASSERT_EQ(extent.size(), 3u);
  // One after the other, each in a range of its own: an octave at least,
  // and no more than its notes and a row either side.
  EXPECT_LT(extent["A"].second, extent["C"].first);
  EXPECT_LT(extent["C"].second, extent["D"].first);
  std::vector<std::string> letters;
  for (const Element& t : Elements(svg, "text")) {
    if (t.Has("font-size") && t.attributes.at("font-size") == "14") letters.push_back(t.content);
  }
  EXPECT_EQ(letters, (std::vector<std::string>{"A", "C", "D"}));
  EXPECT_EQ(test::CountOf(svg, ">o1 c<") + test::CountOf(svg, ">o6 c<"), 2);
  EXPECT_EQ(
      test::CountOf(svg, ">o3 c<") + test::CountOf(svg, ">o4 c<") + test::CountOf(svg, ">o5 c<"),
      3);
  EXPECT_NEAR(extent["D"].second - extent["D"].first, 5 * 25.0, 0.1);  // two octaves and a row
}

// The shapes and labels of a picture where they are drawn: a piece's put
// `dx` to the right and `dy` lower, its offsets counted from `start` and its
// notes' ticks from `tick`. The notes by their tooltips, where they lie; the
// rest each as one text.
struct Picture {
  std::vector<std::string> shapes;
  std::map<std::string, std::vector<double>> notes;

  void Add(const std::string& svg, double dx = 0, double dy = 0, int start = 0, int tick = 0);
};

void Picture::Add(const std::string& svg, double dx, double dy, int start, int tick) {
  const auto num = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return std::string(text);
  };
  static const std::regex element(R"(<(rect|text|line|path) ([^>]*?)(/>|>(.*?)</\1>))");
  static const std::regex attribute(R"(([a-z0-9-]+)="([^"]*)\")");
  static const std::regex path_step(R"(([MVHvhz])([-0-9.]*)(?: ([-0-9.]+))?)");
  static const std::regex counted(R"((offset|at tick) (\d+))");
  for (auto e = std::sregex_iterator(svg.begin(), svg.end(), element); e != std::sregex_iterator();
       ++e) {
    const std::string attributes = (*e)[2];
    const bool note = attributes.rfind("class=\"note\"", 0) == 0;
    std::string text = "<" + (*e)[1].str();
    std::vector<double> where;
    for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), attribute);
         a != std::sregex_iterator(); ++a) {
      const std::string name = (*a)[1];
      std::string value = (*a)[2];
      if (name == "y" || name == "y1" || name == "y2") value = num(std::stod(value) + dy);
      if (name == "x" || name == "x1" || name == "x2" || name == "width" || name == "height") {
        if (value.find('%') == std::string::npos) {
          const double v = std::stod(value) + (name == "x" && note ? dx : 0);
          value = num(v);
          if (note) where.push_back(v);
        }
      }
      if (note && name == "y") where.push_back(std::stod(value));
      if (name == "data-offset") value = std::to_string(std::stoi(value) + start);
      if (name == "d") {
        std::string d;
        for (auto step = std::sregex_iterator(value.begin(), value.end(), path_step);
             step != std::sregex_iterator(); ++step) {
          const char c = (*step)[1].str()[0];
          d += c;
          if (c == 'M') d += num(std::stod((*step)[2])) + " " + num(std::stod((*step)[3]) + dy);
          if (c == 'V') d += num(std::stod((*step)[2]) + dy);
          if (c == 'H' || c == 'v' || c == 'h') d += num(std::stod((*step)[2]));
        }
        value = d;
      }
      if (!(note && (name == "x" || name == "y" || name == "width" || name == "height"))) {
        text += " " + name + "=" + value;
      }
    }
    const std::string content = (*e)[4];
    std::string shown;
    auto at = content.cbegin();
    for (auto c = std::sregex_iterator(content.begin(), content.end(), counted);
         c != std::sregex_iterator(); ++c) {
      const int base = (*c)[1] == "offset" ? start : tick;
      shown += std::string(at, (*c)[0].first) + (*c)[1].str() + " " +
               std::to_string(std::stoi((*c)[2]) + base);
      at = (*c)[0].second;
    }
    text += ">" + shown + std::string(at, content.cend());
    if (note) {
      EXPECT_TRUE(notes.emplace(text, where).second) << "two notes " << text;
    } else {
      shapes.push_back(text);
    }
  }
}

// The pieces of the lanes, each put where it goes, draw what YexToSvg draws
// in lanes, shape for shape, the notes to within a tenth of a pixel:
// all but the title, which the page writes itself.
TEST(Svg, LanesInPiecesPutInPlaceAreTheLanes) {
  std::string long_part = "Long\n200\nA l16 ";
  for (int i = 0; i < 700; ++i) long_part += "cdefgab"[i * i % 7] + std::string(i % 5 ? "" : "8");
  for (const std::string& score :
       {CrowdedScore(), test::ReadFile(test::SourceDir() + "/examples/song.mml"),
        std::string("Nothing plays\n0\nA r1 v3\nt100\n"), std::string("T\n0\nA c\n"),
        std::string("Ends on its marks\n200\nA o2 c1 v9 @3 p1 [ ]2\nB o6 l16 [c d e]4 v12\n"),
        long_part + "\nB o2 c1&1\n"}) {
    SCOPED_TRACE(score.substr(0, 16));
    const test::Compiled c = test::Compile(score);
    ASSERT_FALSE(c.error);
    const YexImage image = test::ImageOf(c.bytes);
    const std::string whole = YexToSvg(image, {true, 0, 96});
    const SvgLanes pieces(image);
    const Element root = Elements(whole, "svg").at(0);
    EXPECT_EQ(pieces.width(), root.Number("width"));
    EXPECT_EQ(pieces.height(), root.Number("height"));

    Picture expected;
    expected.Add(whole);
    // The background, and the title, which the pieces leave to the page.
    expected.shapes.erase(expected.shapes.begin(), expected.shapes.begin() + 2);
    Picture drawn;
    drawn.Add(pieces.Legend());
    drawn.Add(pieces.Top());
    ASSERT_FALSE(drawn.shapes.empty());
    EXPECT_EQ(drawn.shapes.front(),
              "<text x=56.0 y=24.0 font-family=sans-serif font-size=16 "
              "font-weight=bold class=title>");
    drawn.shapes.erase(drawn.shapes.begin());
    drawn.Add(pieces.Bottom(), 0, pieces.bottom());
    std::size_t runs = 0;
    for (int lane = 0; lane < pieces.lanes(); ++lane) {
      const int part = pieces.part(lane);
      const int start = part >= 0 ? image.parts[part].start : 0;
      drawn.Add(pieces.Back(lane), 0, pieces.top(lane));
      drawn.Add(pieces.Strip(lane), 0, pieces.top(lane), start);
      for (const SvgNoteRun& run : pieces.NoteRuns(lane)) {
        drawn.Add(pieces.NoteRunText(lane, run), run.x, pieces.top(lane), start + run.offset,
                  run.tick);
        ++runs;
      }
    }
    std::sort(expected.shapes.begin(), expected.shapes.end());
    std::sort(drawn.shapes.begin(), drawn.shapes.end());
    EXPECT_EQ(drawn.shapes, expected.shapes);
    ASSERT_EQ(drawn.notes.size(), expected.notes.size());
    for (const auto& [note, where] : expected.notes) {
      const auto found = drawn.notes.find(note);
      ASSERT_NE(found, drawn.notes.end()) << note;
      for (std::size_t k = 0; k < where.size(); ++k) {
        EXPECT_NEAR(found->second.at(k), where[k], 0.101) << note;
      }
    }
    // The part of 700 notes comes in runs of a few dozen.
    if (score == long_part + "\nB o2 c1&1\n") {
      EXPECT_GT(runs, 700u / 128);
      EXPECT_LT(runs, 700u / 16 + 2);
    }
  }
}

TEST(Svg, AnyTitleMakesWellFormedXml) {
  for (const std::string& title :
       {std::string(""), std::string("\x01\x1f\x7f"), std::string("\x80\xff\xc3"),
        std::string("\xe6\x97\xa5\xe6\x9c\xac"), std::string("]]> <!-- &amp;")}) {
    const std::string svg = YexToSvg(test::MakeYex(title, 0, {{{49, 0}}})).text;
    EXPECT_EQ(test::XmlProblem(svg), "") << title;
  }
}

TEST(Svg, XmlCheckFindsWhatIsWrong) {
  // The checker itself: each of these is no well-formed document.
  for (const char* bad : {"<a>", "<a></b>", "<a b=1/>", "<a b='1' b='2'/>", "<a>&nope;</a>",
                          "<a>x & y</a>", "<a/><b/>", "<a>\x01</a>", "<a>\xff</a>", "text"}) {
    EXPECT_NE(test::XmlProblem(bad), "") << bad;
  }
  EXPECT_EQ(test::XmlProblem("<?xml version=\"1.0\"?>\n<a x=\"&#233;\"><b/>t&lt;</a>\n"), "");
}

}  // namespace
}  // namespace mml2yex
