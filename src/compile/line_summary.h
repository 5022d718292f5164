// What one score line does, worked out once for all the parts that compile it:
// how it changes the musical state that one command hands on to the next,
// how many records it writes, and each record as it depends on the state the
// line starts in. The one-read compiler (compile/one_read.h) folds these
// summaries instead of compiling every line in every pass.
//
// Between two commands the compiler carries only the octave and the default
// length (`notelength` equals `defnotelength` then); everything else a
// command uses it writes before it reads. Where a record lies, and how far
// every command moves the cursor, never depend on the state. So a line's
// whole effect on the state is a map of the eight octaves and, when the line
// sets one, a new default length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "compile/block_masks.h"
#include "mml/forms.h"
#include "mml/line_length.h"

namespace mml2yex {

// The state one command hands on to the next: all of it.
struct CarriedState {
  std::uint8_t octnum = 0;
  std::uint8_t defnotelength = 0;
  bool operator==(const CarriedState& o) const {
    return octnum == o.octnum && defnotelength == o.defnotelength;
  }
};

constexpr int kOctaves = 8;  // o0 to o7

// The eight octaves as one byte each, octave x in byte x counted from the
// lowest: a map from an octave before to the octave after.
using OctaveMap = std::uint64_t;
constexpr OctaveMap kEveryOctaveByte = 0x0101010101010101ULL;
constexpr OctaveMap kSameOctaves = 0x0706050403020100ULL;
constexpr int OctaveOf(OctaveMap map, int before) {
  return static_cast<int>(map >> (8 * before) & 0xFF);
}
// A map that leaves one octave, whatever the octave before.
constexpr bool OneOctave(OctaveMap map) { return map == (map & 0xFF) * kEveryOctaveByte; }

// What a run of commands does to the carried state.
struct StateChange {
  OctaveMap octave = kSameOctaves;  // after, for each before
  bool sets_length = false;
  std::uint8_t length = 0;  // the default length it leaves, when it sets one

  CarriedState Apply(CarriedState s) const {
    return {static_cast<std::uint8_t>(OctaveOf(octave, s.octnum)),
            sets_length ? length : s.defnotelength};
  }
  // This change, then `next`.
  StateChange Then(const StateChange& next) const {
    if (next.octave == kSameOctaves && !next.sets_length) return *this;  // no change after
    StateChange c;
    c.sets_length = sets_length || next.sets_length;
    c.length = next.sets_length ? next.length : length;
    // After a change that leaves one octave, that octave whatever came before;
    // after one octave, the one `next` makes of it.
    if (OneOctave(next.octave)) {
      c.octave = next.octave;
      return c;
    }
    if (OneOctave(octave)) {
      c.octave =
          static_cast<OctaveMap>(OctaveOf(next.octave, OctaveOf(octave, 0))) * kEveryOctaveByte;
      return c;
    }
    c.octave = 0;
    for (int x = 0; x < kOctaves; ++x) {
      c.octave |= static_cast<OctaveMap>(OctaveOf(next.octave, OctaveOf(octave, x))) << (8 * x);
    }
    return c;
  }
  // A change that leaves one octave and sets the length: nothing before it
  // counts, and every record after it is known.
  bool Settled() const { return sets_length && OneOctave(octave); }
  bool operator==(const StateChange& o) const {
    return octave == o.octave && sets_length == o.sets_length &&
           (!sets_length || length == o.length);
  }
};

// One record of a line, as it depends on the state at the line's start:
// the record as its command read it, and what the line did to the state
// before it.
struct RecordRecipe : RecordForm {
  StateChange before;

  // The record's code and parameter for a line that starts in `start`.
  void Make(CarriedState start, std::uint8_t* out_code, std::uint8_t* out_param) const {
    const CarriedState at = before.Apply(start);
    *out_code = CodeIn(at.octnum);
    *out_param = ParamWith(at.defnotelength);
  }
};

struct LineSummary {
  StateChange change;
  int records = 0;
  // False when compiling the line would print or stop (a missing number, "*"
  // or "V" without a digit), or the line holds a NUL byte: then only the
  // passes over the lines compile the score as it must be.
  bool quiet = true;
};

// The longest line lies in this many blocks, wherever it begins in its first.
constexpr int kMaxLineBlocks = static_cast<int>((kMaxLineLength + 2 * kBlock - 2) / kBlock);

// The text of a line, and how many bytes from its start may be read: at least
// `size`, and more when the line lies in a larger buffer, which lets the line
// be looked at 64 bytes at a time. Where the line lies in a window of masks
// (the first read has one for its buffer, whose blocks' masks it works out
// once), `window` is it, and the line begins at its byte `base`; else the
// summaries work out the masks for the line alone.
struct LineText {
  const unsigned char* data;
  std::size_t size;
  std::size_t readable;
  MaskWindow* window = nullptr;
  int base = 0;
};

class LineSummariser {
 public:
  // `vector` uses the processor's vector instructions where it has them;
  // false always takes the plain loop (the two give the same summaries).
  explicit LineSummariser(bool vector = true) : vector_(vector) {}

