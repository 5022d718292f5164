// Notes, rests, ties, the default length and the octave: what each command
// reads, handed to the machine `m` (see mml/dispatch.h).
#pragma once

#include "mml/forms.h"
#include "mml/numbers.h"
#include "output/event_codes.h"

namespace mml2yex {

// The length after a note, "r" or "&" into `r`: its ticks, or the default
// length when none is given. False when the compilation stops at a "%".
template <typename M, typename C>
MML2YEX_HOT bool GetNoteLength(M& m, C& s, RecordForm* r) {
  const int ticks = ReadNoteLength(s);
  if (ticks == kNoTicks) {
    m.Stop("'%' needs a length in ticks of 1 to 3 digits", s.mmlstringpos, s.Buffer2);
    return false;
  }
  r->default_length = ticks == kNoLength;
  r->param = static_cast<std::uint8_t>(ticks);
  return true;
}

// c d e f g a b, an optional "-" or "+", a length: a note of 12 x octave +
// letter value + accidental. In octave 0 a "-" is taken but changes nothing.
template <typename M, typename C>
MML2YEX_HOT void NoteCommand(M& m, C& s, int base_value) {
  RecordForm r;
  r.code = static_cast<std::uint8_t>(base_value);
  r.note = true;
  s.Peek();
  if (s.Buffer2 == '-') {
    s.MoveRight();
    r.flat = true;
  }
  if (s.Buffer2 == '+') {
    s.MoveRight();
    ++r.code;
  }
  if (GetNoteLength(m, s, &r)) m.Write(r);
}

// "r" and a length: a rest; "&" and a length: a tie.
template <typename M, typename C>
MML2YEX_HOT void RestOrTieCommand(M& m, C& s, std::uint8_t code) {
  RecordForm r;
  r.code = code;
  if (GetNoteLength(m, s, &r)) m.Write(r);
}

// "l" and a length form: sets the default length.
template <typename M, typename C>
MML2YEX_HOT void LengthCommand(M& m, C& s) {
  const int start = s.mmlstringpos;
  if (!ReadLengthCommand(s, [&m](int ticks) MML2YEX_HOT_LAMBDA { m.SetLength(ticks); })) {
    m.StopInLength(start, s.mmlstringpos);
  }
}

// "o" and one character: the octave, its digit value at most 7; any other
// character gives octave 0 and is taken too.
template <typename M, typename C>
MML2YEX_HOT void OctaveCommand(M& m, C& s) {
  s.MoveRight();
  s.Read();
  m.SetOctave(OctaveDigit(s.Buffer2));
  s.MoveRight();
}

// ">": one octave up, at most 7; "<": one octave down, at least 0.
template <typename M, typename C>
MML2YEX_HOT void OctaveStepCommand(M& m, C& s, int by) {
  m.StepOctave(by);
  s.MoveRight();
}

}  // namespace mml2yex
