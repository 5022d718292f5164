// MML translation: one pass of the line scanner over the score, with the
// translator as the machine of the command dispatcher (mml/dispatch.h) that
// writes the records in the state it holds. The readers and the handlers are
// inline templates, so that the dispatcher's loop compiles into one function
// that keeps the cursor in registers; the cold paths (messages) are in
// numbers.cc, notes.cc and control.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/diagnostic.h"
#include "mml/command_chars.h"
#include "mml/forms.h"
#include "mml/line_length.h"
#include "mml/line_view.h"
#include "mml/observer.h"
#include "mml/score_reader.h"
#include "output/event_codes.h"
#include "output/writer.h"

namespace mml2yex {

// The line buffer: the longest line, and zero bytes after it, so that reading
// past the end of a line needs no test of its own (no command reads more
// than two positions past the end).
constexpr std::size_t kLinePadding = 16;
constexpr std::size_t kLineBufferSize = kMaxLineLength + kLinePadding;

// The current line: its bytes, cut at the first NUL, then zero bytes.
struct LineBuffer {
  unsigned char Buffer[kLineBufferSize] = {};
  int RetVal = 0;  // the line's length

  LineView Text() const {
    return LineView(
        std::string_view(reinterpret_cast<const char*>(Buffer), static_cast<std::size_t>(RetVal)));
  }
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
  // Shows the compilation to the `observers` from now on (none: to nobody).
  void set_observers(const TranslationObservers& observers) { observers_ = Watching(observers); }
  // With observers only: a stop no longer ends the compilation but goes to
  // `errors` (null: it ends it), and the line goes on after the command that
  // failed.
  void set_recovery(ErrorSink* errors) { recovery_ = errors; }
  // Makes `line` the current line, cut at its first NUL byte, and gives the
  // scan of it from position 1.
  LineScan SetLine(std::string_view line);
  // Runs the command selected by the character under the cursor, past the
  // start of a selected line. It is inlined into the line loop.
  void selmmlevent(LineScan& s);

  // --- The machine of the dispatcher: what the commands do in the passes ---

  // The record in the current octave and default length.
  void Write(const RecordForm& r) {
    notenum = r.CodeIn(octnum);
    notelength = r.ParamWith(defnotelength);
    WriteNote();
  }
  void SetOctave(int octave) { octnum = static_cast<std::uint8_t>(octave); }
  void StepOctave(int by) {
    if (by > 0 && octnum < kMaxOctave) ++octnum;
    if (by < 0 && octnum > 0) --octnum;
  }
  void SetLength(int ticks) { notelength = defnotelength = static_cast<std::uint8_t>(ticks); }
  [[noreturn]] void Stop(const char* need, int column, int found) {
    ErrorExit(need, column, found);
  }
  [[noreturn]] void StopInLength(int l_column, int column) { LengthPercentError(l_column, column); }
  // Prints "error", warns (once for a run of them) and goes on.
  bool GoOnWithoutDigit(std::uint8_t code, int column, int found) {
    FlagWithoutDigit(code, column, found);
    return true;
  }

  // Stops the compilation at `column`, where `found` stands.
  [[noreturn]] void ErrorExit(const std::string& need, int column, int found);
  [[noreturn]] void LengthPercentError(int length_start, int column);
  void FlagWithoutDigit(std::uint8_t code, int column, int found);
  // Tells the flag warning held back, if any.
  void FlushFlagWarning();

  // Writes `notenum`, `notelength` as one record and sets `notelength` back
  // to the default length.
  void WriteNote() {
    writer_.WriteRecord(notenum, notelength);
    notelength = defnotelength;
  }

  // A warning of `kind` about the character at `column` of the current line.
  void Warn(int column, std::string message, WarningKind kind) const;
  // Told `e`, the stop of the command at `command_column`, goes on: moves
  // the cursor past the command and what was given in place of its number
  // ("#x", "v+2", "@piano"), or past the end of a header line ("#title
  // ..."), so that one slip gives one error.
  void GoOnAfter(const CompileError& e, int command_column, LineScan& s);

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
  TranslationObservers observers_;
  ErrorSink* recovery_ = nullptr;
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
