#include "mml/lint.h"

#include <gtest/gtest.h>

#include "compile/compiler.h"
#include "mml/hints.h"
#include "play/score_lint.h"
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

// The scores below are fragments: whether one plays anything is checked on
// its own, so that warning is off unless a test asks for it.
LintOptions Fragments() {
  LintOptions options;
  options.disabled = {WarningKind::kSilent};
  return options;
}

// The warnings of a lint of `score`, with their messages and kinds
// ("... [semicolon]") when asked.
std::vector<Seen> Lint(const std::string& score, std::vector<std::string>* messages = nullptr,
                       const LintOptions& options = Fragments()) {
  const play::LintedScore linted = play::LintScoreText(score, "song.mml", options);
  std::vector<Seen> seen;
  for (const Diagnostic& d : linted.diagnostics) {
    const std::string kind(KindName(d.kind));
    seen.push_back({d.line, d.column, kind});
    if (messages) messages->push_back(d.message + " [" + kind + "]");
  }
  return seen;
}

struct LintCase {
  const char* mml;  // from line 3 on; line 2 is "200"
  std::vector<Seen> expected;
};

// A score, the warnings it gives, and the first one's message.
struct MessageCase {
  std::string score;
  std::vector<Seen> expected;
  const char* message;  // without its kind; "" to leave it unchecked
};

void ExpectWarnings(const std::vector<MessageCase>& cases) {
  for (const MessageCase& c : cases) {
    std::vector<std::string> messages;
    EXPECT_EQ(Lint(c.score, &messages), c.expected) << c.score;
    if (*c.message && !messages.empty()) {
      EXPECT_EQ(messages[0].substr(0, messages[0].rfind(" [")), c.message);
    }
  }
}

TEST(Lint, WarnsOncePerPlaceAboutEachTrap) {
  const LintCase cases[] = {
      {"ABCD t200", {{3, 2, "part-letters"}}},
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
      {"A c4. l16. c32 c3d c%200 c+ d- o5 >< [c]2 @12 t200 v15 p3 !-5 L #3", {}},
      {"c*x", {{3, 3, "flag-digit"}}},  // compiled in all ten parts, told once
      // Where a form ends is what the length reader took: the "3" of c3 and
      // the dot the "l" stepped over are part of it.
      {"A c3 c32 l%14. c", {}},
      {"A c3.", {{3, 5, "leftover"}}},
      {"A l%14.2 c", {{3, 8, "leftover"}}},
      {"A;c d", {{3, 2, "semicolon"}}},  // the ';' right after the letter
  };
  for (const LintCase& c : cases) {
    EXPECT_EQ(Lint(std::string("T\n200\n") + c.mml + "\n"), c.expected) << c.mml;
  }
}

TEST(Lint, TimerBLineAndPartLengths) {
  EXPECT_EQ(Lint("T\nabc\n"), (std::vector<Seen>{{2, 1, "timer-b"}}));
  EXPECT_EQ(Lint("T\n"), (std::vector<Seen>{{2, 1, "timer-b"}}));
  EXPECT_EQ(Lint("T\n  200 bpm\n"), std::vector<Seen>{});

  std::vector<std::string> messages;
  // B is short of A; C matches A; D has no notes and is left alone.
  EXPECT_EQ(Lint("T\n200\nA c4 c4\nB c4\nC r2\nD o5\n", &messages),
            (std::vector<Seen>{{4, 3, "part-length"}}));
  EXPECT_EQ(messages[0],
            "part B is 24 ticks long as played once through, part A 48: 24 ticks shorter (loops "
            "expanded, as yexdump --summary counts) [part-length]");
}

