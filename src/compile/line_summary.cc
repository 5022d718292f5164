#include "compile/line_summary.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "mml/dispatch.h"
#include "mml/forms.h"
#include "mml/line_length.h"
#include "output/event_codes.h"

namespace mml2yex {
namespace {

constexpr bool IsFormChar(int c) { return IsDigit(c) || c == '.' || c == '%'; }

int TopBit(std::uint64_t m) { return 63 - __builtin_clzll(m); }
int LowBit(std::uint64_t m) { return __builtin_ctzll(m); }

// What the "l" at 0-based `at` of the line does: the default length it
// sets, kNoLength for none, or kNoTicks where it stops.
int LengthAt(const LineText& line, int at) {
  // Most forms end before a character that no later test of the command
  // looks at (a blank, a letter): those are found at once (and held to
  // ReadLengthCommand by OneRead.EveryLengthFormSummedUpAsTheDispatcher-
  // CompilesIt). The command's tests go on only through digits and "%", and
  // one "1." to its "2" or "6".
  const int size = static_cast<int>(line.size);
  const int first = at + 1 < size ? line.data[at + 1] : kNoChar;
  const int second = at + 2 < size ? line.data[at + 2] : kNoChar;
  switch (first) {
    case '6': return kTicks6;  // whatever follows
    case '3':
      if (second == '2') return kTicks32;
      if (second == '6') return kTicks6;  // l36: the 6 is read after the 3
      if (second != '%') return kTicks3;
      break;
    case '4':
    case '8':
    case '2':
    case '1':
      if (second == '.' && first != '1') {
        return first == '4' ? kTicks4Dot : first == '8' ? kTicks8Dot : kTicks2Dot;
      }
      if (!IsDigit(second) && second != '%' && second != '.') {
        return first == '4' ? kTicks4 : first == '8' ? kTicks8 : first == '2' ? kTicks2 : kTicks1;
      }
      break;
    case '%': break;
    default: return kNoLength;  // no form
  }
  InPlaceScan s{line.data, size, at + 1};
  int ticks = kNoLength;
  return ReadLengthCommand(s, [&ticks](int set) { ticks = set; }) ? ticks : kNoTicks;
}

// The dispatcher's machine for the commands that write records, keeping the
// state symbolic: the octave as a map from the octave at the line's start,
// the default length as set on the line or not. A command that would print
// or stop ends the line's summary, unquiet.
class Interpreter {
 public:
  Interpreter(const LineText& line, std::vector<RecordRecipe>* recipes)
      : s_{line.data, static_cast<int>(line.size)}, recipes_(recipes) {}

  // Runs the one command at the 1-based `position`.
  void RunAt(int position) {
    s_.mmlstringpos = position;
    s_.Read();
    Dispatch(*this, s_);
  }
  int cursor() const { return s_.mmlstringpos; }

  StateChange change;
  int records = 0;
  bool quiet = true;

  // --- The machine (mml/dispatch.h) ---
  void Write(const RecordForm& r) {
    ++records;
    if (!recipes_) return;
    RecordRecipe recipe;
    static_cast<RecordForm&>(recipe) = r;
    recipe.before = change;
    recipes_->push_back(recipe);
  }
  void SetOctave(int octave) { change.octave = static_cast<OctaveMap>(octave) * kEveryOctaveByte; }
  // One octave up or down, at most 7 and at least 0, for every octave at
  // once: a byte of 7 that goes up becomes 8, which has bit 3; a byte of 0
  // has no bit to go down by.
  void StepOctave(int by) {
    OctaveMap& o = change.octave;
    if (by > 0) {
      o += kEveryOctaveByte;
      o -= (o >> 3) & kEveryOctaveByte;
    } else {
      o -= (o | o >> 1 | o >> 2) & kEveryOctaveByte;
    }
  }
  void SetLength(int ticks) {
    change.sets_length = true;
    change.length = static_cast<std::uint8_t>(ticks);
  }
  void Stop(const char*, int, int) { quiet = false; }
  void StopInLength(int, int) { quiet = false; }
  bool GoOnWithoutDigit(std::uint8_t, int, int) {
    quiet = false;
    return false;
  }

