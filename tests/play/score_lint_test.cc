// The lint of a whole score: every error in one run, and the parts' lengths
// and loops as the song plays them, in agreement with yexdump's summary.
#include "play/score_lint.h"

#include <gtest/gtest.h>

#include "compile/compiler.h"
#include "dump/listing.h"
#include "test_support.h"

namespace mml2yex {
namespace {

struct Place {
  int line;
  int column;
  bool operator==(const Place& o) const { return line == o.line && column == o.column; }
};

std::ostream& operator<<(std::ostream& os, const Place& p) {
  return os << p.line << ":" << p.column;
}

// The places of the diagnostics of `severity` that a lint of `score` gives,
// and their messages when asked.
std::vector<Place> Told(const play::LintedScore& linted, Severity severity,
                        std::vector<std::string>* messages = nullptr,
                        WarningKind kind = WarningKind::kNone) {
  std::vector<Place> places;
  for (const Diagnostic& d : linted.diagnostics) {
    if (d.severity != severity || (kind != WarningKind::kNone && d.kind != kind)) continue;
    places.push_back({d.line, d.column});
    if (messages) messages->push_back(d.message);
  }
  return places;
}

std::vector<Place> Errors(const std::string& score, std::vector<std::string>* messages = nullptr) {
  return Told(play::LintScoreText(score, "song.mml"), Severity::kError, messages);
}

// A song ported from another dialect, with the slips that each used to take
// a round of its own.
const std::string kPorted =
    "Ode to Joy\n"
    "200\n"
    "#composer Beethoven\n"
    "A @piano v12 o4 l4\n"
    "A e e f g g f e d c c d e e4. d8 d2\n"
    "B @ 3 o3 l2\n"
    "B c# g f# g\n"
    "A p\n";

TEST(ScoreLint, EveryErrorInOneRun) {
  std::vector<std::string> messages;
  // Part by part, as the compiler meets them: the shared line and part A's
  // lines first, the first of them the error a plain compilation stops at.
  EXPECT_EQ(Errors(kPorted, &messages),
            (std::vector<Place>{{3, 2}, {4, 4}, {8, 4}, {6, 4}, {7, 5}, {7, 10}}));
  test::Compiled plain = test::Compile(kPorted);
  ASSERT_TRUE(plain.error);
  const play::LintedScore linted = play::LintScoreText(kPorted, "song.mml");
  EXPECT_EQ(FormatDiagnostic(linted.diagnostics.front()),
            FormatDiagnostic(plain.error->diagnostic));
  EXPECT_EQ(messages[3], "'@' needs a timbre number of 1 to 3 digits, found a blank");
  EXPECT_EQ(linted.outcome.errors, 6);
  EXPECT_FALSE(linted.outcome.yex);
  // Standard output is the plain compilation's, which stops at its first error.
  EXPECT_EQ(linted.output, std::vector<std::string>{"error"});
}

TEST(ScoreLint, EachErrorOnceAndTheLineGoesOn) {
  const std::pair<const char*, std::vector<Place>> cases[] = {
      // A word given in place of the number is the command's: one error;
      // and a header line is one error, whatever words follow.
      {"A #title v12 c\n", {{3, 4}}},
      {"#title Tempo 120, Beethoven\n", {{3, 2}}},
      {"A @piano@bass c\n", {{3, 4}, {3, 10}}},
      // Notes and commands go on right after it.
      {"A c#d#e\n", {{3, 5}, {3, 7}}},
      {"A v+2 p px t\n", {{3, 4}, {3, 8}, {3, 10}, {3, 13}}},
      {"A c% c%x l% l4%\n", {{3, 5}, {3, 8}, {3, 12}, {3, 15}}},
      // A line of every part stops the same way in each pass: told once.
      {"c t\n", {{3, 4}}},
      {"A !-x !\nB !+\n", {{3, 5}, {3, 8}, {4, 4}}},
  };
  for (const auto& [lines, expected] : cases) {
    EXPECT_EQ(Errors(std::string("T\n200\n") + lines), expected) << lines;
  }
}

TEST(ScoreLint, LinesTooLongAreOneErrorEach) {
  const std::string too_long(3000, 'r');
  const std::string score = "T\n200\nA c\n" + too_long + "\nA t\n;" + too_long + "\nA d\n";
  std::vector<std::string> messages;
  EXPECT_EQ(Errors(score, &messages), (std::vector<Place>{{4, 0}, {5, 4}, {6, 0}}));
  EXPECT_EQ(messages[0],
            "line 4 is 3000 bytes long; a line holds at most 2046 bytes, comment lines too");
  // A line longer than a file's buffer may never end: it stops the lint,
  // after what came before it.
  test::TempDir dir;
  test::WriteFile(dir / "song.mml", "T\n200\nA t\n" + std::string(70000, 'r') + "\nA v\n");
  std::unique_ptr<FileLineSource> source = FileLineSource::Open(dir / "song.mml");
  ASSERT_TRUE(source);
  test::CollectingReporter reporter;
  const play::LintOutcome outcome = play::LintScore(*source, "song.mml", reporter);
  EXPECT_EQ(outcome.errors, 2);
  ASSERT_EQ(reporter.diagnostics.size(), 2u);
  EXPECT_EQ(reporter.diagnostics[1].message,
            "line 4 is at least 65536 bytes long; a line holds at most 2046 bytes, comment lines "
            "too");
}

TEST(ScoreLint, TwentyErrorsToldAndTheRestCounted) {
  std::string score = "T\n200\n";
  for (int i = 0; i < 25; ++i) score += "A c v\n";
  test::CollectingReporter reporter;
  StringLineSource source(score);
  const play::LintOutcome outcome = play::LintScore(source, "song.mml", reporter);
  EXPECT_EQ(outcome.errors, 25);
  EXPECT_EQ(reporter.diagnostics.size(), 20u);
  EXPECT_EQ(reporter.err_text, "song.mml: and 5 more errors\n");
  // The stop was on a missing number, whose "error" is the command's to print.
  EXPECT_TRUE(outcome.error_exit);
  EXPECT_TRUE(reporter.out.empty());
}

TEST(ScoreLint, AFileTooLargeIsAnErrorAfterTheOthers) {
  const std::string score = test::RestScore(32746) + "A t\n";
  std::vector<std::string> messages;
  EXPECT_EQ(Errors(score, &messages).size(), 2u);
  EXPECT_EQ(messages[1].rfind("the YEX file would be 65538 bytes long", 0), 0u) << messages[1];
}

// The parts named in the [part-length] warnings, with the difference each
// gives, and those that the summary marks: the two must be the same.
void ExpectLintAgreesWithSummary(const std::string& score) {
  SCOPED_TRACE(score);
  const play::LintedScore linted = play::LintScoreText(score, "song.mml");
  ASSERT_TRUE(linted.outcome.yex);
  const YexImage image = test::ImageOf(*linted.outcome.yex);
  const play::PlayOptions options;
  const SongSummary summary = SummarizeSong(image, play::PlanSong(image, options), options);
  std::vector<std::string> warned;
  for (const Diagnostic& d : linted.diagnostics) {
    if (d.kind == WarningKind::kPartLength) warned.push_back(d.message.substr(0, 6));
  }
  std::vector<std::string> marked;
  for (int part = 0; part < kPartCount; ++part) {
    if (summary.parts[part].differs_by != 0) {
      marked.push_back(std::string("part ") + PartLetter(part));
      const std::int64_t diff = summary.parts[part].differs_by;
      const std::string said =
          std::to_string(diff < 0 ? -diff : diff) + (diff < 0 ? " ticks shorter" : " ticks longer");
      bool found = false;
      for (const Diagnostic& d : linted.diagnostics) {
        found = found || (d.kind == WarningKind::kPartLength &&
                          d.message.rfind(marked.back() + " ", 0) == 0 &&
                          d.message.find(said) != std::string::npos);
      }
      EXPECT_TRUE(found) << marked.back() << " " << said;
    }
  }
  EXPECT_EQ(warned, marked);
}

TEST(ScoreLint, PartLengthsAsPlayedAsTheSummaryHasThem) {
  const std::string head = "T\n200\n";
  const std::string cases[] = {
      // A loop as long as the other part's notes: no warning, where counting
      // the loop once found one.
      head + "A [c d e f]4\nB c1 c1 c1 c1\n",
      // The same as written, 384 ticks apart as played.
      head + "A [c1 c1]3\nB c1 c1\n",
      // Song loops, endless loops, a ']' with no '[', a loop that takes no time.
      head + "A c1 L [c d e f]2\nB c1 L c1 c2\nC r1 ]0 c1\n",
      head + "A [c d]0\nB L c d e\nC c2 ]2 c2\nD [v12]3 c1\n",
      // A silent part A, as a tempo track: B is the one compared with.
      head + "A t200 r1\nB c1 c1\nC c1\n",
  };
  for (const std::string& score : cases) ExpectLintAgreesWithSummary(score);

  std::vector<std::string> messages;
  Told(play::LintScoreText(head + "A [c1 c1]3\nB c1 c1\n", "song.mml"), Severity::kWarning,
       &messages, WarningKind::kPartLength);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "part B is 192 ticks long as played once through, part A 576: 384 ticks shorter "
            "(loops expanded, as yexdump --summary counts)");
}

TEST(ScoreLint, LoopsOfDifferentLengths) {
  const std::string score =
      "T\n200\n"
      "A c1 L c4 d4 e4 f4\n"
      "B c1 L c4 d4 e4 f4 g%4\n"
      "C [c4 d4 e4 f4]0\n"
      "D c1\n";
  const play::LintedScore linted = play::LintScoreText(score, "song.mml");
  std::vector<std::string> messages;
  // B's at its 'L'; C's loop is A's length, and D does not loop.
  EXPECT_EQ(Told(linted, Severity::kWarning, &messages, WarningKind::kLoopLength),
            (std::vector<Place>{{4, 6}}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "part B's loop is 100 ticks, part A's 96: they drift apart by 4 ticks each time "
            "round, and meet again only after 24 loops");
  // The endless loop of a part is its ']' of no count.
  const play::LintedScore endless =
      play::LintScoreText("T\n200\nA [c4 d4]0\nB r2 [c4 d4 e4]0\n", "song.mml");
  EXPECT_EQ(Told(endless, Severity::kWarning, nullptr, WarningKind::kLoopLength),
            (std::vector<Place>{{4, 15}}));
}

}  // namespace
}  // namespace mml2yex