  // The summary of `line` compiled from the 1-based position `start` (3 for
  // a part's line, 1 for a line of every part); with `recipes`, its records
  // too (only for a quiet line). The line holds at most 2046 bytes.
  LineSummary Summarise(const LineText& line, int start,
                        std::vector<RecordRecipe>* recipes = nullptr) const;

  // The same without the change: how many records the line writes, and
  // whether it is quiet; from the masks alone where the facts beside
  // BlockMasks tell, else from the dispatcher. `start` is 3 exactly where
  // the line's window passes over its first two bytes.
  LineSummary Count(const LineText& line, int start) const {
    if (!line.window || line.size == 0) return CountAlone(line, start);
    // By the facts beside BlockMasks, worked out for the whole window:
    // where no byte is doubtful, the commands that write records are the
    // ones the masks give.
    const LineBlocks in(line.base, line.base + static_cast<int>(line.size));
    const BlockMasks* m = line.window->Get(in.first, in.last, kCountTier);
    std::uint64_t doubtful =
        (m[in.first].doubtful & in.in_first) | (m[in.second].doubtful & in.in_second);
    int records =
        BitCount(m[in.first].writes & in.in_first) + BitCount(m[in.second].writes & in.in_second);
    for (int k = in.first + 2; k <= in.last; ++k) {
      doubtful |= m[k].doubtful & in.InLater(k);
      records += BitCount(m[k].writes & in.InLater(k));
    }
    if (doubtful) return Summarise(line, start);  // the dispatcher decides
    LineSummary summary;
    summary.records = records;
    return summary;
  }

  // True when the line surely compiles without a word and writes no record,
  // wherever its commands start: it holds no command but "o", "l", ">" and
  // "<" (and no NUL byte), and every "%" stands right after an "l" and
  // before a digit. Then only the
  // state it leaves matters, which its summary gives when it is needed, and
  // it is not when a later line sets both the octave and the length.
  bool Silent(const LineText& line) const {
    if (!line.window) return SilentAlone(line);
    if (line.size == 0) return true;
    const LineBlocks in(line.base, line.base + static_cast<int>(line.size));
    const BlockMasks* m = line.window->Get(in.first, in.last, kSilentTier);
    // (A "%" before the line's commands is taken for one that may stop.)
    std::uint64_t loud = ((m[in.first].special | m[in.first].loud) & in.in_first) |
                         ((m[in.second].special | m[in.second].loud) & in.in_second);
    // The blocks between, four at a time: a long line that is not silent
    // most often shows it well before its end.
    int k = in.first + 2;
    for (; k + 4 <= in.last && !loud; k += 4) {
      loud |= m[k].special | m[k].loud | m[k + 1].special | m[k + 1].loud | m[k + 2].special |
              m[k + 2].loud | m[k + 3].special | m[k + 3].loud;
    }
    for (; k < in.last && !loud; ++k) loud |= m[k].special | m[k].loud;
    if (k == in.last && in.last > in.second) {
      loud |= (m[in.last].special | m[in.last].loud) & in.to_last;
    }
    // (The masks may look past the line's end, which a last "%" may not.)
    return !loud && line.data[line.size - 1] != '%';
  }

  // The change of a line that Silent takes for silent, compiled from
  // `start`: its one run of state commands.
  StateChange SilentChange(const LineText& line, int start) const;

  bool vector() const { return vector_; }

 private:
  // The blocks of its window that a line from `from` to `to` lies in, and
  // its bits in each: the first two with no branch (most lines lie in one
  // or two, as many of either), the rest from the third on.
  struct LineBlocks {
    LineBlocks(int from, int to) : first(BlockOf(from)), last(BlockOf(to - 1)) {
      const std::uint64_t all = ~std::uint64_t{0};
      const std::uint64_t from_first = all << BitOf(from);
      to_last = all >> (kBlock - 1 - BitOf(to - 1));
      second = last > first ? first + 1 : first;
      in_first = last > first ? from_first : from_first & to_last;
      in_second = last > first ? (last == second ? to_last : all) : 0;
    }
    // The bits of block `k`, the third or later.
    std::uint64_t InLater(int k) const { return k == last ? to_last : ~std::uint64_t{0}; }

    int first, last, second;
    std::uint64_t to_last, in_first, in_second;
  };

  // For a line that lies in no window: its masks worked out for it alone.
  bool SilentAlone(const LineText& line) const;
  LineSummary SummariseAlone(const LineText& line, int start,
                             std::vector<RecordRecipe>* recipes) const;
  LineSummary CountAlone(const LineText& line, int start) const;

  bool vector_;
};

}  // namespace mml2yex
