// What the commands read after their character, each reading written once:
// the cursor over a line, the digits of a number, the length after a note
// and the length form of "l". The passes read a line from their line buffer,
// the one-read compiler's summary reads it where it lies in the read buffer;
// the readers are templates on the cursor, so that each inlines into the
// loop of its caller and keeps the cursor in registers.
#pragma once

#include <cstdint>

#include "output/event_codes.h"

namespace mml2yex {

// A position past the end of the line reads as this: no command, digit or
// sign. A line ends at its first NUL byte, so no character of a line is 0.
constexpr int kNoChar = 0;

// The digit test: the ten characters '0' to '9', and nothing else (the end
// of a line, which reads as 0, is none).
constexpr bool IsDigit(int c) { return static_cast<unsigned>(c - '0') <= 9; }

// The readers and the command handlers are inlined into the dispatcher's
// loop, whatever the compiler's size heuristics say: that is what keeps the
// scan in registers.
#if defined(__GNUC__)
#define MML2YEX_HOT inline __attribute__((always_inline))
#define MML2YEX_HOT_LAMBDA __attribute__((always_inline))
#else
#define MML2YEX_HOT inline
#define MML2YEX_HOT_LAMBDA
#endif

// The cursor over a line as the commands move it, the character under test
// and the scratch of the number readers; it lives for one line. The two
// cursors differ only in how a position past the end reads: the passes'
// line buffer has zero bytes after the line (kPadded), so their cursor
// needs no test, while a line read where it lies is held to its size.
template <bool kPadded>
struct Cursor {
  const unsigned char* bytes;
  int length;
  int mmlstringpos = 1;   // 1-based position of the next character to dispatch
  int Buffer2 = kNoChar;  // the character under test
  int RetStr1 = kNoChar;  // the third character a reader examines
  int dummyval2 = 0;      // the number a reader delivers
  int stopsub = 0;        // 1 when GetThreeDigits2 found no digit
  int length_end = 0;     // past a "3" length form the cursor rests on, 0 otherwise

