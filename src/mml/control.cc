// Control commands: loops, timbre, Timer B, volume, pan, pitch bend and the
// commands whose meaning the sound driver gives.
#include "mml/translator.h"
#include "output/event_codes.h"

namespace mml2yex {

// "[": loop start.
void Translator::LoopStartCommand() {
  notenum = kCodeLoopStart;
  notelength = 0;
  WriteNote();
  MoveRight();
}

// "]" and 0 to 3 digits: loop end with its count, 0 when none is given.
void Translator::LoopEndCommand() {
  notenum = kCodeLoopEnd;
  GetThreeDigits2();
  notelength = static_cast<std::uint8_t>(dummyval2);
  WriteNote();
}

// "*" or "V" and one character, taken whatever it is: 0 for "0", 1 for the
// other digits. A non-digit prints "error" and gives 0, and the compilation
// goes on.
void Translator::FlagCommand(std::uint8_t code) {
  const char command = code == kCodeStar ? '*' : 'V';
  MoveRight();
  Read();
  dummyval2 = IsDigit(Buffer2) ? Buffer2 - '0' : 0;
  if (!IsDigit(Buffer2)) {
    reporter_.Output("error");
    if (FirstCompileOfLine()) {
      Warn(mmlstringpos, std::string("'") + command + "' needs a digit, found " +
                             DescribeChar(Buffer2) + "; it is written as " + command + "0");
    }
  }
  if (dummyval2 > 1) dummyval2 = 1;
  MoveRight();
  notenum = code;
  notelength = static_cast<std::uint8_t>(dummyval2);
  WriteNote();
}

// "@" and 1 to 3 digits: timbre number.
void Translator::TimbreCommand() {
  GetThreeDigits("'@' needs a timbre number of 1 to 3 digits");
  neirobangou = dummyval2;
  writer_.EmitByte(kCodeTimbre);
  writer_.EmitByte(neirobangou);
  writer_.AdvanceFilePos(kRecordSize);
}

// "#" and 1 to 3 digits.
void Translator::HashCommand() {
  GetThreeDigits("'#' needs a number of 1 to 3 digits");
  notenum = kCodeHash;
  notelength = static_cast<std::uint8_t>(dummyval2);
  WriteNote();
}

// "p" and one digit: pan, at most 3, written as 64 x the digit.
void Translator::PanCommand() {
  MoveRight();
  Read();
  if (!IsDigit(Buffer2)) ErrorExit("'p' needs a pan digit 0 to 3");
  dummyval2 = Buffer2 - '0';
  if (dummyval2 > 3) dummyval2 = 3;
  MoveRight();
  notenum = kCodePan;
  notelength = static_cast<std::uint8_t>(dummyval2 * 64);
  WriteNote();
}

// "t" and 1 to 3 digits: Timer B value.
void Translator::TimerBCommand() {
  GetThreeDigits("'t' needs a Timer B value of 1 to 3 digits");
  timerbsetting2 = static_cast<std::uint8_t>(dummyval2);
  writer_.EmitByte(kCodeTimerB);
  writer_.EmitByte(timerbsetting2);
  writer_.AdvanceFilePos(kRecordSize);
}

// "v" and 1 or 2 digits: volume, at most 15, written as 36 - 2 x volume.
void Translator::VolumeCommand() {
  GetTwoDigits("'v' needs a volume of 1 or 2 digits");
  if (dummyval2 > 15) dummyval2 = 15;
  notelength = static_cast<std::uint8_t>(36 - 2 * dummyval2);
  notenum = kCodeVolume;
  WriteNote();
}

// "!", an optional "-", and 1 or 2 digits: pitch bend; the "-" is carried by
// the code only.
void Translator::PitchBendCommand() {
  notenum = kCodePitchBend;
  if (CharAt(mmlstringpos + 1) == '-') {
    notenum = kCodePitchBendDown;
    MoveRight();
    GetTwoDigits("'!-' needs a pitch bend value of 1 or 2 digits");
  } else {
    GetTwoDigits("'!' needs a pitch bend value of 1 or 2 digits");
  }
  pitchbend = static_cast<std::uint8_t>(dummyval2);
  notelength = pitchbend;
  WriteNote();
}

// "L".
void Translator::LCommand() {
  notenum = kCodeL;
  notelength = 0;
  WriteNote();
  MoveRight();
}

}  // namespace mml2yex
