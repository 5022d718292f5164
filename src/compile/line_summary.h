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

#include "mml/forms.h"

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

// What a stretch of commands does to the carried state.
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

// The text of a line, and how many bytes from its start may be read: at least
// `size`, and more when the line lies in a larger buffer, which lets the line
// be looked at 64 bytes at a time.
struct LineText {
  const unsigned char* data;
  std::size_t size;
  std::size_t readable;
};

class LineSummariser {
 public:
  // `vector` uses the processor's vector instructions where it has them;
  // false always takes the plain loop (the two give the same summaries).
  explicit LineSummariser(bool vector = true);

  // The summary of `line` compiled from the 1-based position `start` (3 for
  // a part's line, 1 for a line of every part); with `recipes`, its records
  // too (only for a quiet line). The line holds at most 2046 bytes.
  LineSummary Summarise(const LineText& line, int start,
                        std::vector<RecordRecipe>* recipes = nullptr) const;

  // True when the line surely compiles without a word and writes no record:
  // it holds no command but "o", "l", ">" and "<" (and no NUL byte), and no
  // "%" that an "l" could reach and stop at. Then only the state it leaves
  // matters, which its summary gives when it is needed, and it is not when
  // a later line sets both the octave and the length.
  bool Silent(const LineText& line, int start) const;

  bool vector() const { return masks_ != PlainMasks; }

  // The bytes of one 64-byte block that matter, as bit masks (bit i for byte i).
  // (Left uninitialised, as the masks of a whole line are made anew for each.)
  //
  // Past a line's last command that writes a record only "o", "l", ">" and
  // "<" are left, and the masks give their effect without walking the bytes
  // one at a time. They rest on four facts of the dispatcher, each pinned by
  // a test (tests/compile/one_read_test.cc, StateCommands.*):
  //  - "o" takes the one byte after it, whatever it is (OTakesAnyOneByte):
  //    of a run of "o"s every other one is a command, and the octave is the
  //    last command's and the steps after it;
  //  - "l" takes only digits, "." and "%" (LTakesOnlyDigitsDotsAndPercents):
  //    the default length is that of the last "l" that sets one, read from
  //    the "l" alone, and a "%" is reached only by the "l" before the run of
  //    those characters it stands in;
  //  - only an "l" that reaches a "%" can stop (OnlyAnLThatReachesAPercent
  //    Stops): nothing else of such a stretch prints or stops, so only the
  //    "%"s need a closer look (PercentStops in line_summary.cc);
  //  - ">" and "<" hold the octave to 0..7 (StepsHoldTheOctaveTo0To7): a
  //    step is a shift of the eight octaves' bytes, the ends kept.
  struct BlockMasks {
    std::uint64_t
        special;  // NUL, and the commands that write a record or may stop: all but o l > <
    std::uint64_t o, l, up, down;  // o l > <
    std::uint64_t percent;
  };
  // The masks of the line's first `blocks` blocks.
  using MaskFunction = void (*)(const LineText& line, int blocks, BlockMasks* masks);
  static void PlainMasks(const LineText& line, int blocks, BlockMasks* masks);
  // The special bytes and the "%"s of a 64-byte block.
  struct QuickMasks {
    std::uint64_t special, percent;
  };
  using QuickFunction = QuickMasks (*)(const unsigned char* block);
  static QuickMasks PlainQuick(const unsigned char* block);

 private:
  MaskFunction masks_;
  QuickFunction quick_;
};

}  // namespace mml2yex
