// MML translation: one pass of the line scanner over the score, the command
// dispatcher and every command handler. The handlers of each family live in
// their own header (numbers.h, notes.h, control.h) as inline functions, so
// that the dispatcher's loop compiles into one function that keeps the cursor
// in registers; their cold paths (messages) are in the matching .cc files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/diagnostic.h"
#include "mml/line_view.h"
#include "mml/observer.h"
#include "mml/score_reader.h"
#include "output/event_codes.h"
#include "output/writer.h"

namespace mml2yex {

// A position past the end of the line reads as this: no command, digit or
// sign. A line ends at its first NUL byte, so no character of a line is 0.
constexpr int kNoChar = 0;

// The line buffer: the longest line, and zero bytes after it, so that reading
// past the end of a line needs no test of its own (no command reads more
// than two positions past the end).
constexpr std::size_t kLinePadding = 16;
constexpr std::size_t kLineBufferSize = kMaxLineLength + kLinePadding;

// The digit test: the ten characters '0' to '9', and nothing else (the end
// of a line, which reads as 0, is none).
inline bool IsDigit(int c) { return static_cast<unsigned>(c - '0') <= 9; }

// The command handlers are inlined into the dispatcher's loop, whatever the
// compiler's size heuristics say: that is what keeps the scan in registers.
#if defined(__GNUC__)
#define MML2YEX_HOT inline __attribute__((always_inline))
#else
#define MML2YEX_HOT inline
#endif

// The characters that select a command other than a part letter: a line
// that begins with one is compiled into every part.
inline constexpr char kCommandChars[] = "[]*Vcdefgabr&lo@#pt><v!L";

constexpr std::array<bool, 256> CommandCharTable() {
  std::array<bool, 256> table{};
  for (const char* c = kCommandChars; *c; ++c) table[static_cast<unsigned char>(*c)] = true;
  return table;
}
inline constexpr std::array<bool, 256> kIsCommandChar = CommandCharTable();

inline bool IsCommandChar(int c) { return c >= 0 && c < 256 && kIsCommandChar[c]; }

// The letters of the ten parts, A to J.
inline bool IsPartLetter(int c) { return c >= 'A' && c <= 'J'; }

// Which lines a pass compiles: the one decision of it, from the line's first
// character. A part letter keeps the line for its part only, and compiling
// starts after the character that goes with the letter; a command character
// makes the line every part's, compiled from its start; anything else (a
// blank, ';', a digit, nothing) makes it a comment.
struct LineSelection {
  int keepgoing;     // 1 when the pass of `part` compiles the line
  int mmlstringpos;  // where compiling starts, 1-based
};
inline LineSelection SelectLine(int first, int part) {
  if (IsPartLetter(first)) return {first - 'A' == part ? 1 : 0, 3};
  return {IsCommandChar(first) ? 1 : 0, 1};
}

// The current line: its bytes, cut at the first NUL, then zero bytes.
struct LineBuffer {
  unsigned char Buffer[kLineBufferSize] = {};
  int RetVal = 0;  // the line's length

  LineView Text() const {
    return LineView(
        std::string_view(reinterpret_cast<const char*>(Buffer), static_cast<std::size_t>(RetVal)));
  }
};

// The current line as the commands see it: the cursor, the character under
// test and the scratch of the number readers. It lives for one line.
struct LineScan {
  // The line buffer's bytes and length, copied here so that the scan keeps
  // them in registers.
  const unsigned char* bytes;
  int length;
  int mmlstringpos = 1;   // 1-based position of the next character to dispatch
  int Buffer2 = kNoChar;  // the character under test
  int RetStr1 = kNoChar;  // the third character a reader examines
  int dummyval2 = 0;      // the number a reader delivers
  int stopsub = 0;        // 1 when GetThreeDigits2 found no digit
  int length_end = 0;     // past a "3" length form the cursor rests on, 0 otherwise

