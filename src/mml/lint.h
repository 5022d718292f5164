// Warnings about the mistakes real scores make: lines that do not go where
// their writer meant, text that is compiled though it reads as a comment,
// characters and digits that are skipped, parts of different lengths, Timer B
// values too fast to be meant. The linter watches a normal compilation and
// changes nothing of it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostic.h"
#include "mml/line_text.h"
#include "mml/observer.h"
#include "output/yex_format.h"

namespace mml2yex {

class Linter : public TranslationObserver {
 public:
  Linter(std::string score_name, Reporter& reporter)
      : name_(std::move(score_name)), reporter_(reporter) {}

  void TimerBLine(std::string_view text) override;
  void LineRead(int part, int line, std::string_view text) override;
  void Command(const CommandEvent& e) override;
  void Skipped(int column, int ch, bool first_compile) override;
  void LineDone(bool first_compile) override;
  void PartDone(int /*part*/) override {}

  // The warnings that need the whole score: parts of different lengths.
  void Finish();

 private:
  void Warn(int line, int column, std::string_view source, const std::string& message,
            const char* kind);
  void Warn(int column, const std::string& message, const char* kind) {
    Warn(line_, column, text_.view(), message, kind);
  }
  void CheckLineStart(LineText text);
  void LeftoverAfter(int column);

  std::string name_;
  Reporter& reporter_;

  // The line being compiled, and what the linter knows of it.
  int line_ = 0;
  LineText text_;
  int semicolon_ = 0;  // column of the first ';' on the compiled part of the line
  std::vector<std::string> after_semicolon_;
  int form_start_ = 0;     // column of the last command
  int form_end_ = 0;       // the first column after its form
  int leftover_next_ = 0;  // where a run of left-over digits would go on
  bool length_form_ = false;
  int last_length_ = 0;       // ticks of the last length form
  int skipped_run_end_ = -1;  // the column after the run of skipped characters last told

  struct PartLength {
    long ticks = 0;
    int records = 0;
    int line = 0;
    int column = 0;
    std::string source;
  };
  std::array<PartLength, kPartCount> parts_;
};

}  // namespace mml2yex
