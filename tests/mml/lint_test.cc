#include "mml/lint.h"

#include <gtest/gtest.h>

#include "driver/compiler.h"
#include "mml/hints.h"
#include "test_support.h"

namespace mml2yex {
namespace {

struct Seen {
  int line;
  int column;
  std::string kind;
  bool operator==(const Seen& o) const {
    return line == o.line && column == o.column && kind == o.kind;
  }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.line << ":" << s.column << " [" << s.kind << "]";
}

// The warnings of a lint of `score`, with their messages when asked.
std::vector<Seen> Lint(const std::string& score, std::vector<std::string>* messages = nullptr) {
  test::CollectingReporter reporter;
  Linter linter("song.mml", reporter);
  StringLineSource source(score);
  CompileScore(source, "song.mml", reporter, &linter);
  linter.Finish();
  std::vector<Seen> seen;
  for (const Diagnostic& d : reporter.diagnostics) {
    const std::size_t open = d.message.rfind(" [");
    seen.push_back({d.line, d.column, d.message.substr(open + 2, d.message.size() - open - 3)});
    if (messages) messages->push_back(d.message);
  }
  return seen;
}

struct LintCase {
  const char* mml;  // from line 3 on; line 2 is "120"
  std::vector<Seen> expected;
};

TEST(Lint, WarnsOncePerPlaceAboutEachTrap) {
  const LintCase cases[] = {
      {"ABCD t150", {{3, 2, "part-letters"}}},
      {"Acd", {{3, 2, "part-letters"}}},
      {" A cdef", {{3, 1, "indented-part"}}},
      {"\tB o4 l8 c", {{3, 1, "indented-part"}}},
      {"  A note about the bass", {}},  // prose, not a part line
      {"c ; bass line", {{3, 3, "semicolon"}}},
      {"c ;", {}},  // nothing compiled after it
      {"A c q d", {{3, 5, "skipped"}}},
      {"A c (2 d )", {{3, 5, "skipped"}, {3, 10, "skipped"}}},
      {"A c B d", {{3, 5, "skipped"}}},
      {"A c \xE3\x81\x82\xE3\x81\x84 d", {{3, 5, "skipped"}}},
      {"A c 4", {{3, 5, "skipped"}}},
      {"A c64 l48 c4..", {{3, 5, "leftover"}, {3, 9, "leftover"}, {3, 14, "leftover"}}},
      {"A o12 v123 c.", {{3, 5, "leftover"}, {3, 10, "leftover"}, {3, 13, "leftover"}}},
      {"A c4. l16. c32 c3d c%300 c+ d- o5 >< [c]2 @12 t120 v15 p3 !-5 L #3", {}},
      {"A c\r", {}},
      {"c*x", {{3, 3, "flag-digit"}}},  // compiled in all ten parts, told once
      // Where a form ends is what the length reader took: the "3" of c3 and
      // the dot the "l" stepped over are part of it.
      {"A c3 c32 l%14. c", {}},
      {"A c3.", {{3, 5, "leftover"}}},
      {"A l%14.2 c", {{3, 8, "leftover"}}},
      {"A;c d", {{3, 2, "semicolon"}}},  // the ';' right after the letter
  };
  for (const LintCase& c : cases) {
    EXPECT_EQ(Lint(std::string("T\n120\n") + c.mml + "\n"), c.expected) << c.mml;
  }
}

TEST(Lint, TimerBLineAndPartLengths) {
  EXPECT_EQ(Lint("T\nabc\n"), (std::vector<Seen>{{2, 1, "timer-b"}}));
  EXPECT_EQ(Lint("T\n"), (std::vector<Seen>{{2, 1, "timer-b"}}));
  EXPECT_TRUE(Lint("T\n  150 bpm\n").empty());

  std::vector<std::string> messages;
  // B is short of A; C matches A; D has no notes and is left alone.
  EXPECT_EQ(Lint("T\n120\nA c4 c4\nB c4\nC r2\nD o5\n", &messages),
            (std::vector<Seen>{{4, 3, "part-length"}}));
  EXPECT_EQ(messages[0],
            "part B is 24 ticks long as written, part A 48: 24 ticks shorter (loops not "
            "expanded) [part-length]");
}

TEST(Lint, TimerBTooFastToBeMeant) {
  const std::pair<const char*, std::vector<Seen>> cases[] = {
      {"T\n252\nc\n", {}},
      {"T\n253\nc\n", {{2, 1, "tempo"}}},
      {"T\n255\nc\n", {{2, 1, "tempo"}}},
      {"T\n509\nc\n", {{2, 1, "tempo"}}},  // the header keeps 509's low 8 bits: 253
      {"T\n  -3 \nc\n", {{2, 3, "tempo"}}},
      {"T\n200\nA c t254 d t252\n", {{3, 5, "tempo"}}},
      {"T\n200\nt255\nA c\n", {{3, 1, "tempo"}}},  // compiled in all ten parts, told once
  };
  for (const auto& [score, expected] : cases) EXPECT_EQ(Lint(score), expected) << score;

  std::vector<std::string> m;
  Lint("T\n509\nA t254\n", &m);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0],
            "Timer B 253 (line 2 reads 509; the header keeps its low 8 bits) makes a tick of "
            "0.87 ms: the song plays very fast; 200 is a common value [tempo]");
  EXPECT_EQ(m[1],
            "Timer B 254 makes a tick of 0.58 ms: the song plays very fast; 200 is a common value "
            "[tempo]");
}

