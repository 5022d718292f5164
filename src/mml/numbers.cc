// The number readers. Numbers are unsigned decimal of at most three digits;
// a digit beyond a reader's limit is left for the dispatcher, which skips it.
#include "mml/translator.h"

namespace mml2yex {

bool Translator::TakeFirstDigit() {
  MoveRight();
  Read();
  if (!IsDigit(Buffer2)) return false;
  dummyval2 = Buffer2 - '0';
  return true;
}

void Translator::TakeMoreDigits(bool up_to_three) {
  MoveRight();
  Read();
  if (!IsDigit(Buffer2)) return;
  dummyval3 = Buffer2 - '0';
  dummyval2 = dummyval2 * 10 + dummyval3;
  MoveRight();
  if (!up_to_three) return;
  RetStr1 = CharAt(mmlstringpos);
  if (!IsDigit(RetStr1)) return;
  dummyval4 = RetStr1 - '0';
  dummyval2 = dummyval2 * 10 + dummyval4;
  MoveRight();
}

void Translator::GetThreeDigits(const char* need) {
  if (!TakeFirstDigit()) ErrorExit(need);
  TakeMoreDigits(true);
}

void Translator::GetThreeDigits2() {
  stopsub = 0;
  if (!TakeFirstDigit()) {
    dummyval2 = 0;
    stopsub = 1;
    return;
  }
  TakeMoreDigits(true);
}

void Translator::GetTwoDigits(const char* need) {
  if (!TakeFirstDigit()) ErrorExit(need);
  TakeMoreDigits(false);
}

}  // namespace mml2yex
