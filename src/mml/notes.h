// Notes, rests, ties, the default length and the octave.
#pragma once

#include "mml/numbers.h"
#include "mml/translator.h"
#include "output/event_codes.h"

namespace mml2yex {

// The ticks of the length forms, from their table.
constexpr int kTicks1 = FormTicks("1"), kTicks1Dot = FormTicks("1."), kTicks12 = FormTicks("12");
constexpr int kTicks16 = FormTicks("16"), kTicks16Dot = FormTicks("16.");
constexpr int kTicks2 = FormTicks("2"), kTicks2Dot = FormTicks("2.");
constexpr int kTicks3 = FormTicks("3"), kTicks32 = FormTicks("32");
constexpr int kTicks4 = FormTicks("4"), kTicks4Dot = FormTicks("4.");
constexpr int kTicks6 = FormTicks("6");
constexpr int kTicks8 = FormTicks("8"), kTicks8Dot = FormTicks("8.");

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
  const int octmult = kOctaveSteps * octnum;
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
  // A form and its dotted form: the cursor moves onto the character after
  // the digit, and over a dot there.
  auto maybe_dotted = [this, &s](int ticks, int dotted) {
    notelength = static_cast<std::uint8_t>(ticks);
    s.MoveRight();
    s.Read();
    if (s.Buffer2 == '.') {
      notelength = static_cast<std::uint8_t>(dotted);
      s.MoveRight();
    }
  };
  switch (s.Buffer2) {
    case '4': maybe_dotted(kTicks4, kTicks4Dot); break;
    case '8': maybe_dotted(kTicks8, kTicks8Dot); break;
    case '2': maybe_dotted(kTicks2, kTicks2Dot); break;
    case '1':
      maybe_dotted(kTicks1, kTicks1Dot);
      s.Read();
      if (s.Buffer2 == '2') {
        notelength = kTicks12;
        s.MoveRight();
      }
      s.Read();
      if (s.Buffer2 == '6') maybe_dotted(kTicks16, kTicks16Dot);
      break;
    case '3':
      // The cursor stays on the "3" (or moves onto the "2" of 32); the
      // dispatcher skips it.
      notelength = kTicks3;
      s.Peek();
      if (s.Buffer2 == '2') {
        notelength = kTicks32;
        s.MoveRight();
      }
      s.length_end = s.mmlstringpos + 1;
      break;
    case '6':
      notelength = kTicks6;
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
  // A form and its dotted form: the cursor stays on the digit and moves
  // onto a dot that the peek finds after it.
  auto peek_dotted = [&](int ticks, int dotted) {
    both(ticks);
    s.Peek();
    if (s.Buffer2 == '.') {
      both(dotted);
      s.MoveRight();
    }
  };
  if (s.Buffer2 == '4') peek_dotted(kTicks4, kTicks4Dot);
  if (s.Buffer2 == '8') peek_dotted(kTicks8, kTicks8Dot);
  if (s.Buffer2 == '1') {
    peek_dotted(kTicks1, kTicks1Dot);
    s.Peek();
    if (s.Buffer2 == '2') {
      both(kTicks12);
      s.MoveRight();
    }
    s.Peek();
    if (s.Buffer2 == '6') {
      s.MoveRight();
      peek_dotted(kTicks16, kTicks16Dot);
    }
  }
  if (s.Buffer2 == '2') peek_dotted(kTicks2, kTicks2Dot);
  if (s.Buffer2 == '3') {
    s.Peek();
    if (s.Buffer2 == '2') {
      both(kTicks32);
      s.MoveRight();
    } else if (three_after_l) {
      both(kTicks3);  // l3 is 32 ticks, as "3" is after a note
    }
  }
  if (s.Buffer2 == '6') {
    s.MoveRight();
    both(kTicks6);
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
