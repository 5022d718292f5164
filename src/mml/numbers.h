// The number readers. Numbers are unsigned decimal of at most three digits;
// a digit beyond a reader's limit is left for the dispatcher, which skips it.
#pragma once

#include "mml/translator.h"

namespace mml2yex {

MML2YEX_HOT bool Translator::TakeFirstDigit(LineScan& s) {
  s.MoveRight();
  s.Read();
  if (!IsDigit(s.Buffer2)) return false;
  s.dummyval2 = s.Buffer2 - '0';
  return true;
}

MML2YEX_HOT void Translator::TakeMoreDigits(LineScan& s, bool up_to_three) {
  s.MoveRight();
  s.Read();
  if (!IsDigit(s.Buffer2)) return;
  const int dummyval3 = s.Buffer2 - '0';  // the second digit
  s.dummyval2 = s.dummyval2 * 10 + dummyval3;
  s.MoveRight();
  if (!up_to_three) return;
  s.RetStr1 = s.CharAt(s.mmlstringpos);
  if (!IsDigit(s.RetStr1)) return;
  const int dummyval4 = s.RetStr1 - '0';  // the third digit
  s.dummyval2 = s.dummyval2 * 10 + dummyval4;
  s.MoveRight();
}

MML2YEX_HOT void Translator::GetThreeDigits(LineScan& s, const char* need) {
  if (!TakeFirstDigit(s)) ErrorExit(need, s.mmlstringpos, s.Buffer2);
  TakeMoreDigits(s, true);
}

MML2YEX_HOT void Translator::GetThreeDigits2(LineScan& s) {
  s.stopsub = 0;
  if (!TakeFirstDigit(s)) {
    s.dummyval2 = 0;
    s.stopsub = 1;
    return;
  }
  TakeMoreDigits(s, true);
}

MML2YEX_HOT void Translator::GetTwoDigits(LineScan& s, const char* need) {
  if (!TakeFirstDigit(s)) ErrorExit(need, s.mmlstringpos, s.Buffer2);
  TakeMoreDigits(s, false);
}

}  // namespace mml2yex
