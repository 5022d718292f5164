// What each command compiles to: tables of score text and the records part A
// gets, in octave 4 with the default length of 24 ticks unless the text says
// otherwise.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mml/translator.h"
#include "output/yex_format.h"
#include "test_support.h"

namespace mml2yex {
namespace {

using test::Compile;
using test::PartRecords;
using test::Records;
using test::RecordsOf;

constexpr int kPartJ = 9;  // the last part

struct Case {
  const char* mml;  // for part A
  Records records;
};

void ExpectRecords(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(RecordsOf(std::string("A ") + c.mml), c.records) << "A " << c.mml;
  }
}

TEST(Notes, LettersAccidentalsAndOctaves) {
  ExpectRecords({
      {"c", {{49, 24}}},
      {"a", {{58, 24}}},
      {"cdefgab", {{49, 24}, {51, 24}, {53, 24}, {54, 24}, {56, 24}, {58, 24}, {60, 24}}},
      {"o0 c- d- c+", {{1, 24}, {3, 24}, {2, 24}}},  // in octave 0 a "-" changes nothing
      {"o1 c-", {{12, 24}}},
      {"o7 b+", {{97, 24}}},
      {"c#4", {{49, 24}, {0xFD, 4}}},  // "#" is no accidental but a command
      {"c--4", {{48, 24}}},            // a second accidental is skipped, and the 4 with it
      {"c+-", {{50, 24}}},
  });
}

// A length form after a note ("c<form>d") and after "l" ("l<form> c r"): the
// ticks each gives, or nullopt where the form is not checked there.
struct LengthForm {
  const char* form;
  std::optional<int> after_note;
  std::optional<int> after_l;
};

constexpr std::nullopt_t kUnchecked = std::nullopt;

const LengthForm kLengthForms[] = {
    {"1", 96, 96},
    {"1.", 144, 144},
    {"12", 8, 8},
    {"16", 6, 6},
    {"16.", 9, 9},
    {"2", 48, 48},
    {"2.", 72, 72},
    {"32", 3, 3},
    {"4", 24, 24},
    {"4.", 36, 36},
    {"6", 16, 16},
    {"8", 12, 12},
    {"8.", 18, 18},
    {"%48", 48, kUnchecked},
    {"%007", 7, kUnchecked},
    {"%120", kUnchecked, 120},
    {"%1234", kUnchecked, 123},
    {"%300", 44, 44},
    {"1.2", 8, 8},
    {"1.6", 6, 6},
    {"1.6.", 9, 9},
    {"126", 6, 6},
    {"126.", 9, 9},
    {"1.26", 6, kUnchecked},
    {"1.26.", 9, kUnchecked},
    {"12.", 8, kUnchecked},
    // After "l", later tests win over earlier ones on the character a peek
    // left under test.
    {"48", 24, 12},
    {"41", kUnchecked, 96},
    {"42", kUnchecked, 48},
    {"46", kUnchecked, 16},
    {"26", kUnchecked, 16},
    {"24", 48, 48},
    {"84", kUnchecked, 12},
    {"64", 16, 16},
    {"4.%", kUnchecked, 36},
    // "l3" is 32 ticks; a "3" that an earlier test peeked at changes nothing.
    {"3", 32, 32},
    {"43", kUnchecked, 24},
    {"13", kUnchecked, 96},
    {"23", kUnchecked, 48},
    {"33", kUnchecked, 32},
    {"", 24, 24},
    {"x", kUnchecked, 24},
};

TEST(Notes, EveryLengthForm) {
  for (const LengthForm& f : kLengthForms) {
    if (!f.after_note) continue;
    // Whatever the suffix leaves over is skipped, and the next note is compiled.
    const std::string mml = std::string("c") + f.form + "d";
    EXPECT_EQ(RecordsOf("A " + mml), (Records{{49, *f.after_note}, {51, 24}})) << mml;
  }
}

TEST(Notes, RestTieAndLengthsBackToTheDefault) {
  ExpectRecords({
      {"r", {{0x80, 24}}},
      {"r%7", {{0x80, 7}}},
      {"&8", {{0xF9, 12}}},
      {"c8 c", {{49, 12}, {49, 24}}},
      {"c%5r", {{49, 5}, {0x80, 24}}},
      {"c%1234", {{49, 123}}},
  });
}

TEST(Length, EveryForm) {
  for (const LengthForm& f : kLengthForms) {
    if (!f.after_l) continue;
    const std::string mml = std::string("l") + f.form + " c r";
    EXPECT_EQ(RecordsOf("A " + mml), (Records{{49, *f.after_l}, {0x80, *f.after_l}})) << mml;
  }
}

TEST(Length, CommandRightAfterLIsCompiled) {
  ExpectRecords({
      {"lc", {{49, 24}}},
      {"l8c", {{49, 12}}},
      {"l16.c", {{49, 9}}},
  });
}

TEST(Octave, CommandsAndLimits) {
  ExpectRecords({
      {"o8 c", {{85, 24}}},
      {"o9 c", {{85, 24}}},
      {"ox c", {{1, 24}}},
      {"oc d", {{3, 24}}},  // the "c" is taken as the octave
      {"o12 c", {{13, 24}}},
      {"o7 > c", {{85, 24}}},
      {"o0 < c", {{1, 24}}},
      {"> c < < c", {{61, 24}, {37, 24}}},
  });
  EXPECT_EQ(RecordsOf("A o\nA c"), (Records{{1, 24}}));  // "o" ending a line is octave 0
}

TEST(Control, EveryCommand) {
  ExpectRecords({
      {"[", {{0xFB, 0}}},
      {"L", {{0xF4, 0}}},
      {"]c", {{0xFA, 0}, {49, 24}}},
      {"]3", {{0xFA, 3}}},
      {"]300", {{0xFA, 0x2C}}},
      {"]1234", {{0xFA, 0x7B}}},
      {"*0 *1 *7", {{0xF5, 0}, {0xF5, 1}, {0xF5, 1}}},
      {"V0 V1 V9", {{0xF3, 0}, {0xF3, 1}, {0xF3, 1}}},
      {"@5 @300 @255 @0", {{0xFF, 5}, {0xFF, 0x2C}, {0xFF, 0xFF}, {0xFF, 0}}},
      {"#5 #0 #12a", {{0xFD, 5}, {0xFD, 0}, {0xFD, 12}, {58, 24}}},
      {"#1234", {{0xFD, 0x7B}}},
      {"p0 p1 p2 p3 p7", {{0xF8, 0}, {0xF8, 0x40}, {0xF8, 0x80}, {0xF8, 0xC0}, {0xF8, 0xC0}}},
      {"p12", {{0xF8, 0x40}}},
      {"t120 t300", {{0xFC, 0x78}, {0xFC, 0x2C}}},
      {"v0 v2 v12 v15 v16 v99",
       {{0xF7, 0x24}, {0xF7, 0x20}, {0xF7, 0x0C}, {0xF7, 6}, {0xF7, 6}, {0xF7, 6}}},
      {"v123", {{0xF7, 0x0C}}},
      {"!5 !-12 !123", {{0xF6, 5}, {0xF2, 12}, {0xF6, 12}}},
      {"V1 v1", {{0xF3, 1}, {0xF7, 0x22}}},
  });
}

TEST(Control, VolumeTableIs36MinusTwiceTheVolume) {
  // The parameter byte of v0 to v15.
  const int expected[] = {0x24, 0x22, 0x20, 0x1E, 0x1C, 0x1A, 0x18, 0x16,
                          0x14, 0x12, 0x10, 0x0E, 0x0C, 0x0A, 0x08, 0x06};
  for (int v = 0; v <= 15; ++v) {
    EXPECT_EQ(RecordsOf("A v" + std::to_string(v)), (Records{{0xF7, expected[v]}})) << v;
  }
}

// "*" and "V" with a non-digit print "error" in every pass that compiles
// them, warn once per place, take the character and go on.
TEST(Control, FlagWithoutDigitPrintsErrorAndGoesOn) {
  test::Compiled one = Compile("T\n0\nA *xc V\n");
  ASSERT_FALSE(one.error);
  EXPECT_EQ(PartRecords(one.bytes, 0), (Records{{0xF5, 0}, {49, 24}, {0xF3, 0}}));
  EXPECT_EQ(one.reporter.out, (std::vector<std::string>{"error", "error"}));
  ASSERT_EQ(one.reporter.diagnostics.size(), 2u);
  EXPECT_EQ(one.reporter.diagnostics[0].severity, Severity::kWarning);
  EXPECT_EQ(one.reporter.diagnostics[0].line, 3);
  EXPECT_EQ(one.reporter.diagnostics[0].column, 4);
  EXPECT_EQ(one.reporter.diagnostics[0].message,
            "'*' needs a digit, found 'x'; it is written as *0");
  EXPECT_EQ(one.reporter.diagnostics[0].kind, WarningKind::kFlagDigit);
  EXPECT_EQ(one.reporter.diagnostics[1].column, 8);  // past the end of the line

  test::Compiled shared = Compile("T\n0\n*x\n");
  EXPECT_EQ(shared.reporter.out.size(), 10u);
  EXPECT_EQ(shared.reporter.diagnostics.size(), 1u);

  // A border of stars is one run, told once; "error" still comes for each.
  test::Compiled border = Compile("T\n0\nA ********\nA *x c *x\nA *y #\n");
  ASSERT_TRUE(border.error);  // the "#" at the end
  EXPECT_EQ(border.reporter.out.size(), 4u + 2u + 1u);
  ASSERT_EQ(border.reporter.diagnostics.size(), 4u);
  EXPECT_EQ(border.reporter.diagnostics[0].column, 4);
  EXPECT_EQ(border.reporter.diagnostics[0].message,
            "'*' needs a digit, found '*'; it is written as *0 (and so are the 3 right after it)");
  EXPECT_EQ(border.reporter.diagnostics[1].line, 4);  // apart: told each
  EXPECT_EQ(border.reporter.diagnostics[2].line, 4);
  EXPECT_EQ(border.reporter.diagnostics[3].line, 5);  // told before the stop
}

struct StopCase {
  const char* line;
  int column;
  const char* message;
};

TEST(ErrorExit, MissingNumbersStopAtTheCharacterThatShouldBeADigit) {
  const StopCase cases[] = {
      {"A #x", 4, "'#' needs a number of 1 to 3 digits, found 'x'"},
      {"A #", 4, "'#' needs a number of 1 to 3 digits, found the end of the line"},
      {"A @ 1", 4, "'@' needs a timbre number of 1 to 3 digits, found a blank"},
      {"A t\r", 4, "'t' needs a Timer B value of 1 to 3 digits, found a carriage return"},
      {"A v-1", 4, "'v' needs a volume of 1 or 2 digits, found '-'"},
      {"A !+5", 4, "'!' needs a pitch bend value of 1 or 2 digits, found '+'"},
      {"A !-x", 5, "'!-' needs a pitch bend value of 1 or 2 digits, found 'x'"},
      {"A !", 4, "'!' needs a pitch bend value of 1 or 2 digits, found the end of the line"},
      {"A px", 4, "'p' needs a pan digit 0 to 3, found 'x'"},
      {"A c%", 5, "'%' needs a length in ticks of 1 to 3 digits, found the end of the line"},
      {"A r%x", 5, "'%' needs a length in ticks of 1 to 3 digits, found 'x'"},
      {"A l%x", 5, "'l%' needs a length in ticks of 1 to 3 digits, found 'x'"},
      {"A l4%8", 5,
       "'%' right after the length 'l4' is read as a length in ticks and needs a digit here, "
       "found '%'"},
      {"A l1.%8", 6,
       "'%' right after the length 'l1.' is read as a length in ticks and needs a digit here, "
       "found '%'"},
      {"A l16%8", 6,
       "'%' right after the length 'l16' is read as a length in ticks and needs a digit here, "
       "found '%'"},
  };
  for (const StopCase& c : cases) {
    const test::Compiled r = Compile(std::string("T\n0\nA c\n") + c.line + "\n");
    ASSERT_TRUE(r.error) << c.line;
    EXPECT_TRUE(r.error->error_exit);
    EXPECT_EQ(r.error->diagnostic.line, 4) << c.line;
    EXPECT_EQ(r.error->diagnostic.column, c.column) << c.line;
    EXPECT_EQ(r.error->diagnostic.message, c.message) << c.line;
    EXPECT_EQ(r.error->diagnostic.source_line, c.line);
  }
}

TEST(ErrorExit, OnlyThePassThatCompilesTheLineStops) {
  // Part B's line is never compiled in part A's pass; part A's records are
  // complete when part B's pass stops.
  const test::Compiled r = Compile("T\n0\nA c\nB #\n");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->diagnostic.line, 4);
  EXPECT_TRUE(r.reporter.out.empty());  // "error" is printed by the run
}

