// Control commands: loops, timbre, Timer B, volume, pan, pitch bend and the
// commands whose meaning the sound driver gives.
#pragma once

#include "mml/numbers.h"
#include "mml/translator.h"
#include "output/event_codes.h"

namespace mml2yex {

// "[": loop start.
MML2YEX_HOT void Translator::LoopStartCommand(LineScan& s) {
  notenum = kCodeLoopStart;
  notelength = 0;
  WriteNote();
  s.MoveRight();
}

// "]" and 0 to 3 digits: loop end with its count, 0 when none is given.
MML2YEX_HOT void Translator::LoopEndCommand(LineScan& s) {
  notenum = kCodeLoopEnd;
  GetThreeDigits2(s);
  notelength = static_cast<std::uint8_t>(s.dummyval2);
  WriteNote();
}

// "*" or "V" and one character, taken whatever it is: 0 for "0", 1 for the
// other digits. A non-digit prints "error" and gives 0, and the compilation
// goes on.
MML2YEX_HOT void Translator::FlagCommand(LineScan& s, std::uint8_t code) {
  s.MoveRight();
  s.Read();
  s.dummyval2 = IsDigit(s.Buffer2) ? s.Buffer2 - '0' : 0;
  if (!IsDigit(s.Buffer2)) FlagWithoutDigit(code, s.mmlstringpos, s.Buffer2);
  if (s.dummyval2 > 1) s.dummyval2 = 1;
  s.MoveRight();
  notenum = code;
  notelength = static_cast<std::uint8_t>(s.dummyval2);
  WriteNote();
}

// "@" and 1 to 3 digits: timbre number.
MML2YEX_HOT void Translator::TimbreCommand(LineScan& s) {
  GetThreeDigits(s, "'@' needs a timbre number of 1 to 3 digits");
  const int neirobangou = s.dummyval2;  // the timbre number
  writer_.WriteRecord(kCodeTimbre, static_cast<std::uint8_t>(neirobangou));
}

// "#" and 1 to 3 digits.
MML2YEX_HOT void Translator::HashCommand(LineScan& s) {
  GetThreeDigits(s, "'#' needs a number of 1 to 3 digits");
  notenum = kCodeHash;
  notelength = static_cast<std::uint8_t>(s.dummyval2);
  WriteNote();
}

// "p" and one digit: pan, at most 3, written as 64 x the digit.
MML2YEX_HOT void Translator::PanCommand(LineScan& s) {
  s.MoveRight();
  s.Read();
  if (!IsDigit(s.Buffer2)) ErrorExit("'p' needs a pan digit 0 to 3", s.mmlstringpos, s.Buffer2);
  s.dummyval2 = s.Buffer2 - '0';
  if (s.dummyval2 > kMaxPan) s.dummyval2 = kMaxPan;
  s.MoveRight();
  notenum = kCodePan;
  notelength = static_cast<std::uint8_t>(PanParam(s.dummyval2));
  WriteNote();
}

// "t" and 1 to 3 digits: Timer B value.
MML2YEX_HOT void Translator::TimerBCommand(LineScan& s) {
  GetThreeDigits(s, "'t' needs a Timer B value of 1 to 3 digits");
  const auto timerbsetting2 = static_cast<std::uint8_t>(s.dummyval2);
  writer_.WriteRecord(kCodeTimerB, timerbsetting2);
}

// "v" and 1 or 2 digits: volume, at most 15, written as 36 - 2 x volume.
MML2YEX_HOT void Translator::VolumeCommand(LineScan& s) {
  GetTwoDigits(s, "'v' needs a volume of 1 or 2 digits");
  if (s.dummyval2 > kMaxVolume) s.dummyval2 = kMaxVolume;
  notelength = static_cast<std::uint8_t>(VolumeParam(s.dummyval2));
  notenum = kCodeVolume;
  WriteNote();
}

// "!", an optional "-", and 1 or 2 digits: pitch bend; the "-" is carried by
// the code only.
MML2YEX_HOT void Translator::PitchBendCommand(LineScan& s) {
  notenum = kCodePitchBend;
  if (s.CharAt(s.mmlstringpos + 1) == '-') {
    notenum = kCodePitchBendDown;
    s.MoveRight();
    GetTwoDigits(s, "'!-' needs a pitch bend value of 1 or 2 digits");
  } else {
    GetTwoDigits(s, "'!' needs a pitch bend value of 1 or 2 digits");
  }
  const auto pitchbend = static_cast<std::uint8_t>(s.dummyval2);
  notelength = pitchbend;
  WriteNote();
}

// "L".
MML2YEX_HOT void Translator::LCommand(LineScan& s) {
  notenum = kCodeL;
  notelength = 0;
  WriteNote();
  s.MoveRight();
}

}  // namespace mml2yex