TEST(Lint, MessagesSayWhatHappened) {
  std::vector<std::string> m;
  Lint("T\n120\nABC c\nA c. l48 ^8\n c d\n", &m);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0],
            "only part A gets this line; B, C get nothing: a line belongs to the one part its "
            "first letter names [part-letters]");
  EXPECT_EQ(m[1],
            "'.' after 'c' is skipped: 'c' is 24 ticks; a dot follows a length, as in 'c4.' "
            "[leftover]");
  EXPECT_EQ(m[2],
            "'l48' is not one length form: it sets the default length to 12 ticks [leftover]");
  EXPECT_EQ(m[3],
            "'^8' selects no command and is skipped; a tie is '&' and a length, as in 'c4&8' "
            "[skipped]");
}

TEST(Lint, ExampleScoreIsClean) {
  EXPECT_TRUE(Lint(test::ReadFile(test::SourceDir() + "/examples/song.mml")).empty());
}

TEST(Hints, LikelyCausesOfAStop) {
  struct HintCase {
    const char* line;
    int column;
    const char* hint;  // the start of the note, "" for none
  };
  const HintCase cases[] = {
      {"#title My song", 2, "lines that begin with ';' or a blank are comments"},
      {"A #x", 4, ""},  // not a header line
      {"A @piano", 4, "a timbre is '@' and its number"},
      {"A @ 3", 4, "a timbre is '@' and its number"},
      {"A @", 4, ""},
      {"c d ; tempo", 8, "text after ';' on a compiled line is compiled"},
      {"c d ; vp", 8, "text after ';' on a compiled line is compiled"},
      {"A t x", 4, ""},
      {"A tx", 4, ""},  // no ';' before it
  };
  for (const HintCase& c : cases) {
    const std::vector<std::string> notes = HintsForStop(c.line, c.column);
    if (*c.hint == '\0') {
      EXPECT_TRUE(notes.empty()) << c.line;
    } else {
      ASSERT_EQ(notes.size(), 1u) << c.line;
      EXPECT_EQ(notes[0].rfind(c.hint, 0), 0u) << notes[0];
    }
  }
  // The note reaches the diagnostic of the stop.
  const test::Compiled c = test::Compile("T\n0\n#title\n");
  ASSERT_TRUE(c.error);
  ASSERT_EQ(c.error->diagnostic.notes.size(), 1u);
}

}  // namespace
}  // namespace mml2yex