TEST(LineSelection, PartLettersTakeTheCharacterAfterThem) {
  const test::Compiled c = Compile("T\n0\nA c\nAcd\nAB e\nB f\nA g B a\nJ b\n");
  ASSERT_FALSE(c.error);
  EXPECT_EQ(PartRecords(c.bytes, 0), (Records{{49, 24}, {51, 24}, {53, 24}, {56, 24}, {58, 24}}));
  EXPECT_EQ(PartRecords(c.bytes, 1), (Records{{54, 24}}));
  EXPECT_EQ(PartRecords(c.bytes, kPartJ), (Records{{60, 24}}));
  for (int part = 2; part < kPartJ; ++part) EXPECT_TRUE(PartRecords(c.bytes, part).empty()) << part;
}

TEST(LineSelection, CommandCharacterFirstCompilesIntoEveryPart) {
  for (const char* line : {"c", "o5c", "t120", "@1", "a", ">c", "[", "*1", "r"}) {
    const test::Compiled c = Compile(std::string("T\n0\n") + line + "\n");
    ASSERT_FALSE(c.error) << line;
    const Records part_a = PartRecords(c.bytes, 0);
    EXPECT_FALSE(part_a.empty()) << line;
    for (int part = 1; part < kPartCount; ++part) {
      EXPECT_EQ(PartRecords(c.bytes, part).size(), part_a.size()) << line << " part " << part;
    }
  }
}

