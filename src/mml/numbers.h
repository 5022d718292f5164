// The number readers of the commands. Numbers are unsigned decimal of at
// most three digits; a digit beyond a reader's limit is left for the
// dispatcher, which skips it. Each is entered with the cursor on the
// character before the first digit; `need` says what the command needed,
// for the message of the stop, which the machine `m` makes (see
// mml/dispatch.h). A reader that stops gives false.
#pragma once

#include "mml/forms.h"

namespace mml2yex {

// One required digit and up to two more.
template <typename M, typename C>
MML2YEX_HOT bool GetThreeDigits(M& m, C& s, const char* need) {
  if (TakeDigits(s, 3)) return true;
  m.Stop(need, s.mmlstringpos, s.Buffer2);
  return false;
}

// Up to three digits, none required: `stopsub` is 1 when there was none,
// and the number 0.
template <typename C>
MML2YEX_HOT void GetThreeDigits2(C& s) {
  s.stopsub = 0;
  if (TakeDigits(s, 3)) return;
  s.dummyval2 = 0;
  s.stopsub = 1;
}

// One required digit and up to one more.
template <typename M, typename C>
MML2YEX_HOT bool GetTwoDigits(M& m, C& s, const char* need) {
  if (TakeDigits(s, 2)) return true;
  m.Stop(need, s.mmlstringpos, s.Buffer2);
  return false;
}

}  // namespace mml2yex
