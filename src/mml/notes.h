// Notes, rests, ties, the default length and the octave.
#pragma once

#include "mml/numbers.h"
#include "mml/translator.h"
#include "output/event_codes.h"

namespace mml2yex {

// c d e f g a b, an optional "-" or "+", a length: a note of 12 x octave +
// letter value + accidental. In octave 0 a "-" is taken but changes nothing.
MML2YEX_HOT void Translator::NoteCommand(LineScan& s, int base_value) {
  notenum = static_cast<std::uint8_t>(base_value);
  s.Peek();
  if (s.Buffer2 == '-') {
    s.MoveRight();
    if (octnum != 0) --notenum;
  }
  if (s.Buffer2 == '+') {
    s.MoveRight();
    ++notenum;
  }
  octmult = static_cast<std::uint8_t>(octnum * 12);
  notenum = static_cast<std::uint8_t>(notenum + octmult);
  GetNoteLength(s);
  WriteNote();
}

// "r" and a length: a rest.
MML2YEX_HOT void Translator::RestCommand(LineScan& s) {
  notenum = kCodeRest;
  GetNoteLength(s);
  WriteNote();
}

// "&" and a length: a tie.
MML2YEX_HOT void Translator::TieCommand(LineScan& s) {
  notenum = kCodeTie;
  GetNoteLength(s);
  WriteNote();
}

// The length after a note, "r" or "&", entered on its last character:
// 1 1. 12 16 16. 2 2. 3 32 4 4. 6 8 8. or "%" and 1 to 3 digits of ticks;
// nothing gives the default length. The three steps after "1" follow each
// other, so 1.2, 1.6, 126 and the like are lengths too.
MML2YEX_HOT void Translator::GetNoteLength(LineScan& s) {
  s.MoveRight();
  s.Read();
  // "4", "8" and "2", each with an optional dot.
  auto maybe_dotted = [this, &s](int ticks) {
    notelength = static_cast<std::uint8_t>(ticks);
    s.MoveRight();
    s.Read();
    if (s.Buffer2 == '.') {
      notelength = static_cast<std::uint8_t>(ticks * 3 / 2);
      s.MoveRight();
    }
  };
  switch (s.Buffer2) {
    case '4': maybe_dotted(24); break;
    case '8': maybe_dotted(12); break;
    case '2': maybe_dotted(48); break;
    case '1':
      notelength = 96;
      s.MoveRight();
      s.Read();
      if (s.Buffer2 == '.') {
        notelength = 144;
        s.MoveRight();
      }
      s.Read();
      if (s.Buffer2 == '2') {
        notelength = 8;
        s.MoveRight();
      }
      s.Read();
      if (s.Buffer2 == '6') {
        notelength = 6;
        s.MoveRight();
        s.Read();
        if (s.Buffer2 == '.') {
          notelength = 9;
          s.MoveRight();
        }
      }
      break;
    case '3':
      // The cursor stays on the "3" (or moves onto the "2" of 32); the
      // dispatcher skips it.
      notelength = 32;
      s.Peek();
      if (s.Buffer2 == '2') {
        notelength = 3;
        s.MoveRight();
      }
      break;
    case '6':
      notelength = 16;
      s.MoveRight();
      break;
    case '%':
      GetThreeDigits(s, "'%' needs a length in ticks of 1 to 3 digits");
      notelength = static_cast<std::uint8_t>(s.dummyval2);
      break;
    default: break;
  }
}

// "l" and a length form: sets the default length. Its seven tests ("4",
// "8", "1", "2", "3", "6", "%") are not exclusive: each looks at the
// character the one before it left under test, and a later test that matches
// a peeked character wins (l48 is 12 ticks).
MML2YEX_HOT void Translator::LengthCommand(LineScan& s) {
  const int start = s.mmlstringpos;
  auto both = [this](int ticks) { notelength = defnotelength = static_cast<std::uint8_t>(ticks); };
  s.MoveRight();
  s.Read();
  const bool three_after_l = s.Buffer2 == '3';
  if (s.Buffer2 == '4') {
    both(24);
    s.Peek();
    if (s.Buffer2 == '.') {
      both(36);
      s.MoveRight();
    }
  }
  if (s.Buffer2 == '8') {
    both(12);
    s.Peek();
    if (s.Buffer2 == '.') {
      both(18);
      s.MoveRight();
    }
  }
  if (s.Buffer2 == '1') {
    both(96);
    s.Peek();
    if (s.Buffer2 == '.') {
      both(144);
      s.MoveRight();
    }
    s.Peek();
    if (s.Buffer2 == '2') {
      both(8);
      s.MoveRight();
    }
    s.Peek();
    if (s.Buffer2 == '6') {
      both(6);
      s.MoveRight();
      s.Peek();
      if (s.Buffer2 == '.') {
        both(9);
        s.MoveRight();
      }
    }
  }
  if (s.Buffer2 == '2') {
    both(48);
    s.Peek();
    if (s.Buffer2 == '.') {
      both(72);
      s.MoveRight();
    }
  }
  if (s.Buffer2 == '3') {
    s.Peek();
    if (s.Buffer2 == '2') {
      both(3);
      s.MoveRight();
    } else if (three_after_l) {
      both(32);  // l3 is 32 ticks, as "3" is after a note
    }
  }
  if (s.Buffer2 == '6') {
    s.MoveRight();
    both(16);
  }
  if (s.Buffer2 == '%') {
    // Right after the "l" this is l% and its number; a "%" that a peek found
    // after a length form starts the number at the "%" itself, no digit.
    if (!TakeFirstDigit(s)) LengthPercentError(start, s.mmlstringpos);
    TakeMoreDigits(s, true);
    both(s.dummyval2);
  }
  // Most forms leave the cursor on their last digit or dot, which selects no
  // command and would only be passed over: step over it here.
  if (IsDigit(s.CharAt(s.mmlstringpos)) || s.CharAt(s.mmlstringpos) == '.') s.MoveRight();
}

// "o" and one character: the octave, its digit value at most 7; any other
// character gives octave 0 and is taken too.
MML2YEX_HOT void Translator::OctaveCommand(LineScan& s) {
  s.MoveRight();
  s.Read();
  const int value = IsDigit(s.Buffer2) ? s.Buffer2 - '0' : 0;
  octnum = static_cast<std::uint8_t>(value > 7 ? 7 : value);
  s.MoveRight();
}

// ">": one octave up, at most 7.
MML2YEX_HOT void Translator::OctaveUpCommand(LineScan& s) {
  if (octnum <= 6) ++octnum;
  s.MoveRight();
}

// "<": one octave down, at least 0.
MML2YEX_HOT void Translator::OctaveDownCommand(LineScan& s) {
  if (octnum >= 1) --octnum;
  s.MoveRight();
}

}  // namespace mml2yex