TEST(Lint, TimerBTooFastToBeMeant) {
  const std::pair<const char*, std::vector<Seen>> cases[] = {
      {"T\n252\nc\n", {{2, 1, "tempo"}}},  // not too fast to be meant: far from 252 bpm
      {"T\n253\nc\n", {{2, 1, "tempo"}}},
      {"T\n255\nc\n", {{2, 1, "tempo"}}},
      {"T\n509\nc\n", {{2, 1, "tempo"}}},  // the header keeps 509's low 8 bits: 253
      {"T\n  -3 \nc\n", {{2, 3, "tempo"}}},
      {"T\n200\nA c t254 d t252\n", {{3, 5, "tempo"}, {3, 12, "tempo"}}},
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
  m.clear();
  Lint("T\n252\nc\n", &m);
  EXPECT_EQ(m[0],
            "line 2's 252 is Timer B 252, which plays at 2166.67 bpm; for 252 bpm write 222 on "
            "line 2 (254.90 bpm) [tempo]");
}

TEST(Lint, TimerBWrittenAsBeatsPerMinute) {
  ExpectWarnings({
      {"T\n200\nA t120 c\n",
       {{3, 3, "tempo"}},
       "'t120' is Timer B 120, which plays at 63.73 bpm; for 120 bpm write 't184' (120.37 bpm)"},
      {"T\n150\nA c\n",
       {{2, 1, "tempo"}},
       "line 2's 150 is Timer B 150, which plays at 81.76 bpm; for 150 bpm write 198 on line 2 "
       "(149.43 bpm)"},
      {"T\n 95.0 ; slow\nA c\n",
       {{2, 2, "tempo"}},
       "line 2's 95.0 is Timer B 95, which plays at 53.83 bpm; for 95 bpm write 165 on line 2 "
       "(95.24 bpm)"},
      {"T\n200\nA t300 c\n",
       {{3, 3, "tempo"}, {3, 3, "range"}},
       "'t300' is Timer B 44 (the low 8 bits of 300), which plays at 40.88 bpm; for 300 bpm "
       "write 't227' (298.85 bpm)"},
      // Near its own number, or out of the range of tempi written so.
      {"T\n200\nA t200 t220 t40 t39 t301 c\n", {{3, 21, "range"}}, ""},
      // The values of the tempo table for 50 to 125 bpm play far slower than
      // their own numbers: only a round number reads as a tempo.
      {"T\n 96.5\nA t184 t112 t160 t140 c\n", {}, ""},
      {"T\n30\nA c\n", {}, ""},
  });
}

TEST(Lint, TiesThatStrikeTheirNoteAgain) {
  const std::string head = "T\n200\n";
  ExpectWarnings({
      {head + "A c4&c4\n",
       {{3, 5, "tie"}},
       "'&' takes a length of its own: 'c4&c4' holds c 24 ticks more (the default length), then "
       "strikes c again; for one note write 'c4&4' or 'c2'"},
      {head + "A l8 c+8&c+4.\n",
       {{3, 9, "tie"}},
       "'&' takes a length of its own: 'c+8&c+4.' holds c+ 12 ticks more (the default length), "
       "then strikes c+ again; for one note write 'c+8&4.' or 'c+2'"},
      {head + "A c4&c\n",
       {{3, 5, "tie"}},
       "'&' takes a length of its own: 'c4&c' holds c 24 ticks more (the default length), then "
       "strikes c again; for one note write 'c4&' or 'c2'"},
      {head + "A c4&d4\n",
       {{3, 5, "tie"}},
       "'&' takes a length of its own: 'c4&d4' holds c 24 ticks more (the default length), then "
       "strikes d; a tie holds the note before it for the length after the '&', as in 'c4&4'"},
      // A tie with its length, or apart from the note after it, or after a rest.
      {head + "A c4&4 c4&4c4 c4& c4 r4&c4 c4 &c4\n", {}, ""},
  });
}

TEST(Lint, MessagesSayWhatHappened) {
  std::vector<std::string> m;
  Lint("T\n200\nABC c\nA c. l48 ^8\n c d\n", &m);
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

TEST(Lint, TrapsAMusicianMeets) {
  const std::string head = "T\n200\n";
  ExpectWarnings({
      // The octave and length one part leaves to the next.
      {head + "A o4 l4 c d e f o6 l16 c d\nB cdef\n",
       {{4, 3, "part-state"}, {4, 6, "part-length"}},
       "part B starts in o6 l16, left by part A: begin it with `o4 l4`"},
      {head + "A o6 c\nB o4 c\nC l8 c4\n", {}, ""},  // each sets its own, or plays the start
      {head + "A o6 l8 c\nB o4 c8 d\n",
       {{4, 9, "part-state"}, {4, 9, "part-length"}},
       "part B starts in l8, left by part A: begin it with `l4`"},
      {head + "A o5 c\nB\nC c\n",
       {{5, 3, "part-state"}},
       "part C starts in o5, left by part A: begin it with `o4`"},
      // '#' written for a sharp.
      {head + "A c#4 d\n",
       {{3, 4, "sharp"}},
       "'#' right after 'c' is no sharp: it is the driver command that wrote '#4' here; a sharp "
       "is '+', as in 'c+'"},
      // Values the file cannot hold.
      {head + "A [c]300 c%300 t300 @300 #300\n",
       {{3, 5, "range"},
        {3, 10, "range"},
        {3, 16, "tempo"},  // t300 is Timer B 44: far from 300 bpm
        {3, 16, "range"},
        {3, 21, "range"},
        {3, 26, "range"}},
       "']300' is more than the file holds: the number is taken modulo 256, and the file gets "
       "']44'"},
      {head + "A v16 p4 o8 c l%300 c\n",
       {{3, 3, "range"}, {3, 7, "range"}, {3, 10, "range"}, {3, 15, "range"}},
       "'v16' is more than the file holds: the value is cut to its limit, and the file gets "
       "'v15'"},
      {head + "A [c]255 c%255 v15 p3 o7 c\n", {}, ""},
      // Loops that do not match.
      {head + "A [c d\n",
       {{3, 3, "loop"}},
       "this '[' is never closed in part A: the driver plays it once; close it with ']' and a "
       "count"},
      {head + "A c ]2 d\n",
       {{3, 5, "loop"}},
       "this ']' has no '[' before it in part A: the driver repeats from the start of the part; "
       "open the loop with '['"},
      {head + "A [c]\n",
       {{3, 5, "loop"}},
       "']' without a count writes ']0', which repeats for ever; give the count, as in ']2'"},
      {head + "A [v12 @3]2 c\n",
       {{3, 3, "loop"}},
       "the loop that begins here holds no note, rest or tie: it takes no time"},
      {head + "A [[c]2 d]3\n", {}, ""},
      {head + "[c d\n",
       {{3, 1, "loop"}},  // shared: told once, for every part
       "this '[' is never closed: the driver plays it once; close it with ']' and a count"},
      // Bytes from other editors.
      {"T\r\n200\r\nA c\r\n",
       {{1, 2, "line-ends"}},
       "this line ends in a carriage return (CR LF line ends, from a Windows editor): the CR is "
       "kept, in the title and at the end of every line that has one; save the score with LF "
       "line ends"},
      {"\xEF\xBB\xBFT\n200\nA c\n",
       {{1, 1, "encoding"}},
       "the score begins with a UTF-8 byte order mark, which becomes the first 3 bytes of the "
       "title; save it without the mark"},
      {std::string("\xFF\xFET\0\n\0"
                   "1\0"
                   "5\0"
                   "0\0\n\0A\0 \0c\0\n\0",
                   20),
       {{1, 1, "encoding"}},
       "the score looks like UTF-16 text: every other byte is a NUL, which ends its line, so "
       "nothing of it is compiled; save it as UTF-8 or ASCII"},
      {head + std::string("A c\0d e\n", 8),
       {{3, 4, "encoding"}},
       "a NUL byte ends this line: the 3 bytes after it are not compiled"},
      // An indented part line, with or without a comment after it.
      {head + " A o5 c e g ; hello\nA c\n", {{3, 1, "indented-part"}}, ""},
      {head + " A C192 t199l4@100v15q3\nA c\n", {{3, 1, "indented-part"}}, ""},
      {head + "  A note about the bass ; really\nA c\n", {}, ""},
      // A skipped word whose letters compile.
      {head + "A I0 C2 R0:ff\n", {{3, 3, "skipped"}, {3, 6, "skipped"}, {3, 9, "skipped"}}, ""},
      {head + "A {c/e/g} c\n",
       {{3, 3, "skipped"}},
       "'{' selects no command and is skipped; the rest of '{c/e/g}' is compiled: it gave 'c', "
       "'e', 'g'"},
  });
  std::vector<std::string> m;
  Lint(head + "A I0 C2 R0:ff\n", &m);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[2],
            "'R0:' selects no command and is skipped; the rest of 'R0:ff' is compiled: it gave "
            "'f', 'f' [skipped]");
}

TEST(Lint, ScoresThatPlayNothing) {
  const LintOptions all;
  std::vector<std::string> m;
  EXPECT_EQ(Lint("", &m, all), (std::vector<Seen>{{0, 0, "empty"}}));
  EXPECT_EQ(m[0],
            "the score is empty: the YEX file gets an empty title, Timer B 0 and ten empty parts "
            "[empty]");
  m.clear();
  EXPECT_EQ(Lint("T\n200\nA v12 o5 r4\n", &m, all), (std::vector<Seen>{{0, 0, "silent"}}));
  EXPECT_EQ(m[0], "no part has a note: the song plays nothing [silent]");
  EXPECT_TRUE(Lint("T\n200\nJ c\n", nullptr, all).empty());
}

TEST(Lint, KindsTurnedOffAndTheLimitOfEachKind) {
  // 25 skipped words and 2 loops without a count.
  std::string score = "T\n200\nA [c] [d]";
  for (int i = 0; i < 25; ++i) score += " q";
  score += "\n";
  test::CollectingReporter reporter;
  StringLineSource source(score);
  const play::LintOutcome outcome = play::LintScore(source, "song.mml", reporter);
  EXPECT_EQ(reporter.diagnostics.size(), 22u);  // 20 skipped, 2 loop
  EXPECT_EQ(outcome.warnings, 27);
  EXPECT_EQ(reporter.err_text, "song.mml: and 5 more [skipped]\n");

  LintOptions quiet;
  quiet.disabled = {WarningKind::kSkipped, WarningKind::kSilent};
  EXPECT_EQ(Lint(score, nullptr, quiet), (std::vector<Seen>{{3, 5, "loop"}, {3, 9, "loop"}}));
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
      {"A f# g", 5,
       "'#' right after 'f' is no sharp but a driver command, which needs a number; "
       "a sharp is '+', as in 'f+'"},
      {"c#d", 3, "'#' right after 'c' is no sharp"},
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
