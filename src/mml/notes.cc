// Notes, rests, ties, the default length and the octave.
#include "mml/translator.h"
#include "output/event_codes.h"

namespace mml2yex {

// c d e f g a b, an optional "-" or "+", a length: a note of 12 x octave +
// letter value + accidental. In octave 0 a "-" is taken but changes nothing.
void Translator::NoteCommand(int base_value) {
  notenum = static_cast<std::uint8_t>(base_value);
  Peek();
  if (Buffer2 == '-') {
    MoveRight();
    if (octnum != 0) --notenum;
  }
  if (Buffer2 == '+') {
    MoveRight();
    ++notenum;
  }
  octmult = static_cast<std::uint8_t>(octnum * 12);
  notenum = static_cast<std::uint8_t>(notenum + octmult);
  GetNoteLength();
  WriteNote();
}

// "r" and a length: a rest.
void Translator::RestCommand() {
  notenum = kCodeRest;
  GetNoteLength();
  WriteNote();
}

// "&" and a length: a tie.
void Translator::TieCommand() {
  notenum = kCodeTie;
  GetNoteLength();
  WriteNote();
}

// The length after a note, "r" or "&", entered on its last character:
// 1 1. 12 16 16. 2 2. 3 32 4 4. 6 8 8. or "%" and 1 to 3 digits of ticks;
// nothing gives the default length. The three steps after "1" follow each
// other, so 1.2, 1.6, 126 and the like are lengths too.
void Translator::GetNoteLength() {
  MoveRight();
  Read();
  switch (Buffer2) {
    case '4':
      notelength = 24;
      MoveRight();
      Read();
      if (Buffer2 == '.') {
        notelength = 36;
        MoveRight();
      }
      break;
    case '8':
      notelength = 12;
      MoveRight();
      Read();
      if (Buffer2 == '.') {
        notelength = 18;
        MoveRight();
      }
      break;
    case '2':
      notelength = 48;
      MoveRight();
      Read();
      if (Buffer2 == '.') {
        notelength = 72;
        MoveRight();
      }
      break;
    case '1':
      notelength = 96;
      MoveRight();
      Read();
      if (Buffer2 == '.') {
        notelength = 144;
        MoveRight();
      }
      Read();
      if (Buffer2 == '2') {
        notelength = 8;
        MoveRight();
      }
      Read();
      if (Buffer2 == '6') {
        notelength = 6;
        MoveRight();
        Read();
        if (Buffer2 == '.') {
          notelength = 9;
          MoveRight();
        }
      }
      break;
    case '3':
      // The cursor stays on the "3" (or moves onto the "2" of 32); the
      // dispatcher skips it.
      notelength = 32;
      Peek();
      if (Buffer2 == '2') {
        notelength = 3;
        MoveRight();
      }
      break;
    case '6':
      notelength = 16;
      MoveRight();
      break;
    case '%':
      GetThreeDigits("'%' needs a length in ticks of 1 to 3 digits");
      notelength = static_cast<std::uint8_t>(dummyval2);
      break;
    default: break;
  }
}

// "l" and a length form: sets the default length. Its tests are not
// exclusive: each looks at the character the one before it left under test,
// and a later test that matches a peeked character wins (l48 is 12 ticks).
void Translator::LengthCommand() {
  const int start = mmlstringpos;
  auto both = [this](int ticks) { notelength = defnotelength = static_cast<std::uint8_t>(ticks); };
  MoveRight();
  Read();
  const bool three_after_l = Buffer2 == '3';
  if (Buffer2 == '4') {
    both(24);
    Peek();
    if (Buffer2 == '.') {
      both(36);
      MoveRight();
    }
  }
  if (Buffer2 == '8') {
    both(12);
    Peek();
    if (Buffer2 == '.') {
      both(18);
      MoveRight();
    }
  }
  if (Buffer2 == '1') {
    both(96);
    Peek();
    if (Buffer2 == '.') {
      both(144);
      MoveRight();
    }
    Peek();
    if (Buffer2 == '2') {
      both(8);
      MoveRight();
    }
    Peek();
    if (Buffer2 == '6') {
      both(6);
      MoveRight();
      Peek();
      if (Buffer2 == '.') {
        both(9);
        MoveRight();
      }
    }
  }
  if (Buffer2 == '2') {
    both(48);
    Peek();
    if (Buffer2 == '.') {
      both(72);
      MoveRight();
    }
  }
  if (Buffer2 == '3') {
    Peek();
    if (Buffer2 == '2') {
      both(3);
      MoveRight();
    } else if (three_after_l) {
      both(32);  // l3 is 32 ticks, as "3" is after a note
    }
  }
  if (Buffer2 == '6') {
    MoveRight();
    both(16);
  }
  if (Buffer2 == '%') {
    if (mmlstringpos == start + 1 && CharAt(mmlstringpos) == '%') {
      GetThreeDigits("'l%' needs a length in ticks of 1 to 3 digits");
    } else {
      // A peek found the "%" after a length form; the number is read from
      // the "%" itself, which is no digit.
      const std::string form(Buffer.substr(start, mmlstringpos - start));
      const std::string need = "'%' right after the length 'l" + form +
                               "' is read as a length in ticks and needs a digit here";
      GetThreeDigits(need.c_str());
    }
    both(dummyval2);
  }
}

// "o" and one character: the octave, its digit value at most 7; any other
// character gives octave 0 and is taken too.
void Translator::OctaveCommand() {
  MoveRight();
  Read();
  const int value = IsDigit(Buffer2) ? Buffer2 - '0' : 0;
  octnum = static_cast<std::uint8_t>(value > 7 ? 7 : value);
  MoveRight();
}

// ">": one octave up, at most 7.
void Translator::OctaveUpCommand() {
  if (octnum <= 6) ++octnum;
  MoveRight();
}

// "<": one octave down, at least 0.
void Translator::OctaveDownCommand() {
  if (octnum >= 1) --octnum;
  MoveRight();
}

}  // namespace mml2yex
