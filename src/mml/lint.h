// Warnings about the mistakes real scores make: lines that do not go where
// their writer meant, text that is compiled though it reads as a comment,
// characters and digits that are skipped, state that one part leaves to the
// next, values the file cannot hold, loops that do not match, bytes from
// other editors, Timer B values too fast to be meant or written as beats per
// minute, ties that strike their note again. The linter watches a normal
// compilation and changes nothing of it; what needs the song as it plays
// (the parts' lengths and loops) its caller works out and tells through it.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/diagnostic.h"
#include "mml/line_view.h"
#include "mml/observer.h"
#include "output/yex_format.h"

namespace mml2yex {

// What the musician asked of the warnings.
struct LintOptions {
  std::set<WarningKind> disabled;  // kinds turned off, as with -Wno-KIND
  int most_per_kind = 20;          // told of one kind before the rest are only counted
  int most_errors = 20;            // errors told before the rest are only counted
};

class Linter : public TranslationObserver {
 public:
  Linter(std::string score_name, Reporter& reporter, LintOptions options = {});

  void TitleLine(std::string_view text, bool present) override;
  void TimerBLine(std::string_view text) override;
  void LineRead(int part, int line, std::string_view text) override;
  void Command(const CommandEvent& e) override;
  void Skipped(int column, int ch, bool first_compile) override;
  void LineDone(bool first_compile) override;
  void PartDone(int part) override;

  // Warnings about a part as a whole, which the caller works out from the
  // song as it plays: told at the part's last note, rest or tie, or at the
  // place it loops from ('L', or a ']' of no count).
  void WarnAtPartEnd(int part, const std::string& message, WarningKind kind);
  void WarnAtPartLoop(int part, const std::string& message, WarningKind kind);

  // The warnings that need the whole score (with `compiled`, when it gave
  // a file), and a line for each kind whose warnings were only counted past
  // the limit.
  void Finish(bool compiled = true);
  // Warnings found but not shown, past the limit of their kind.
  int counted_only() const { return counted_only_; }

 private:
  void Warn(int line, int column, std::string_view source, const std::string& message,
            WarningKind kind);
  void Warn(int column, const std::string& message, WarningKind kind) {
    Warn(line_, column, text_.view(), message, kind);
  }
  void WarnFile(const std::string& message, WarningKind kind);
  void CheckLineStart(LineView text);
  void CheckBytes(int line, std::string_view raw);
  void CheckPartState(const CommandEvent& e);
  void CheckLoop(const CommandEvent& e);
  void CheckValue(const CommandEvent& e);
  void CheckTie(const CommandEvent& e);
  void CheckTempo(int line, int column, std::string_view source, const std::string& command,
                  double written, int timer_b);
  void LeftoverAfter(int column);
  void FlushSkippedWord();

  std::string name_;
  Reporter& reporter_;
  LintOptions options_;
  std::set<std::tuple<int, int, std::string>> told_;  // loop findings: line, column, message
  std::array<int, kWarningKindCount> per_kind_{};
  int counted_only_ = 0;

  // What the first lines said of the bytes.
  bool empty_ = false;
  bool utf16_ = false;
  bool line_ends_told_ = false;

  // The line being compiled, and what the linter knows of it.
  int line_ = 0;
  LineView text_;
  bool line_shared_ = false;  // compiled into every part
  int semicolon_ = 0;         // column of the first ';' on the compiled part of the line
  std::vector<std::string> after_semicolon_;
  int form_start_ = 0;  // column of the last command
  int form_end_ = 0;    // the first column after its form
  int form_ch_ = 0;     // its character
  int form_param_ = 0;  // the parameter of its record
  // The note right before the last command, if it was one: its column and
  // the first column after its form.
  int note_start_ = 0;
  int note_end_ = 0;
  int note_param_ = 0;
  int leftover_next_ = 0;  // where a run of left-over digits would go on
  bool length_form_ = false;
  int last_length_ = 0;       // ticks of the last length form
  int skipped_run_end_ = -1;  // the column after the run of skipped characters last told

  // A skipped run whose word goes on with commands: told at the word's end,
  // with what they gave.
  struct SkippedWord {
    int column = 0;  // 0: none
    int word_end = 0;
    std::string message;
    std::vector<std::string> gave;
  } skipped_word_;

  // The state a pass starts with, which the pass before left.
  int pass_ = -1;
  int octave_, length_;   // after the last command of any pass
  int state_owner_ = -1;  // the part whose pass last changed them
  struct PassStart {
    int octave = 0, length = 0, owner = -1;
    bool octave_set = false, length_set = false, told = false;
  } pass_start_;

  // Loops of the current pass.
  struct OpenLoop {
    int line = 0;
    int column = 0;
    std::string source;
    bool shared = false;
    bool timed = false;  // holds a note, rest or tie
  };
  std::vector<OpenLoop> loops_;

  // A place in the score that a warning about a whole part points at.
  struct Place {
    int line = 0;
    int column = 0;
    std::string source;
  };
  struct PartPlaces {
    int notes = 0;
    Place last_timed;  // its last note, rest or tie
    Place loop;        // its first 'L'
    Place endless;     // its first ']' of no count
  };
  void WarnAt(const Place& place, const std::string& message, WarningKind kind);
  std::array<PartPlaces, kPartCount> parts_;
};

}  // namespace mml2yex