  int CharAt(int pos) const {
    if constexpr (kPadded) {
      return bytes[pos - 1];
    } else {
      return pos - 1 < length ? bytes[pos - 1] : kNoChar;
    }
  }
  void Read() { Buffer2 = CharAt(mmlstringpos); }
  void Peek() { Buffer2 = CharAt(mmlstringpos + 1); }
  void MoveRight() { ++mmlstringpos; }
};

// The cursor of the passes, over their line buffer.
using LineScan = Cursor<true>;
// The cursor over a line where it lies, `length` bytes.
using InPlaceScan = Cursor<false>;

// --- Numbers ---
// Each step is entered with the cursor on the character before the digit it
// looks for, and leaves the number in `dummyval2`.

// A first digit after the cursor; false, with the cursor on what stands
// there, when there is none.
template <typename C>
MML2YEX_HOT bool TakeFirstDigit(C& s) {
  s.MoveRight();
  s.Read();
  if (!IsDigit(s.Buffer2)) return false;
  s.dummyval2 = s.Buffer2 - '0';
  return true;
}

// A second digit and, with `up_to_three`, a third, after the first.
template <typename C>
MML2YEX_HOT void TakeMoreDigits(C& s, bool up_to_three) {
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

// One digit and up to `most` - 1 more (`most` is 2 or 3); false when there
// is not even one.
template <typename C>
MML2YEX_HOT bool TakeDigits(C& s, int most) {
  if (!TakeFirstDigit(s)) return false;
  TakeMoreDigits(s, most == 3);
  return true;
}

// --- Lengths ---

// The ticks of the length forms, from their table.
constexpr int kTicks1 = FormTicks("1"), kTicks1Dot = FormTicks("1."), kTicks12 = FormTicks("12");
constexpr int kTicks16 = FormTicks("16"), kTicks16Dot = FormTicks("16.");
constexpr int kTicks2 = FormTicks("2"), kTicks2Dot = FormTicks("2.");
constexpr int kTicks3 = FormTicks("3"), kTicks32 = FormTicks("32");
constexpr int kTicks4 = FormTicks("4"), kTicks4Dot = FormTicks("4.");
constexpr int kTicks6 = FormTicks("6");
constexpr int kTicks8 = FormTicks("8"), kTicks8Dot = FormTicks("8.");

// What a length reader gives besides ticks: no length (after a note the
// default length then), and a "%" without a digit, where the compilation
// stops.
constexpr int kNoLength = -1;
constexpr int kNoTicks = -2;

// The length after a note, "r" or "&", entered on its last character:
// 1 1. 12 16 16. 2 2. 3 32 4 4. 6 8 8. or "%" and 1 to 3 digits of ticks
// (up to 999: the record holds their low byte). The three steps after "1"
// follow each other, so 1.2, 1.6, 126 and the like are lengths too.
template <typename C>
MML2YEX_HOT int ReadNoteLength(C& s) {
  s.MoveRight();
  s.Read();
  int ticks = kNoLength;
  // A form and its dotted form: the cursor moves onto the character after
  // the digit, and over a dot there.
  auto maybe_dotted = [&s, &ticks](int plain, int dotted) MML2YEX_HOT_LAMBDA {
    ticks = plain;
    s.MoveRight();
    s.Read();
    if (s.Buffer2 == '.') {
      ticks = dotted;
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
        ticks = kTicks12;
        s.MoveRight();
      }
      s.Read();
      if (s.Buffer2 == '6') maybe_dotted(kTicks16, kTicks16Dot);
      break;
    case '3':
      // The cursor stays on the "3" (or moves onto the "2" of 32); the
      // dispatcher skips it.
      ticks = kTicks3;
      s.Peek();
      if (s.Buffer2 == '2') {
        ticks = kTicks32;
        s.MoveRight();
      }
      s.length_end = s.mmlstringpos + 1;
      break;
    case '6':
      ticks = kTicks6;
      s.MoveRight();
      break;
    case '%':
      if (!TakeDigits(s, 3)) return kNoTicks;
      ticks = s.dummyval2;
      break;
    default: break;
  }
  return ticks;
}

// "l" and a length form, entered on the "l": calls `set(ticks)` with each
// default length it reads (0 to 255), the last of which counts; false when
// it stops at a "%" with no digit after it. Its seven tests ("4", "8", "1",
// "2", "3", "6", "%") are not exclusive: each looks at the character the
// one before it left under test, and a later test that matches a peeked
// character wins (l48 is 12 ticks).
template <typename C, typename Set>
MML2YEX_HOT bool ReadLengthCommand(C& s, Set&& both) {
  s.MoveRight();
  s.Read();
  const bool three_after_l = s.Buffer2 == '3';
  // A form and its dotted form: the cursor stays on the digit and moves
  // onto a dot that the peek finds after it.
  auto peek_dotted = [&](int ticks, int dotted) MML2YEX_HOT_LAMBDA {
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
    if (!TakeFirstDigit(s)) return false;
    TakeMoreDigits(s, true);
    both(s.dummyval2 & 0xFF);
  }
  // Most forms leave the cursor on their last digit or dot, which selects no
  // command and would only be passed over: step over it here.
  if (IsDigit(s.CharAt(s.mmlstringpos)) || s.CharAt(s.mmlstringpos) == '.') s.MoveRight();
  return true;
}

// --- Octaves ---

// The octave an "o" sets from the one character it takes: its digit value,
// at most 7; any other character gives octave 0.
constexpr int OctaveDigit(int c) {
  const int value = IsDigit(c) ? c - '0' : 0;
  return value > kMaxOctave ? kMaxOctave : value;
}

// --- Records ---

// A record as a command reads it, before the state it is compiled in: a
// note's code still wants its octave, and a length left out the default
// length.
struct RecordForm {
  std::uint8_t code = 0;   // the code; for a note its letter value with a "+"
  std::uint8_t param = 0;  // the parameter, unless it is the default length
  bool note = false;       // the code is 12 x octave higher
  bool flat = false;       // a note's "-": one lower, but not in octave 0
  bool default_length = false;

  // The record in octave `octave` with the default length `length`.
  std::uint8_t CodeIn(int octave) const {
    if (!note) return code;
    return static_cast<std::uint8_t>(code + kOctaveSteps * octave - (flat && octave != 0 ? 1 : 0));
  }
  std::uint8_t ParamWith(std::uint8_t length) const { return default_length ? length : param; }
};

}  // namespace mml2yex