TEST(LineSelection, CommentLinesCompileNothing) {
  for (const char* line : {" c", "\tc", ";c", "1c", "hc", "", "\r", "K c", "-c"}) {
    const test::Compiled c = Compile(std::string("T\n0\n") + line + "\n");
    ASSERT_FALSE(c.error);
    for (int part = 0; part < kPartCount; ++part) {
      EXPECT_TRUE(PartRecords(c.bytes, part).empty()) << line;
    }
  }
}

TEST(LineSelection, LineEndsDoNotChangeTheRecords) {
  const std::string lf = "T\n0\nA cd e8\nB o5 l8 f\n*1 r\n";
  std::string crlf;
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  const test::Compiled a = Compile(lf);
  const test::Compiled b = Compile(crlf);
  ASSERT_FALSE(a.error);
  ASSERT_FALSE(b.error);
  for (int part = 0; part < kPartCount; ++part) {
    EXPECT_EQ(PartRecords(a.bytes, part), PartRecords(b.bytes, part)) << part;
  }
  // The last line is compiled without its line feed; a final line feed adds no line.
  EXPECT_EQ(PartRecords(Compile("T\n0\nA c").bytes, 0),
            PartRecords(Compile("T\n0\nA c\n").bytes, 0));
  EXPECT_EQ(Compile("T\n0\nA c").bytes, Compile("T\n0\nA c\n").bytes);
}