 private:
  InPlaceScan s_;
  std::vector<RecordRecipe>* recipes_;
};

// Places in a line's masks are counted from the start of its window: the
// line's byte i is at `line.base + i`.

// The byte at place `at`, or none past the line's end.
inline int ByteAt(const LineText& line, int at) {
  const int i = at - line.base;
  return i < static_cast<int>(line.size) ? line.data[i] : kNoChar;
}

// Whether the "%" at place `at` of a run from `from` stops the compilation:
// the one test of it. Only an "l" command reaches a "%", through digits, "."
// and "%", and right after an "l" one needs a digit after it; past a "%"
// that is known not to stop (`checked`) the "l" would be the same again.
// `is_l_command(at)` says whether the "l" at `at` is a command.
template <typename IsLCommand>
bool PercentStops(const LineText& line, int from, int at, int* checked, IsLCommand is_l_command) {
  if (at <= from) return false;
  const int before = *checked;
  *checked = at;
  if (is_l_command(at - 1)) return !IsDigit(ByteAt(line, at + 1));
  int l = at - 1;
  while (l > before && IsFormChar(ByteAt(line, l))) --l;
  return l > before && l >= from && is_l_command(l) && LengthAt(line, l - line.base) == kNoTicks;
}

// One octave step before `map`, the eight octaves' bytes shifted, the ends
// kept.
inline OctaveMap StepThen(std::uint64_t up, OctaveMap map) {
  return up & 1 ? (map >> 8) | (map & 0xFF00000000000000ULL) : (map << 8) | (map & 0xFF);
}

// What a run of state commands does, from a command at place `from` up to
// `to`: its change, and whether its last command is an "o" that takes the
// byte at `to`; `quiet` cleared at a stop. By the facts beside BlockMasks,
// from the masks alone.
struct RunChange {
  StateChange change;
  bool takes_next = false;
  bool quiet = true;
};

// The masks a run of state commands looks at.
struct RunMasks {
  std::uint64_t o, l, up, down, percent;
};

// A run of at most 64 bytes, whose masks `m` have bit i for place `base` + i.
void RunInMasks(const LineText& line, const RunMasks& m, int base, int from, int to,
                RunChange* run) {
  const std::uint64_t valid =
      (~std::uint64_t{0} >> (kBlock - (to - base))) & (~std::uint64_t{0} << (from - base));
  if (!((m.o | m.l | m.up | m.down | m.percent) & valid)) return;  // blanks and the like alone
  const std::uint64_t o_commands = OCommands(m.o & valid);
  const std::uint64_t taken = o_commands << 1;
  const std::uint64_t l_commands = m.l & valid & ~taken;
  const std::uint64_t up = m.up & valid & ~taken;
  const std::uint64_t steps = (up | m.down) & valid & ~taken;
  if (const std::uint64_t percent = m.percent & valid) {
    int checked = from - 1;
    auto is_l_command = [l_commands, base](int at) { return (l_commands >> (at - base) & 1) != 0; };
    for (std::uint64_t p = percent; p; p &= p - 1) {
      if (PercentStops(line, from, base + LowBit(p), &checked, is_l_command)) {
        run->quiet = false;
        return;
      }
    }
  }
  if (o_commands) {
    // From the octave the last "o" sets, the steps after it, in order.
    const int b = TopBit(o_commands);
    run->takes_next = base + b == to - 1;
    int octave = OctaveDigit(ByteAt(line, base + b + 1));
    for (std::uint64_t after = b == 63 ? 0 : steps & ~((std::uint64_t{2} << b) - 1); after;
         after &= after - 1) {
      const int by = static_cast<int>((up >> LowBit(after)) & 1) * 2 - 1;
      octave = std::min(std::max(octave + by, 0), kMaxOctave);
    }
    run->change.octave = static_cast<OctaveMap>(octave) * kEveryOctaveByte;
  } else {
    // The steps from the last back, until they leave one octave.
    OctaveMap map = kSameOctaves;
    int taken_steps = 0;
    for (std::uint64_t left = steps; left; left &= ~(std::uint64_t{1} << TopBit(left))) {
      map = StepThen(up >> TopBit(left), map);
      if (++taken_steps % 8 == 0 && OneOctave(map)) break;
    }
    run->change.octave = map;
  }
  for (std::uint64_t ls = l_commands; ls; ls &= ~(std::uint64_t{1} << TopBit(ls))) {
    const int ticks = LengthAt(line, base + TopBit(ls) - line.base);
    if (ticks >= 0) {
      run->change.sets_length = true;
      run->change.length = static_cast<std::uint8_t>(ticks);
      return;
    }
  }
}

// A run over several blocks, read from its last block back: its last "o"
// command and the steps after it give the octave, and its last "l" that
// sets a length the length, so the blocks before those are never looked at
// but for their "%"s. Which bytes an "o" takes depends only on the "o"s
// straight before it, back to the run's start, which the bytes tell.
class RunOverBlocks {
 public:
  // `first_tier`: the masks of the line's window, with the first tier
  // worked out for the line.
  RunOverBlocks(const LineText& line, const BlockMasks* first_tier, int from, int to,
                bool percents_quiet)
      : percents_quiet_(percents_quiet),
        line_(line),
        m_(first_tier),
        from_(from),
        to_(to),
        first_(BlockOf(from)),
        last_(BlockOf(to - 1)),
        from_first_(~std::uint64_t{0} << BitOf(from)) {}

