#include "compile/compiler.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "mml/line_source.h"
#include "mml/observer.h"
#include "mml/timer_b_line.h"
#include "output/yex_format.h"
#include "test_support.h"

namespace mml2yex {
namespace {

using test::Compile;
using test::PartRecords;
using test::Records;

TEST(TimerB, LineTwoReadAsACNumberThenSixteenBitsThenTheLowByte) {
  // The fraction is dropped, then the low byte kept: 300 - 256 is 44, -129 + 256 is 127, and
  // -32767.9 becomes -32767, which is 0x8001 and leaves 1. Numbers outside 16 bits do not wrap:
  // 99999 would then leave 159, but 0 is expected.
  const std::pair<const char*, int> cases[] = {
      {"150", 150},    {"150.9", 150}, {"300", 44},  {"-1", 255},    {"256", 0},
      {"32", 32},      {"0", 0},       {"", 0},      {"abc", 0},     {"150 ; tempo", 150},
      {"150\r", 150},  {"  \t7", 7},   {"+5", 5},    {"-0.5", 0},    {"-129", 127},
      {"1e2", 100},    {"0x10", 16},   {".5e1", 5},  {"32767", 255}, {"-32768", 0},
      {"32768", 0},    {"99999", 0},   {"1e999", 0}, {"inf", 0},     {"nan", 0},
      {"-32767.9", 1}, {"t150", 0},
  };
  for (const auto& [line, byte] : cases) {
    EXPECT_EQ(TimerBFromLine(line), byte) << '"' << line << '"';
    // The same text goes through a whole compilation too, so the value must also reach its place
    // in the image.
    const test::Compiled c = Compile(std::string("T\n") + line + "\n");
    ASSERT_FALSE(c.error);
    EXPECT_EQ(c.bytes[kTimerBOffset], byte) << line;
  }
}

TEST(Compiler, EmptyScoreAndShortScores) {
  for (const char* score : {"", "Title", "Title\n", "Title\n150"}) {
    const test::Compiled c = Compile(score);
    ASSERT_FALSE(c.error) << score;
    const int n = std::string(score).find("Title") == 0 ? 5 : 0;
    EXPECT_EQ(c.bytes.size(), static_cast<std::size_t>(46 + n)) << score;
    // The first field holds 24 + n + 1: the title starts at byte 24 and one more byte follows it.
    EXPECT_EQ(ReadU16(c.bytes.data(), 0), 25 + n);
    for (int part = 0; part < kPartCount; ++part) EXPECT_TRUE(PartRecords(c.bytes, part).empty());
  }
}

TEST(Compiler, TitleKeepsItsCarriageReturn) {
  const test::Compiled c = Compile("Song\r\n100\r\nA c\r\n");
  ASSERT_FALSE(c.error);
  EXPECT_EQ(std::string(c.bytes.begin() + 24, c.bytes.begin() + 29), "Song\r");
  EXPECT_EQ(ReadU16(c.bytes.data(), 0), 24 + 5 + 1);
  EXPECT_EQ(c.bytes[kTimerBOffset], 100);
  EXPECT_EQ(PartRecords(c.bytes, 0), (Records{{49, 24}}));
}

TEST(Compiler, TitleEndsAtANulByte) {
  // The length 8 is given because a string built from the bare literal would end at the NUL. Only
  // "So" counts as title, hence 24 + 2 + 1.
  const test::Compiled c = Compile(std::string("So\0ng\n0\n", 8));
  ASSERT_FALSE(c.error);
  EXPECT_EQ(ReadU16(c.bytes.data(), 0), 24 + 2 + 1);
}

// `length` counts the "A " but no line feed, and must be at least 2, or the subtraction wraps
// around. Each 'r' writes one record, so a line of 2046 bytes gives 2044.
std::string Line(std::size_t length, char fill = 'r') {
  return "A " + std::string(length - 2, fill);
}

TEST(Compiler, LinesUpTo2046BytesAreTaken) {
  const test::Compiled ok = Compile(std::string(2046, 'T') + "\n" + std::string(2046, ' ') + "\n" +
                                    Line(2046) + "\n" + Line(2046));
  ASSERT_FALSE(ok.error);
  EXPECT_EQ(PartRecords(ok.bytes, 0).size(), 2u * 2044);

  struct Long {
    std::string score;
    int line;
    int length;
  };
  const Long cases[] = {
      {std::string(2047, 'T') + "\n0\n", 1, 2047},
      {"T\n" + std::string(2047, '1') + "\n", 2, 2047},
      {"T\n0\nA c\n" + Line(2047) + "\n", 4, 2047},
      {"T\n0\n" + Line(2047), 3, 2047},  // no final line feed
      {"T\n0\n" + std::string(5000, ';') + "\n", 3, 5000},
      {"T\n0\n" + Line(2046) + "\r\n", 3, 2047},  // the carriage return counts
  };
  for (const Long& c : cases) {
    const test::Compiled r = Compile(c.score);
    // This has to be an ASSERT, since the checks below dereference the error.
    ASSERT_TRUE(r.error) << c.line;
    EXPECT_FALSE(r.error->error_exit);
    EXPECT_EQ(r.error->diagnostic.line, c.line);
    EXPECT_EQ(r.error->diagnostic.column, 0);
    EXPECT_EQ(r.error->diagnostic.message,
              "line " + std::to_string(c.line) + " is " + std::to_string(c.length) +
                  " bytes long; a line holds at most 2046 bytes, comment lines too");
  }
}

TEST(Compiler, FileOfExactly65536BytesIsTheLargest) {
  // (65536 - 46) / 2 is 32745 records, which fill the file exactly; one more makes 65538 bytes.
  const int fits = (kMaxFileSize - 46) / 2;
  const test::Compiled ok = Compile(test::RestScore(fits));
  ASSERT_FALSE(ok.error);
  EXPECT_EQ(ok.bytes.size(), 65536u);
  // 65535 is the highest offset a 16-bit field can hold, which is what sets the limit on the file
  // size.
  EXPECT_EQ(ReadU16(ok.bytes.data(), kUserTimbreFieldOffset), 65535);

  const test::Compiled over = Compile(test::RestScore(fits + 1));
  ASSERT_TRUE(over.error);
  EXPECT_EQ(over.error->diagnostic.line, 0);
  EXPECT_EQ(over.error->diagnostic.message,
            "the YEX file would be 65538 bytes long, over the 65536 bytes its header can "
            "address (part J passes the limit)");
}

TEST(Compiler, OversizeReportsTheWholeSizeAndThePart) {
  // Every part gets 4000 records: the limit is passed in part I.
  const test::Compiled c =
      Compile("\n0\n" + std::string(2000, 'r') + "\n" + std::string(2000, 'r'));
  ASSERT_TRUE(c.error);
  // Ten parts of 4000 two-byte records are 80000 bytes, plus 46. Eight parts take 64000 and the
  // ninth, I, goes past 65536.
  EXPECT_NE(c.error->diagnostic.message.find("would be 80046 bytes"), std::string::npos);
  EXPECT_NE(c.error->diagnostic.message.find("part I"), std::string::npos);
}

// Writes down every step it is shown, as one line of text each.
class StepLog : public TranslationObserver {
 public:
  void TitleLine(std::string_view text, bool present) override {
    Log("title " + std::string(text) + (present ? "" : " (none)"));
  }
  void TimerBLine(std::string_view text) override { Log("timer " + std::string(text)); }
  // The text of the line is not logged, so equal logs show the same parts and line numbers in the
  // same order, not the same text.
  void LineRead(int part, int line, std::string_view) override {
    Log("read " + std::to_string(part) + ":" + std::to_string(line));
  }
  void Command(const CommandEvent& e) override {
    Log("command " + std::to_string(e.column) + " " + std::to_string(e.code));
  }
  void Skipped(int column, int, bool) override { Log("skipped " + std::to_string(column)); }
  void LineDone(bool first) override { Log(first ? "done first" : "done"); }
  void PartDone(int part) override { Log("part " + std::to_string(part)); }

  std::vector<std::string> steps;

 private:
  void Log(std::string step) { steps.push_back(std::move(step)); }
};

TEST(Compiler, EveryObserverSeesEveryStep) {
  // Two watchers of one compilation see what one sees alone, and the
  // image is the same; a null one among them is none.
  const std::string score = "Song\n120\nA c8 x d\nl16 [e]2\n; comment\nB *1 g\n";
  StepLog alone;
  test::CollectingReporter reporter;
  StringLineSource source(score);
  const test::Bytes bytes = CompileScore(source, "song.mml", reporter, {&alone});
  // Guards the comparisons below, which two empty logs would pass as well.
  ASSERT_GT(alone.steps.size(), 20u);
  StepLog first, second;
  StringLineSource again(score);
  // The null stands between the two logs, so `second` fills only if the observers after a null are
  // still called.
  EXPECT_EQ(CompileScore(again, "song.mml", reporter, {&first, nullptr, &second}), bytes);
  EXPECT_EQ(first.steps, alone.steps);
  EXPECT_EQ(second.steps, alone.steps);
  EXPECT_EQ(bytes, Compile(score).bytes);
}

}  // namespace
}  // namespace mml2yex
