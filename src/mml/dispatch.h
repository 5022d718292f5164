// The command dispatcher, written once for every compiler of a line: the
// character under the cursor selects a command, which reads what it takes
// (mml/forms.h, numbers.h, notes.h, control.h) and hands what it read to a
// machine. The passes' translator is the machine that writes records in the
// state it holds (mml/translator.h); the one-read compiler's line summary is
// the one that keeps the state symbolic and makes recipes of the records
// (compile/line_summary.cc). A machine has:
//
//   void Write(const RecordForm& r);   a record, as it reads before the state
//   void SetOctave(int octave);        "o": 0 to 7
//   void StepOctave(int by);           ">" (+1) and "<" (-1), held to 0 to 7
//   void SetLength(int ticks);         "l": the default length, 0 to 255 (an
//                                      "l" may set several, the last counts)
//   void Stop(const char* need, int column, int found);
//                                      a missing number: the compilation stops
//   void StopInLength(int l_column, int column);
//                                      an "l" that reads a "%" with no digit
//   bool GoOnWithoutDigit(std::uint8_t code, int column, int found);
//                                      "*" or "V" with no digit: true to go on
//
// Every command leaves the cursor on the first character that it did not
// take; after a stop the cursor is where the stop is, and the dispatcher's
// caller goes no further.
#pragma once

#include "mml/control.h"
#include "mml/forms.h"
#include "mml/notes.h"
#include "output/event_codes.h"

namespace mml2yex {

// The note letters "a" to "g", in that order, and their values.
constexpr int kNoteValuesFromA[] = {LetterValue('a'), LetterValue('b'), LetterValue('c'),
                                    LetterValue('d'), LetterValue('e'), LetterValue('f'),
                                    LetterValue('g')};

// Runs the command selected by the character under the cursor (`Buffer2`),
// past the start of a selected line.
template <typename M, typename C>
MML2YEX_HOT void Dispatch(M& m, C& s) {
  // Notes, lengths and octaves are most of any score: they are tested first,
  // in a few compares, before the switch sorts out the rest.
  const int c = s.Buffer2;
  if (static_cast<unsigned>(c - 'a') <= 'g' - 'a')
    return NoteCommand(m, s, kNoteValuesFromA[c - 'a']);
  if (c == 'l') return LengthCommand(m, s);
  if (c == 'o') return OctaveCommand(m, s);
  if (c == '>') return OctaveStepCommand(m, s, +1);
  if (c == '<') return OctaveStepCommand(m, s, -1);
  switch (c) {
    case '[': return BareCommand(m, s, kCodeLoopStart);
    case ']': return LoopEndCommand(m, s);
    case '*': return FlagCommand(m, s, kCodeStar);
    case 'V': return FlagCommand(m, s, kCodeV);
    case 'r': return RestOrTieCommand(m, s, kCodeRest);
    case '&': return RestOrTieCommand(m, s, kCodeTie);
    case '@': return NumberCommand(m, s, kCodeTimbre, "'@' needs a timbre number of 1 to 3 digits");
    case '#': return NumberCommand(m, s, kCodeHash, "'#' needs a number of 1 to 3 digits");
    case 'p': return PanCommand(m, s);
    case 't': return NumberCommand(m, s, kCodeTimerB, "'t' needs a Timer B value of 1 to 3 digits");
    case 'v': return VolumeCommand(m, s);
    case '!': return PitchBendCommand(m, s);
    case 'L': return BareCommand(m, s, kCodeL);
    default:
      // Anything else is passed over: a part letter past the start of a line
      // too (SelectLine has decided what one first on a line does).
      s.MoveRight();
      return;
  }
}

}  // namespace mml2yex
