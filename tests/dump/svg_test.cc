// The piano roll: a well-formed picture with one shape per note.
#include "dump/svg.h"

#include <gtest/gtest.h>

#include "dump/xml_check.h"
#include "output/event_codes.h"
#include "test_support.h"

namespace mml2yex {
namespace {

using test::Bytes;

// The value of attribute `name` in the `index`-th note's rect.
std::string NoteAttribute(const std::string& svg, int index, const std::string& name) {
  std::size_t at = svg.find("<rect class=\"note\"");
  for (int i = 0; i < index && at != std::string::npos; ++i) {
    at = svg.find("<rect class=\"note\"", at + 1);
  }
  if (at == std::string::npos) return "";
  const std::size_t end = svg.find('>', at);
  const std::size_t value = svg.find(" " + name + "=\"", at);
  if (value == std::string::npos || value > end) return "";
  const std::size_t begin = value + name.size() + 3;
  return svg.substr(begin, svg.find('"', begin) - begin);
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
  EXPECT_EQ(test::CountOf(svg.text, "<rect class=\"note\""), notes);
  // Loops: A's and B's, and C's inner one closed, its outer one never.
  EXPECT_EQ(test::CountOf(svg.text, "<path class=\"loop\""), 4);
  EXPECT_EQ(test::CountOf(svg.text, ">A ]2<"), 1);
  EXPECT_EQ(test::CountOf(svg.text, ">B ]3<"), 1);
  EXPECT_EQ(test::CountOf(svg.text, ">C ]2<"), 1);
  EXPECT_EQ(test::CountOf(svg.text, ">C [<"), 1);
  // The legend names every part; the title is escaped.
  for (char letter = 'A'; letter <= 'J'; ++letter) {
    EXPECT_NE(svg.text.find(std::string(">") + letter + " "), std::string::npos) << letter;
  }
  EXPECT_NE(svg.text.find("<title>Round &lt;&amp;&gt; &quot;1&quot;</title>"), std::string::npos);
}

TEST(Svg, TiesLengthenTheirNoteAndRestsLeaveGaps) {
  const Bytes yex = test::MakeYex(
      "T", 0,
      {{{49, 24}, {kCodeVolume, 12}, {kCodeTie, 24}, {kCodeRest, 48}, {kCodeTie, 24}, {51, 24}}});
  const std::string svg = YexToSvg(yex).text;
  ASSERT_EQ(test::CountOf(svg, "<rect class=\"note\""), 2);
  // 2400 pixels for the 144 ticks is above the largest scale: 3 pixels a tick.
  EXPECT_EQ(NoteAttribute(svg, 0, "x"), "56");
  EXPECT_EQ(NoteAttribute(svg, 0, "width"), "142");  // 48 ticks, less a 2-pixel gap
  EXPECT_EQ(NoteAttribute(svg, 1, "x"), std::to_string(56 + 120 * 3));
  EXPECT_EQ(NoteAttribute(svg, 1, "width"), "70");
  // A higher note stands higher.
  EXPECT_LT(std::stoi(NoteAttribute(svg, 1, "y")), std::stoi(NoteAttribute(svg, 0, "y")));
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
