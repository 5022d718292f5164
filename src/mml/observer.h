// What a compilation shows a watcher as it goes, so that warnings about a
// score (the lint mode) can be worked out without changing how it compiles.
#pragma once

#include <string_view>
#include <vector>

#include "common/diagnostic.h"

namespace mml2yex {

// One command compiled on a line.
struct CommandEvent {
  int part = 0;
  int line = 0;
  int column = 0;    // of the command's character
  int end = 0;       // the cursor after it: the first column it did not take
  int form_end = 0;  // the first column after its length form (after `end` for
                     // a "3" or "32", which the cursor rests on)
  int ch = 0;        // the command's character
  int code = -1;     // the record it wrote, -1 for none
  int param = 0;
  int octnum = 0;  // the octave and default length after it
  int defnotelength = 0;
  bool first_compile = false;  // the first pass that compiles this line
};

class TranslationObserver {
 public:
  virtual ~TranslationObserver() = default;
  // Line 1 of the score, the title, as read (`present` is false for a score
  // with no line at all).
  virtual void TitleLine(std::string_view text, bool present) = 0;
  // Line 2 of the score, the Timer B line, as read.
  virtual void TimerBLine(std::string_view text) = 0;
  // Every score line from line 3 on, in every pass, before it is compiled.
  virtual void LineRead(int part, int line, std::string_view text) = 0;
  // A command of a compiled line.
  virtual void Command(const CommandEvent& e) = 0;
  // A character past position 1 of a compiled line that selects no command
  // and is passed over.
  virtual void Skipped(int column, int ch, bool first_compile) = 0;
  // The end of a compiled line.
  virtual void LineDone(bool first_compile) = 0;
  // The end of a part's pass.
  virtual void PartDone(int part) = 0;
};

// Where a compilation that goes on past its errors tells them (the lint):
// each is the stop that a compilation without it makes at that place.
class ErrorSink {
 public:
  virtual ~ErrorSink() = default;
  virtual void Error(const CompileError& e) = 0;
};

// The watchers of one compilation (the linter, the playground's line
// index...), each shown every step, in the order given; a null one is none.
using TranslationObservers = std::vector<TranslationObserver*>;

// The observers of a list that are there.
inline TranslationObservers Watching(const TranslationObservers& observers) {
  TranslationObservers there;
  for (TranslationObserver* o : observers) {
    if (o) there.push_back(o);
  }
  return there;
}

}  // namespace mml2yex