TEST(LineSelection, StateCarriesFromPartToPart) {
  // Part B never sets an octave or a length: it starts where part A ended.
  const test::Compiled c = Compile("T\n0\nA o6 l8\nB c\nC o2 c\nD c\n");
  ASSERT_FALSE(c.error);
  EXPECT_EQ(PartRecords(c.bytes, 1), (Records{{73, 12}}));
  EXPECT_EQ(PartRecords(c.bytes, 3), (Records{{25, 12}}));
}

TEST(LineSelection, NulByteEndsTheLine) {
  EXPECT_EQ(RecordsOf(std::string("A c\0d", 5)), (Records{{49, 24}}));
}

}  // namespace
}  // namespace mml2yex

namespace mml2yex {
namespace {

// The first character of a line decides whether a pass compiles it, from
// the table of command characters; past the start, the dispatcher's switch
// decides what a character does. They must agree on every byte: a character
// the table calls a command changes what the line compiles to, and any other
// is passed over as if it were not there.
TEST(Dispatcher, CommandTableAgreesWithTheLiveDispatcher) {
  for (int c = 1; c < 256; ++c) {
    if (c == '\n') continue;  // it would end the line
    const bool part_letter = c >= 'A' && c <= 'J';
    EXPECT_EQ(SelectLine(c, 0).keepgoing == 1, IsCommandChar(c) || c == 'A') << c;
    EXPECT_EQ(SelectLine(c, 0).mmlstringpos, part_letter ? 3 : 1) << c;
    // The character, then a digit for any number it needs, before a note.
    const std::string with = "T\n0\nA o4 l4 " + std::string(1, static_cast<char>(c)) + "1 c\n";
    const test::Compiled a = test::Compile(with);
    const test::Compiled b = test::Compile("T\n0\nA o4 l4 1 c\n");
    ASSERT_FALSE(a.error) << c;
    EXPECT_EQ(a.bytes != b.bytes, IsCommandChar(c)) << c;
  }
}

}  // namespace
}  // namespace mml2yex
