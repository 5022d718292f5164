/*
 * Checks the exact text that FormatDiagnostic gives for errors, warnings and notes, then the names
 * of warning kinds and of characters. At builds an error with a place and a source line, and the
 * cases change single fields of it.
 */
#include "common/diagnostic.h"

#include <gtest/gtest.h>

namespace mml2yex {
namespace {

Diagnostic At(int line, int column, std::string source) {
  Diagnostic d;
  d.file = "song.mml";
  d.line = line;
  d.column = column;
  d.message = "'#' needs a number";
  d.source_line = std::move(source);
  return d;
}

TEST(Diagnostics, LocationSourceLineAndCaret) {
  // Column 7 puts six blanks before the caret.
  EXPECT_EQ(FormatDiagnostic(At(12, 7, "A c4 #x")),
            "song.mml:12:7: error: '#' needs a number\nA c4 #x\n      ^\n");
  // Tabs are kept so that the caret lands under its byte; control bytes show as blanks.
  EXPECT_EQ(FormatDiagnostic(At(3, 4, "\tc\t#\r")),
            "song.mml:3:4: error: '#' needs a number\n\tc\t# \n\t \t^\n");
  // A column past the end of the line points just after it.
  EXPECT_EQ(FormatDiagnostic(At(3, 4, "A #")),
            "song.mml:3:4: error: '#' needs a number\nA #\n   ^\n");
  // UTF-8 characters take one column.
  EXPECT_EQ(FormatDiagnostic(At(3, 4, "\xC3\xA9 #")),
            "song.mml:3:4: error: '#' needs a number\n\xC3\xA9 #\n  ^\n");
}

TEST(Diagnostics, LongLineShowsAWindowAroundTheColumn) {
  const std::string line = std::string(500, 'c') + "#" + std::string(500, 'd');
  const std::string text = FormatDiagnostic(At(3, 501, line));
  // Column 501 is the '#': 60 bytes stay on either side, and the caret's 63 blanks are those 60
  // and the three dots.
  const std::string expected_source =
      "..." + std::string(60, 'c') + "#" + std::string(60, 'd') + "...";
  EXPECT_NE(text.find("\n" + expected_source + "\n" + std::string(63, ' ') + "^\n"),
            std::string::npos)
      << text;
}

TEST(Diagnostics, WholeLineAndWholeFileAndNotes) {
  // Column 0 leaves out the column, the source line and the caret, although a source line is set.
  Diagnostic d = At(5, 0, "ignored");
  d.message = "line is 3000 bytes long";
  d.notes = {"a hint"};
  EXPECT_EQ(FormatDiagnostic(d),
            "song.mml:5: error: line is 3000 bytes long\nsong.mml:5: note: a hint\n");
  d.line = 0;
  d.severity = Severity::kWarning;
  d.notes.clear();
  EXPECT_EQ(FormatDiagnostic(d), "song.mml: warning: line is 3000 bytes long\n");
}

TEST(Diagnostics, AWarningsKindFollowsItsMessage) {
  Diagnostic d = At(3, 2, "A cdef ; bed");
  d.severity = Severity::kWarning;
  d.message = "text after ';' is compiled";
  d.kind = WarningKind::kSemicolon;
  // The note repeats the place but not the bracketed kind.
  d.notes = {"a hint"};
  EXPECT_EQ(FormatDiagnostic(d),
            "song.mml:3:2: warning: text after ';' is compiled [semicolon]\n"
            "A cdef ; bed\n ^\nsong.mml:3:2: note: a hint\n");
  // Each kind by its name and back; the names are words a command line takes.
  for (WarningKind kind : WarningKinds()) {
    const std::string name(KindName(kind));
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << name;
    // Going there and back also shows that no two kinds share a name.
    EXPECT_EQ(KindNamed(name), kind) << name;
  }
  EXPECT_EQ(KindNamed(""), std::nullopt);
  EXPECT_EQ(KindNamed("bogus"), std::nullopt);
}

TEST(Diagnostics, CharacterNames) {
  EXPECT_EQ(DescribeChar('x'), "'x'");
  EXPECT_EQ(DescribeChar(' '), "a blank");
  // As -1 has this meaning, a byte from 0x80 up is passed as a positive number, such as 0x82
  // below.
  EXPECT_EQ(DescribeChar(-1), "the end of the line");
  EXPECT_EQ(DescribeChar(0x82), "byte 0x82");
}

}  // namespace
}  // namespace mml2yex