  int CharAt(int pos) const { return bytes[pos - 1]; }
  void Read() { Buffer2 = CharAt(mmlstringpos); }
  void Peek() { Buffer2 = CharAt(mmlstringpos + 1); }
  void MoveRight() { ++mmlstringpos; }
};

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
  template <bool kObserved>
  void CompileLineAs(std::string_view line, int line_number);
  // Shows the compilation to `observer` from now on (nullptr: to nobody).
  void set_observer(TranslationObserver* observer) { observer_ = observer; }
  // Makes `line` the current line, cut at its first NUL byte, and gives the
  // scan of it from position 1.
  LineScan SetLine(std::string_view line);
  // Runs the command selected by the character under the cursor, past the
  // start of a selected line. It is inlined into the line loop.
  void selmmlevent(LineScan& s);

  // --- Number readers (numbers.h) ---
  // Each is entered with the cursor on the character before the first digit.
  // `need` says what the command needed, for the message of the error exit.

  // One required digit and up to two more.
  void GetThreeDigits(LineScan& s, const char* need);
  // Up to three digits, none required: `stopsub` is 1 when there was none.
  void GetThreeDigits2(LineScan& s);
  // One required digit and up to one more.
  void GetTwoDigits(LineScan& s, const char* need);
  // The steps of the readers: a first digit after the cursor (false when
  // there is none), then a second and, with `up_to_three`, a third.
  bool TakeFirstDigit(LineScan& s);
  void TakeMoreDigits(LineScan& s, bool up_to_three);
  // Stops the compilation at `column`, where `found` stands.
  [[noreturn]] void ErrorExit(const std::string& need, int column, int found);

  // --- Notes, lengths and octaves (notes.h) ---
  void NoteCommand(LineScan& s, int base_value);
  void RestCommand(LineScan& s);
  void TieCommand(LineScan& s);
  void GetNoteLength(LineScan& s);
  void LengthCommand(LineScan& s);
  [[noreturn]] void LengthPercentError(int length_start, int column);
  void OctaveCommand(LineScan& s);
  void OctaveUpCommand(LineScan& s);
  void OctaveDownCommand(LineScan& s);

  // --- Control commands (control.h) ---
  void LoopStartCommand(LineScan& s);
  void LoopEndCommand(LineScan& s);
  void FlagCommand(LineScan& s, std::uint8_t code);
  void FlagWithoutDigit(std::uint8_t code, int column, int found);
  // Tells the flag warning held back, if any.
  void FlushFlagWarning();
  void TimbreCommand(LineScan& s);
  void HashCommand(LineScan& s);
  void PanCommand(LineScan& s);
  void TimerBCommand(LineScan& s);
  void VolumeCommand(LineScan& s);
  void PitchBendCommand(LineScan& s);
  void LCommand(LineScan& s);

  // Writes `notenum`, `notelength` as one record and sets `notelength` back
  // to the default length.
  void WriteNote() {
    writer_.WriteRecord(notenum, notelength);
    notelength = defnotelength;
  }

  // A warning of `kind` about the character at `column` of the current line.
  void Warn(int column, std::string message, WarningKind kind) const;
  // True in the first pass that compiles the current line: a line for one
  // part is compiled once, a line for every part first in part A's pass.
  bool FirstCompileOfLine() const { return !line_is_shared_ || currentchannel == 0; }
  // The current line, as read.
  LineView Line() const { return line_.Text(); }

  // Part of the pass, 0 to 9 for A to J.
  int currentchannel = 0;

  // Musical state: set once for the run, carried from line to line and from
  // part to part.
  static constexpr int kStartOctave = 4;
  static constexpr int kStartLength = FormTicks("4");  // a quarter note
  std::uint8_t octnum = kStartOctave;
  std::uint8_t defnotelength = kStartLength;
  std::uint8_t notelength = kStartLength;
  std::uint8_t notenum = 0;

 private:
  YexWriter& writer_;
  Reporter& reporter_;
  std::string score_name_;
  TranslationObserver* observer_ = nullptr;
  // The current line, and where it stands in the score.
  LineBuffer line_;
  int line_number_ = 0;
  bool line_is_shared_ = true;  // the line is compiled into every part
  // A "*" or "V" warning held back until its run on the line ends.
  struct PendingFlag {
    int column = 0;  // of the first argument; 0 for none
    int last = 0;    // of the last argument in the run
    std::uint8_t code = 0;
    int found = 0;
    int more = 0;
  } pending_flag_;
};

}  // namespace mml2yex
