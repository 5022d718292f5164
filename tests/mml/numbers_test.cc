/*
 * Runs the number readers on short texts and checks what each leaves in the LineScan. A reader
 * steps over the command character, takes digits into dummyval2 and moves mmlstringpos past them.
 * The first test covers accepted texts, the second those where a required digit is missing and a
 * CompileError must come instead.
 */
#include "mml/numbers.h"

#include <gtest/gtest.h>

#include "mml/translator.h"
#include "test_support.h"

namespace mml2yex {
namespace {

enum class Reader { kThree, kThreeOptional, kTwo };

struct ReaderCase {
  const char* text;  // the cursor starts on its first character
  Reader reader;
  int value;
  // Counted from 1: in "#12a" the digits are characters 2 and 3, so the cursor ends at 4, on the
  // a.
  int cursor;
  int stopsub;
};

class NumberReaders : public ::testing::Test {
 protected:
  LineScan Prepare(const char* text) { return t_.SetLine(text); }

  YexWriter writer_;
  test::CollectingReporter reporter_;
  // Declared after the writer and the reporter, since members are built in that order and the
  // translator takes both.
  Translator t_{writer_, reporter_, "song.mml"};
};

TEST_F(NumberReaders, TakeDigitsAndLeaveTheCursorOnTheFirstCharacterNotTaken) {
  const ReaderCase cases[] = {
      {"#12a", Reader::kThree, 12, 4, 0},
      {"#1234", Reader::kThree, 123, 5, 0},
      {"#007", Reader::kThree, 7, 5, 0},
      {"#0", Reader::kThree, 0, 3, 0},
      {"#90", Reader::kThree, 90, 4, 0},
      {"#105", Reader::kThree, 105, 5, 0},
      {"#999", Reader::kThree, 999, 5, 0},
      {"]x", Reader::kThreeOptional, 0, 2, 1},
      {"]", Reader::kThreeOptional, 0, 2, 1},
      {"]20", Reader::kThreeOptional, 20, 4, 0},
      {"]1234", Reader::kThreeOptional, 123, 5, 0},
      {"!123", Reader::kTwo, 12, 4, 0},
      {"!5", Reader::kTwo, 5, 3, 0},
      {"!07", Reader::kTwo, 7, 4, 0},
  };
  for (const ReaderCase& c : cases) {
    LineScan s = Prepare(c.text);
    // Neither expected result is -1, so the check passes only if the reader itself sets stopsub: 1
    // for a bare ], 0 when digits follow.
    s.stopsub = -1;
    switch (c.reader) {
      case Reader::kThree: GetThreeDigits(t_, s, "n"); break;
      case Reader::kThreeOptional: GetThreeDigits2(s); break;
      case Reader::kTwo: GetTwoDigits(t_, s, "n"); break;
    }
    EXPECT_EQ(s.dummyval2, c.value) << c.text;
    EXPECT_EQ(s.mmlstringpos, c.cursor) << c.text;
    if (c.reader == Reader::kThreeOptional) {
      EXPECT_EQ(s.stopsub, c.stopsub) << c.text;
    }
  }
}

TEST_F(NumberReaders, RequiredDigitMissingStopsWithAnErrorExitAtThatCharacter) {
  for (const char* text : {"#x", "#+5", "#-5", "# 5", "#.5", "#"}) {
    for (const Reader reader : {Reader::kThree, Reader::kTwo}) {
      LineScan s = Prepare(text);
      try {
        reader == Reader::kThree ? GetThreeDigits(t_, s, "'#' needs a number")
                                 : GetTwoDigits(t_, s, "'#' needs a number");
        ADD_FAILURE() << "no stop on " << text;
      } catch (const CompileError& e) {
        EXPECT_TRUE(e.error_exit);
        // Holds for "#" alone too, where column 2 is one past the end of the text.
        EXPECT_EQ(e.diagnostic.column, 2) << text;
        EXPECT_EQ(e.diagnostic.message.rfind("'#' needs a number, found ", 0), 0u)
            << e.diagnostic.message;
        EXPECT_EQ(e.diagnostic.source_line, text);
      }
    }
  }
}

}  // namespace
}  // namespace mml2yex
