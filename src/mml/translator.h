// MML translation: one pass of the line scanner over the score, the command
// dispatcher and every command handler. The handlers live in one file per
// family (scanner.cc, numbers.cc, notes.cc, control.cc); they share the state
// below, which belongs to one compilation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/diagnostic.h"
#include "mml/score_reader.h"
#include "output/writer.h"

namespace mml2yex {

// A position past the end of the line reads as this: no command, digit or sign.
constexpr int kNoChar = -1;

// The digit test. For one character, converting it as a number and taking it
// for a digit when the result is non-zero or the text is "0" accepts exactly
// the ten digit characters.
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }

class Translator {
 public:
  Translator(YexWriter& writer, Reporter& reporter, std::string score_name)
      : writer_(writer), reporter_(reporter), score_name_(std::move(score_name)) {}

  // --- Line scanner and dispatcher (scanner.cc) ---

  // One pass: compiles the lines of part `currentchannel` from the reader's
  // position to the end of the score, then ends the part.
  void InterpretMML(ScoreReader& score);
  // Compiles one score line for the current part.
  void CompileLine(std::string_view line, int line_number);
  // Runs the command selected by the character under the cursor.
  void selmmlevent();
  void PartLetterCommand();
  void NoCommand();

  int CharAt(int pos) const {
    return static_cast<unsigned>(pos - 1) < static_cast<unsigned>(RetVal)
               ? static_cast<unsigned char>(Buffer[pos - 1])
               : kNoChar;
  }
  void Read() { Buffer2 = CharAt(mmlstringpos); }
  void Peek() { Buffer2 = CharAt(mmlstringpos + 1); }
  void MoveRight() { ++mmlstringpos; }

  // --- Number readers (numbers.cc) ---
  // Each is entered with the cursor on the character before the first digit.
  // `need` says what the command needed, for the message of the error exit.

  // One required digit and up to two more.
  void GetThreeDigits(const char* need);
  // Up to three digits, none required: `stopsub` is 1 when there was none.
  void GetThreeDigits2();
  // One required digit and up to one more.
  void GetTwoDigits(const char* need);
  // Moves right and takes a digit there into `dummyval2`; false for a non-digit.
  bool TakeFirstDigit();
  // Takes a second digit and, with `up_to_three`, a third after it.
  void TakeMoreDigits(bool up_to_three);
  // Stops the compilation at the character under the cursor.
  [[noreturn]] void ErrorExit(const std::string& need);

  // --- Notes, lengths and octaves (notes.cc) ---
  void NoteCommand(int base_value);
  void RestCommand();
  void TieCommand();
  void GetNoteLength();
  void LengthCommand();
  void OctaveCommand();
  void OctaveUpCommand();
  void OctaveDownCommand();

  // --- Control commands (control.cc) ---
  void LoopStartCommand();
  void LoopEndCommand();
  void FlagCommand(std::uint8_t code);
  void TimbreCommand();
  void HashCommand();
  void PanCommand();
  void TimerBCommand();
  void VolumeCommand();
  void PitchBendCommand();
  void LCommand();

  // Writes `notenum`, `notelength` as one record and sets `notelength` back
  // to the default length.
  void WriteNote() {
    writer_.WriteRecord(notenum, notelength);
    notelength = defnotelength;
  }

  // A warning about the character at `column` of the current line.
  void Warn(int column, std::string message);
  // True in the first pass that compiles the current line: a line for one
  // part is compiled once, a line for every part first in part A's pass.
  bool FirstCompileOfLine() const { return !line_is_shared_ || currentchannel == 0; }

  // Part of the pass, 0 to 9 for A to J.
  int currentchannel = 0;

  // Musical state: set once for the run, carried from line to line and from
  // part to part.
  std::uint8_t octnum = 4;
  std::uint8_t octmult = 48;
  std::uint8_t defnotelength = 24;
  std::uint8_t notelength = 24;
  std::uint8_t notenum = 0;

  // The current line and the cursor, a 1-based position in it.
  std::string_view Buffer;
  int RetVal = 0;
  std::uint16_t mmlstringpos = 1;
  int keepgoing = 1;
  int line_number = 0;

  // The character under test (kNoChar past the end of the line), and the
  // scratch of the number readers.
  int Buffer2 = kNoChar;
  int RetStr1 = kNoChar;
  int dummyval2 = 0;
  int dummyval3 = 0;
  int dummyval4 = 0;
  int stopsub = 0;

  // Values that control commands carry from their reader to their record.
  int neirobangou = 0;
  std::uint8_t timerbsetting2 = 0;
  std::uint8_t pitchbend = 0;

 private:
  YexWriter& writer_;
  Reporter& reporter_;
  std::string score_name_;
  bool line_is_shared_ = true;  // the line is compiled into every part
};

}  // namespace mml2yex
