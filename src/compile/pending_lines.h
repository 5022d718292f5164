// The lines that the one-read compiler holds back: read since the passes
// were last brought up to date, writing no record and unable to stop.
#pragma once

#include <array>

#include "compile/line_summary.h"
#include "output/yex_format.h"

namespace mml2yex {

// The lines read since the passes were last brought up to date that write
// no record and cannot stop, in order, held where they lie in the read
// buffer: a line's change is worked out only when a pass needs it, from the
// last line back, and not at all for the lines before one that sets both
// the octave and the length, which most lines do.
class PendingLines {
 public:
  static constexpr int kCapacity = 512;

  PendingLines(const LineSummariser& summariser, std::array<StateChange, kPartCount>& pass_change)
      : summariser_(summariser), pass_change_(pass_change) {}

  bool full() const { return count_ == kCapacity; }
  // A line of `part` (-1: of every part) whose change is not worked out yet.
  void Add(const LineText& line, int part, int start) {
    lines_[count_++] = {line, part, start, false, {}};
  }
  // The same, with its change.
  void Add(const LineText& line, int part, const StateChange& change) {
    lines_[count_++] = {line, part, 1, true, change};
  }
  // Brings the pass of `part` up to date.
  void Fold(int part) {
    StateChange after;  // of the lines after the one looked at
    for (int i = count_ - 1; i >= from_[part] && !after.Settled(); --i) {
      Line& l = lines_[i];
      if (l.part >= 0 && l.part != part) continue;
      if (!l.summarised) {
        l.change = summariser_.Summarise(l.text, l.start).change;
        l.summarised = true;
      }
      after = l.change.Then(after);
    }
    pass_change_[part] = pass_change_[part].Then(after);
    from_[part] = count_;
  }
  // Brings every pass up to date, and lets the lines go.
  void FoldAll() {
    for (int p = 0; p < kPartCount; ++p) Fold(p);
    count_ = 0;
    from_.fill(0);
  }

 private:
  struct Line {
    LineText text;
    int part;
    int start;
    bool summarised;
    StateChange change;
  };

  const LineSummariser& summariser_;
  std::array<StateChange, kPartCount>& pass_change_;
  std::array<Line, kCapacity> lines_;
  int count_ = 0;
  std::array<int, kPartCount> from_{};  // the first line not yet in each pass
};

}  // namespace mml2yex
