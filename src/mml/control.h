// Control commands: loops, timbre, Timer B, volume, pan, pitch bend and the
// commands whose meaning the sound driver gives. What each reads is handed
// to the machine `m` (see mml/dispatch.h) as a record of its own.
#pragma once

#include <algorithm>

#include "mml/forms.h"
#include "mml/numbers.h"
#include "output/event_codes.h"

namespace mml2yex {

template <typename M>
MML2YEX_HOT void WriteFixed(M& m, std::uint8_t code, int param) {
  RecordForm r;
  r.code = code;
  r.param = static_cast<std::uint8_t>(param);
  m.Write(r);
}

// "[" and "L": a record with parameter 0.
template <typename M, typename C>
MML2YEX_HOT void BareCommand(M& m, C& s, std::uint8_t code) {
  WriteFixed(m, code, 0);
  s.MoveRight();
}

// "]" and 0 to 3 digits: loop end with its count, 0 when none is given.
template <typename M, typename C>
MML2YEX_HOT void LoopEndCommand(M& m, C& s) {
  GetThreeDigits2(s);
  WriteFixed(m, kCodeLoopEnd, s.dummyval2);
}

// "*" or "V" and one character, taken whatever it is: 0 for "0", 1 for the
// other digits. A non-digit gives 0, and the passes go on after they print
// "error".
template <typename M, typename C>
MML2YEX_HOT void FlagCommand(M& m, C& s, std::uint8_t code) {
  s.MoveRight();
  s.Read();
  s.dummyval2 = IsDigit(s.Buffer2) ? s.Buffer2 - '0' : 0;
  if (!IsDigit(s.Buffer2) && !m.GoOnWithoutDigit(code, s.mmlstringpos, s.Buffer2)) return;
  if (s.dummyval2 > 1) s.dummyval2 = 1;
  s.MoveRight();
  WriteFixed(m, code, s.dummyval2);
}

// "@", "#" and "t" and 1 to 3 digits: the timbre number, the number, the
// Timer B value.
template <typename M, typename C>
MML2YEX_HOT void NumberCommand(M& m, C& s, std::uint8_t code, const char* need) {
  if (GetThreeDigits(m, s, need)) WriteFixed(m, code, s.dummyval2);
}

// "p" and one digit: pan, at most 3, written as 64 x the digit.
template <typename M, typename C>
MML2YEX_HOT void PanCommand(M& m, C& s) {
  s.MoveRight();
  s.Read();
  if (!IsDigit(s.Buffer2)) return m.Stop("'p' needs a pan digit 0 to 3", s.mmlstringpos, s.Buffer2);
  s.dummyval2 = std::min(s.Buffer2 - '0', kMaxPan);
  s.MoveRight();
  WriteFixed(m, kCodePan, PanParam(s.dummyval2));
}

// "v" and 1 or 2 digits: volume, at most 15, written as 36 - 2 x volume.
template <typename M, typename C>
MML2YEX_HOT void VolumeCommand(M& m, C& s) {
  if (!GetTwoDigits(m, s, "'v' needs a volume of 1 or 2 digits")) return;
  WriteFixed(m, kCodeVolume, VolumeParam(std::min(s.dummyval2, kMaxVolume)));
}

// "!", an optional "-", and 1 or 2 digits: pitch bend; the "-" is carried by
// the code only.
template <typename M, typename C>
MML2YEX_HOT void PitchBendCommand(M& m, C& s) {
  if (s.CharAt(s.mmlstringpos + 1) == '-') {
    s.MoveRight();
    if (GetTwoDigits(m, s, "'!-' needs a pitch bend value of 1 or 2 digits")) {
      WriteFixed(m, kCodePitchBendDown, s.dummyval2);
    }
  } else if (GetTwoDigits(m, s, "'!' needs a pitch bend value of 1 or 2 digits")) {
    WriteFixed(m, kCodePitchBend, s.dummyval2);
  }
}

}  // namespace mml2yex