  void Into(RunChange* run) {
    if (!percents_quiet_ && PercentStopsIn()) {
      run->quiet = false;
      return;
    }
    // The run tier of the last two blocks, and of the rest only when the
    // octave or the length is not found in them.
    ready_ = std::max(first_, last_ - 1);
    m_ = line_.window->Get(ready_, last_, kRunTier);
    // One walk back through the blocks. The octave: the steps after the last
    // "o" command, or all of them, taken from the last back, until that "o"
    // (no byte after its own is taken); back from the end they soon leave one
    // octave whatever came before. The length: the last "l" that sets one.
    OctaveMap map = kSameOctaves;
    int set = -1;  // the octave the last "o" command sets
    bool octave_known = false, length_known = false;
    const std::uint64_t all = ~std::uint64_t{0};
    const std::uint64_t to_last = all >> (kBlock - 1 - BitOf(to_ - 1));
    for (int k = last_; k >= first_ && !(octave_known && length_known); --k) {
      const BlockMasks& b = Block(k);
      const std::uint64_t valid = (k == last_ ? to_last : all) & (k == first_ ? from_first_ : all);
      // (Blanks and the like alone, or no "l" once the octave is known.)
      if (!((octave_known ? b.l : b.o | b.l | b.up | b.down) & valid)) continue;
      const std::uint64_t here = (b.o | b.l | b.up | b.down) & valid;
      // (Only a state command as the block's first byte may be taken by an
      // "o" that ends the block before.)
      const std::uint64_t taken_in = here & 1 ? TakenIn(k) : 0;
      const std::uint64_t o_commands = b.o & valid ? OCommands(b.o & valid & ~taken_in) : 0;
      const std::uint64_t taken = o_commands << 1 | taken_in;
      if (!octave_known) {
        std::uint64_t steps = (b.up | b.down) & valid & ~taken;
        if (o_commands) {
          const int top = TopBit(o_commands);
          run->takes_next = k * kBlock + top == to_ - 1;
          set = OctaveDigit(ByteAt(line_, k * kBlock + top + 1));
          steps &= top >= kBlock - 2 ? 0 : ~std::uint64_t{0} << (top + 2);
        }
        // (Back from the end the map soon leaves one octave, and then the
        // blocks before are not looked at for it.)
        const std::uint64_t up = b.up;
        while (steps) {
          const int top = TopBit(steps);
          steps ^= std::uint64_t{1} << top;
          map = StepThen(up >> top, map);
        }
        octave_known = o_commands || OneOctave(map);
      }
      if (!length_known) {
        for (std::uint64_t ls = b.l & valid & ~taken; ls;) {
          const int top = TopBit(ls);
          ls ^= std::uint64_t{1} << top;
          const int ticks = LengthAt(line_, k * kBlock + top - line_.base);
          if (ticks >= 0) {
            run->change.sets_length = true;
            run->change.length = static_cast<std::uint8_t>(ticks);
            length_known = true;
            break;
          }
        }
      }
    }
    run->change.octave =
        set >= 0 ? static_cast<OctaveMap>(OctaveOf(map, set)) * kEveryOctaveByte : map;
  }

 private:
  // Whether a "%" of the run stops, each looked at in order; most stand right
  // after an "l" and before a digit, which never stops.
  bool PercentStopsIn() const {
    const BlockMasks* m = m_;
    const int end = line_.base + static_cast<int>(line_.size);
    auto is_l_command = [this](int at) {
      return ByteAt(line_, at) == 'l' && !(at > from_ && OCommandAt(at - 1));
    };
    int checked = from_ - 1;
    const std::uint64_t all = ~std::uint64_t{0};
    for (int k = first_; k <= last_; ++k) {
      std::uint64_t percents = m[k].percent;
      if (!percents) continue;
      if (k == first_) percents &= all << BitOf(from_);
      if (k == last_) percents &= all >> (kBlock - 1 - BitOf(to_ - 1));
      for (std::uint64_t p = percents; p; p &= p - 1) {
        const int at = k * kBlock + LowBit(p);
        const unsigned char* byte = line_.data + (at - line_.base);
        if (at > from_ && byte[-1] == 'l' && at + 1 < end && IsDigit(byte[1])) {
          checked = at;  // as PercentStops leaves it, whatever takes the "l"
          continue;
        }
        if (PercentStops(line_, from_, at, &checked, is_l_command)) return true;
      }
    }
    return false;
  }

