// The lines that the one-read compiler holds back: read since the passes
// were last brought up to date, writing no record and unable to stop.
#pragma once

#include <array>
#include <cstdint>

#include "compile/line_summary.h"
#include "output/yex_format.h"

namespace mml2yex {

// The lines read since the passes were last brought up to date that write
// no record and cannot stop, in order, held where they lie in the read
// buffer, all in the one window of masks: a line's change is worked out
// only when a pass needs it, from the last line back, and not at all for the
// lines before one that sets both the octave and the length, which most
// lines do. They are let go before the window moves on.
class PendingLines {
 public:
  static constexpr int kCapacity = 512;

  PendingLines(const LineSummariser& summariser, std::array<StateChange, kPartCount>& pass_change)
      : summariser_(summariser), pass_change_(pass_change) {}

  bool full() const { return count_ == kCapacity; }
  // A line of `part` (-1: of every part) whose change is not worked out yet.
  void Add(const LineText& line, int part, int start) {
    Add(line.window, line.base, line.base + static_cast<int>(line.size), part, start);
  }
  // The same for the line from byte `base` of the window `window` to byte
  // `end`.
  void Add(MaskWindow* window, int base, int end, int part, int start) {
    window_ = window;
    lines_[count_++].head = {static_cast<std::uint16_t>(base),
                             static_cast<std::uint16_t>(end - base), static_cast<std::int8_t>(part),
                             static_cast<std::uint8_t>(start), false};
  }
  // The same, with its change.
  void Add(const LineText& line, int part, const StateChange& change) {
    window_ = line.window;
    lines_[count_++] = {
        {static_cast<std::uint16_t>(line.base), static_cast<std::uint16_t>(line.size),
         static_cast<std::int8_t>(part), 1, true},
        change};
  }
  // Brings the pass of `part` up to date.
  void Fold(int part) {
    StateChange after;  // of the lines after the one looked at
    for (int i = count_ - 1; i >= from_[part] && !after.Settled(); --i) {
      Line& l = lines_[i];
      if (l.head.part >= 0 && l.head.part != part) continue;
      if (!l.head.summarised) {
        const LineText text{window_->bytes() + l.head.base, l.head.size, l.head.size, window_,
                            l.head.base};
        l.change = summariser_.SilentChange(text, l.head.start);
        l.head.summarised = true;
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
  // A line in the window, kept small: many are held, and most are only
  // written.
  struct Head {
    std::uint16_t base;  // where it begins in the window
    std::uint16_t size;  // at most 2046
    std::int8_t part;
    std::uint8_t start;
    bool summarised;
  };
  struct Line {
    Head head;
    StateChange change;
  };
  static_assert(MaskWindow::kBlocks * kBlock <= 65536, "a place in the window fits 16 bits");

  const LineSummariser& summariser_;
  MaskWindow* window_ = nullptr;
  std::array<StateChange, kPartCount>& pass_change_;
  std::array<Line, kCapacity> lines_;
  int count_ = 0;
  std::array<int, kPartCount> from_{};  // the first line not yet in each pass
};

}  // namespace mml2yex