  // The run tier of block `k`, worked out for every block before it that
  // lacks it too, as those are the next the walk back asks for, and for the
  // rest of the line: its runs are most often alike, and the next ones will
  // walk back as far.
  const BlockMasks& Block(int k) {
    if (k < ready_) {
      m_ = line_.window->Get(first_, BlockOf(line_.base + static_cast<int>(line_.size) - 1),
                             kRunTier);
      ready_ = first_;
    }
    return m_[k];
  }

  // Whether the byte at place `at` of the run is an "o" command: the "o"s
  // straight before it in the run are even in number.
  bool OCommandAt(int at) const {
    int os = 0;
    while (at >= from_ && ByteAt(line_, at) == 'o') ++os, --at;
    return os % 2 == 1;
  }
  // Bit 0 of block `k`, taken by an "o" command that ends the block before.
  std::uint64_t TakenIn(int k) const { return k > first_ && OCommandAt(k * kBlock - 1) ? 1 : 0; }

  bool percents_quiet_;
  const LineText& line_;
  const BlockMasks* m_;
  int from_, to_, first_, last_;
  std::uint64_t from_first_;  // the run's bits in its first block
  int ready_ = 0;             // the first block whose run tier is worked out
};

// The change of the run from place `from` to `to` of a line in a window,
// whose masks `m` have the first tier for the line; `percents_quiet` when
// every "%" of the line stands right after an "l" and before a digit, as
// none of those stops.
inline RunChange RunFrom(const LineText& line, const BlockMasks* m, int from, int to,
                         bool percents_quiet) {
  RunChange run;
  const std::uint64_t percents = percents_quiet ? 0 : ~std::uint64_t{0};
  const int k = BlockOf(from);
  if (k == BlockOf(to - 1)) {
    line.window->Get(k, k, kRunTier);
    RunInMasks(line, {m[k].o, m[k].l, m[k].up, m[k].down, m[k].percent & percents}, k * kBlock,
               from, to, &run);
  } else if (to - from <= kBlock) {
    // Across two blocks: the masks from the run's first byte on, as one.
    const int shift = BitOf(from);
    auto join = [shift](std::uint64_t low, std::uint64_t high) {
      return low >> shift | high << (kBlock - shift);
    };
    line.window->Get(k, k + 1, kRunTier);
    const BlockMasks &a = m[k], &b = m[k + 1];
    RunInMasks(line,
               {join(a.o, b.o), join(a.l, b.l), join(a.up, b.up), join(a.down, b.down),
                join(a.percent, b.percent) & percents},
               from, from, to, &run);
  } else {
    RunOverBlocks(line, m, from, to, percents_quiet).Into(&run);
  }
  return run;
}

// The first command that writes a record at or after place `from`, before
// `to`; `to` when there is none. `special_blocks` has bit k - `first` for
// each block k from `first` on that holds a special byte.
inline int NextSpecial(const BlockMasks* m, std::uint64_t special_blocks, int first, int from,
                       int to) {
  int k = BlockOf(from);
  std::uint64_t bits = m[k].special & (~std::uint64_t{0} << (BitOf(from)));
  if (!bits) {
    static_assert(kMaxLineBlocks < 64, "a line's blocks in one word");
    const std::uint64_t later = special_blocks >> (k + 1 - first);
    if (!later) return to;
    k += 1 + LowBit(later);
    bits = m[k].special;
  }
  const int at = k * kBlock + LowBit(bits);
  return at < to ? at : to;
}

}  // namespace

bool LineSummariser::SilentAlone(const LineText& line) const {
  MaskWindow window(vector_);
  LineText in_window = line;
  window.Start(line.data, std::max(line.readable, line.size), {}, {});
  in_window.window = &window;
  in_window.base = 0;
  return Silent(in_window);
}

StateChange LineSummariser::SilentChange(const LineText& line, int start) const {
  if (!line.window) return Summarise(line, start).change;
  const int from = line.base + start - 1;
  const int end = line.base + static_cast<int>(line.size);
  if (from >= end) return {};
  const BlockMasks* m = line.window->Get(BlockOf(line.base), BlockOf(end - 1), kSilentTier);
  // (Silent has found every "%" of the line right after an "l" and before a
  // digit.)
  return RunFrom(line, m, from, end, true).change;
}

LineSummary LineSummariser::SummariseAlone(const LineText& line, int start,
                                           std::vector<RecordRecipe>* recipes) const {
  MaskWindow window(vector_);
  LineText in_window = line;
  window.Start(line.data, std::max(line.readable, line.size), {}, {});
  in_window.window = &window;
  in_window.base = 0;
  return Summarise(in_window, start, recipes);
}

LineSummary LineSummariser::CountAlone(const LineText& line, int start) const {
  if (line.size == 0) return {};
  MaskWindow window(vector_);
  LineText in_window = line;
  // The line's first byte passes over two when its commands start at 3.
  MaskWindow::ByteSet skip_two{};
  if (start == 3 && line.data[0] < 128) skip_two[line.data[0] & 0xF] = 1 << (line.data[0] >> 4);
  window.Start(line.data, std::max(line.readable, line.size), {}, skip_two);
  in_window.window = &window;
  in_window.base = 0;
  return Count(in_window, start);
}

LineSummary LineSummariser::Summarise(const LineText& line, int start,
                                      std::vector<RecordRecipe>* recipes) const {
  LineSummary summary;
  if (line.size == 0) return summary;
  if (!line.window) return SummariseAlone(line, start, recipes);
  const int end = line.base + static_cast<int>(line.size);
  const BlockMasks* m = line.window->Get(BlockOf(line.base), BlockOf(end - 1), kSilentTier);
  // The compiler's line ends at a NUL byte: such a line is left to it. A
  // NUL is a special byte: one after the line's commands start is met below
  // where the dispatcher would run it or an "o" takes it (or a "*" or "V",
  // which stop without a digit).
  for (int i = 0; i < start - 1 && i < static_cast<int>(line.size); ++i) {
    if (line.data[i] == 0) {
      summary.quiet = false;
      return summary;
    }
  }
  // Most lines have only "%"s that stand right after an "l" and before a
  // digit, which never stop: then the runs need not look at them. The first
  // tier marks the others as loud (a last "%" of the line is taken for one,
  // as the masks may look past the line's end). (A line in one or two
  // blocks has short runs, which look at their own.)
  const int first = BlockOf(line.base), last = BlockOf(end - 1);
  // With them, the blocks of the line that hold a special byte, bit k -
  // `first` for block k, so that the next command that writes a record is
  // found without a walk through the blocks between (a line lies in at
  // most kMaxLineBlocks).
  std::uint64_t special_blocks = m[first].special != 0;
  if (last > first) {
    special_blocks |= static_cast<std::uint64_t>(m[last].special != 0) << (last - first);
  }
  bool percents_quiet = false;
  if (last - first >= 2) {
    const std::uint64_t all = ~std::uint64_t{0};
    std::uint64_t loud = (m[first].loud & all << BitOf(line.base)) |
                         (m[last].loud & all >> (kBlock - 1 - BitOf(end - 1)));
    for (int k = first + 1; k < last; ++k) {
      loud |= m[k].loud;
      special_blocks |= static_cast<std::uint64_t>(m[k].special != 0) << (k - first);
    }
    percents_quiet = !loud && line.data[line.size - 1] != '%';
  }
  // The commands that write records, and the cursor's way through them, are
  // the dispatcher's; between them only runs of state commands, which the
  // masks give.
  Interpreter interpreter(line, recipes);
  for (int at = line.base + start - 1; at < end;) {
    const int special = NextSpecial(m, special_blocks, first, at, end);
    if (special > at) {
      const RunChange run = RunFrom(line, m, at, special, percents_quiet);
      if (!run.quiet) {
        summary.quiet = false;
        return summary;
      }
      interpreter.change = interpreter.change.Then(run.change);
      if (run.takes_next) {
        if (special < end && line.data[special - line.base] == 0) {
          summary.quiet = false;
          return summary;
        }
        at = special + 1;
        continue;
      }
    }
    if (special == end) break;
    if (line.data[special - line.base] == 0) {
      summary.quiet = false;
      return summary;
    }
    interpreter.RunAt(special - line.base + 1);
    if (!interpreter.quiet) {
      summary.quiet = false;
      return summary;
    }
    at = interpreter.cursor() - 1 + line.base;
  }
  summary.change = interpreter.change;
  summary.records = interpreter.records;
  return summary;
}

}  // namespace mml2yex
