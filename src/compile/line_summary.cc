#include "compile/line_summary.h"

#include <algorithm>
#include <cstring>

#include "mml/command_chars.h"
#include "mml/dispatch.h"
#include "mml/forms.h"
#include "mml/line_length.h"
#include "output/event_codes.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MML2YEX_VECTOR_MASKS 1
#endif

namespace mml2yex {
namespace {

constexpr int kBlock = 64;
constexpr int kMaxBlocks = (static_cast<int>(kMaxLineLength) + kBlock - 1) / kBlock;

// The commands that only change the state and write nothing; every other
// command goes through the dispatcher, with the interpreter below.
constexpr bool IsStateCommand(int c) { return c == 'o' || c == 'l' || c == '>' || c == '<'; }
constexpr bool IsEmitting(int c) { return IsCommandChar(c) && !IsStateCommand(c); }
constexpr bool IsFormChar(int c) { return IsDigit(c) || c == '.' || c == '%'; }

int TopBit(std::uint64_t m) { return 63 - __builtin_clzll(m); }
int LowBit(std::uint64_t m) { return __builtin_ctzll(m); }

// Bits from..to-1 of block `k`, clipped to the block.
inline std::uint64_t Span(int k, int from, int to) {
  const int lo = std::max(from - k * kBlock, 0);
  const int hi = std::min(to - k * kBlock, kBlock);
  if (hi <= lo) return 0;
  const std::uint64_t upto = hi == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << hi) - 1;
  return upto & ~((std::uint64_t{1} << lo) - 1);
}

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

// The machine of the dispatcher over the part of a line that writes
// records, keeping the state symbolic: the octave as a map from the octave
// at the line's start, the default length as set on the line or not. A
// command that would print or stop ends the line's summary, unquiet.
class Interpreter {
 public:
  Interpreter(const LineText& line, int start, std::vector<RecordRecipe>* recipes)
      : s_{line.data, static_cast<int>(line.size), start}, recipes_(recipes) {}

  // Runs commands while the cursor stands at or before the 1-based `last`.
  void Run(int last) {
    while (quiet && s_.mmlstringpos - 1 < s_.length && s_.mmlstringpos <= last) {
      s_.Read();
      Dispatch(*this, s_);
    }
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

constexpr std::uint64_t kEvenBits = 0x5555555555555555ULL;
constexpr std::uint64_t kOddBits = ~kEvenBits;

// The commands of the stretch below, block by block.
struct StretchCommands {
  std::uint64_t l, up, down;
};

// Whether the "%" at 0-based `at` of a stretch from `from` (the rest of a
// line that writes no record, see BlockMasks) stops the compilation: the one
// test of it, for the summaries and for Silent. Only an "l" command reaches
// a "%", through digits, "." and "%", and right after an "l" one needs a
// digit after it; past a "%" that is known not to stop (`checked`) the "l"
// would be the same again. `is_l_command(i)` says whether the "l" at `i` is
// a command; taking one that is not for one only finds a stop where there
// is none.
template <typename IsLCommand>
bool PercentStops(const LineText& line, int from, int at, int* checked, IsLCommand is_l_command) {
  const int size = static_cast<int>(line.size);
  auto byte = [&line, size](int i) { return i < size ? line.data[i] : kNoChar; };
  if (at <= from) return false;
  const int before = *checked;
  *checked = at;
  if (is_l_command(at - 1)) return !IsDigit(byte(at + 1));
  int l = at - 1;
  while (l > before && IsFormChar(byte(l))) --l;
  return l > before && l >= from && is_l_command(l) && LengthAt(line, l) == kNoTicks;
}

// Whether one of the "%"s of the block at `at` (bits `percent`) stops, in a
// line whose commands are not known: every "l" from `from` on is taken for
// one, which may only find a stop where there is none.
bool SomePercentStops(const LineText& line, int from, int at, std::uint64_t percent, int* checked) {
  auto is_l_command = [&line, from](int i) { return i >= from && line.data[i] == 'l'; };
  for (; percent; percent &= percent - 1) {
    if (PercentStops(line, from, at + LowBit(percent), checked, is_l_command)) return true;
  }
  return false;
}

// The stretch, the rest of a line from the 0-based `from` that holds no
// command that writes a record, over many blocks: its change from the masks
// (by the facts listed beside BlockMasks), or `quiet` cleared at a stop.
void StretchBlocks(const LineSummariser::BlockMasks* m, int blocks, int from, const LineText& line,
                   StateChange* change, bool* quiet) {
  const int size = static_cast<int>(line.size);
  auto byte = [&line, size](int at) { return at < size ? line.data[at] : kNoChar; };
  StretchCommands c_blocks[kMaxBlocks];
  const int first = from / kBlock;
  auto c = [&c_blocks, first](int k) -> StretchCommands& { return c_blocks[k - first]; };
  auto is_l_command = [&c](int i) { return (c(i / kBlock).l >> (i % kBlock) & 1) != 0; };
  std::uint64_t taken_in = 0;  // bit 0 is taken by an "o" that ends the block before
  int last_o_block = -1;       // the block of the last "o" command
  std::uint64_t last_o_commands = 0;
  int checked = from - 1;
  for (int k = first; k < blocks; ++k) {
    const std::uint64_t valid = Span(k, from, size);
    const std::uint64_t o = m[k].o & valid & ~taken_in;
    // A run of "o"s from an even bit has its commands on even bits, one from
    // an odd bit on odd bits: adding a run's odd start carries through the
    // run and clears it, which picks out the runs from odd bits.
    const std::uint64_t starts = o & ~(o << 1);
    const std::uint64_t odd_runs = o & ~(o + (starts & kOddBits));
    const std::uint64_t o_commands = ((o & ~odd_runs) & kEvenBits) | (odd_runs & kOddBits);
    const std::uint64_t taken = (o_commands << 1) | taken_in;
    taken_in = o_commands >> 63;
    if (o_commands) {
      last_o_block = k;
      last_o_commands = o_commands;
    }
    c(k) = {m[k].l & valid & ~taken, m[k].up & valid & ~taken, m[k].down & valid & ~taken};
    for (std::uint64_t p = m[k].percent & valid; p; p &= p - 1) {
      if (PercentStops(line, from, k * kBlock + LowBit(p), &checked, is_l_command)) {
        *quiet = false;
        return;
      }
    }
  }
  // The octave: the steps after the last "o" command, or all of them, taken
  // from the last back, as a map of the eight octaves with one byte each.
  // Back from the end they soon leave one octave whatever came before.
  OctaveMap map = kSameOctaves;
  const int last_o = last_o_block < 0 ? -1 : last_o_block * kBlock + TopBit(last_o_commands);
  const int steps_from = last_o >= 0 ? last_o + 2 : from;
  int taken_steps = 0;
  for (int k = blocks - 1; k >= steps_from / kBlock && !OneOctave(map); --k) {
    std::uint64_t steps = (c(k).up | c(k).down) & Span(k, steps_from, size);
    for (; steps; steps &= ~(std::uint64_t{1} << TopBit(steps))) {
      // This step first, then `map`.
      if (c(k).up >> TopBit(steps) & 1) {
        map = (map >> 8) | (map & 0xFF00000000000000ULL);
      } else {
        map = (map << 8) | (map & 0xFF);
      }
      if (++taken_steps % 8 == 0 && OneOctave(map)) break;
    }
  }
  if (last_o >= 0) {
    const int set = OctaveDigit(byte(last_o + 1));
    map = static_cast<OctaveMap>(OctaveOf(map, set)) * kEveryOctaveByte;
  }
  change->octave = map;
  for (int k = blocks - 1; k >= first; --k) {
    for (std::uint64_t ls = c(k).l; ls; ls &= ~(std::uint64_t{1} << TopBit(ls))) {
      const int ticks = LengthAt(line, k * kBlock + TopBit(ls));
      if (ticks >= 0) {
        change->sets_length = true;
        change->length = static_cast<std::uint8_t>(ticks);
        return;
      }
    }
  }
}

// The stretch within one block `m`, the line's last, as StretchBlocks does
// it for many: the same steps, straight through.
void StretchOneBlock(const LineSummariser::BlockMasks& m, int base, int from, const LineText& line,
                     StateChange* change, bool* quiet) {
  const int size = static_cast<int>(line.size);
  auto byte = [&line, size](int at) { return at < size ? line.data[at] : kNoChar; };
  const std::uint64_t valid = Span(0, from - base, size - base);
  const std::uint64_t o = m.o & valid;
  const std::uint64_t starts = o & ~(o << 1);
  const std::uint64_t odd_runs = o & ~(o + (starts & kOddBits));
  const std::uint64_t o_commands = ((o & ~odd_runs) & kEvenBits) | (odd_runs & kOddBits);
  const std::uint64_t taken = o_commands << 1;
  const std::uint64_t l_commands = m.l & valid & ~taken;
  const std::uint64_t up = m.up & valid & ~taken;
  const std::uint64_t steps = (up | m.down) & valid & ~taken;
  int checked = from - 1;
  auto is_l_command = [l_commands, base](int i) { return (l_commands >> (i - base) & 1) != 0; };
  for (std::uint64_t p = m.percent & valid; p; p &= p - 1) {
    if (PercentStops(line, from, base + LowBit(p), &checked, is_l_command)) {
      *quiet = false;
      return;
    }
  }
  if (o_commands) {
    // From the octave the last "o" sets, the steps after it, in order.
    const int b = TopBit(o_commands);
    int octave = OctaveDigit(byte(base + b + 1));
    for (std::uint64_t after = b == 63 ? 0 : steps & ~((std::uint64_t{2} << b) - 1); after;
         after &= after - 1) {
      const int by = static_cast<int>((up >> LowBit(after)) & 1) * 2 - 1;
      octave = std::min(std::max(octave + by, 0), kMaxOctave);
    }
    change->octave = static_cast<OctaveMap>(octave) * kEveryOctaveByte;
  } else {
    OctaveMap map = kSameOctaves;
    int taken_steps = 0;
    for (std::uint64_t left = steps; left; left &= ~(std::uint64_t{1} << TopBit(left))) {
      if (up >> TopBit(left) & 1) {
        map = (map >> 8) | (map & 0xFF00000000000000ULL);
      } else {
        map = (map << 8) | (map & 0xFF);
      }
      if (++taken_steps % 8 == 0 && OneOctave(map)) break;
    }
    change->octave = map;
  }
  for (std::uint64_t ls = l_commands; ls; ls &= ~(std::uint64_t{1} << TopBit(ls))) {
    const int ticks = LengthAt(line, base + TopBit(ls));
    if (ticks >= 0) {
      change->sets_length = true;
      change->length = static_cast<std::uint8_t>(ticks);
      return;
    }
  }
}

void Stretch(const LineSummariser::BlockMasks* m, int blocks, int from, const LineText& line,
             StateChange* change, bool* quiet) {
  if (from >= static_cast<int>(line.size)) return;
  if (from / kBlock == blocks - 1) {
    return StretchOneBlock(m[blocks - 1], (blocks - 1) * kBlock, from, line, change, quiet);
  }
  StretchBlocks(m, blocks, from, line, change, quiet);
}

// What lies after the line is not the line's. (The state commands' masks
// are clipped to the stretch where they are used.)
void ClipLastBlock(const LineText& line, int blocks, LineSummariser::BlockMasks* m) {
  if (blocks == 0) return;
  const std::uint64_t valid = Span(blocks - 1, 0, static_cast<int>(line.size));
  m[blocks - 1].special &= valid;
}

// A block that may not be read whole is looked at from a copy, as far as the
// line goes.
struct BlockCopy {
  unsigned char bytes[kBlock] = {};
  BlockCopy(const LineText& line, std::size_t at) {
    std::memcpy(bytes, line.data + at, std::min<std::size_t>(line.size - at, kBlock));
  }
};

constexpr bool IsSpecial(int c) { return c == 0 || IsEmitting(c); }

void PlainBlock(const unsigned char* block, LineSummariser::BlockMasks* m) {
  LineSummariser::BlockMasks b{};
  for (int i = 0; i < kBlock; ++i) {
    const int c = block[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (IsSpecial(c)) b.special |= bit;
    if (c == 'o') b.o |= bit;
    if (c == 'l') b.l |= bit;
    if (c == '>') b.up |= bit;
    if (c == '<') b.down |= bit;
    if (c == '%') b.percent |= bit;
  }
  *m = b;
}

#ifdef MML2YEX_VECTOR_MASKS
// A set of bytes below 128 for a vector lookup: for each low nibble, one bit
// per high nibble 0 to 7 that completes a byte of the set.
constexpr std::array<std::uint8_t, 16> SpecialColumns() {
  std::array<std::uint8_t, 16> columns{};
  for (int c = 0; c < 128; ++c) {
    if (IsSpecial(c))
      columns[c & 0xF] = static_cast<std::uint8_t>(columns[c & 0xF] | (1 << (c >> 4)));
  }
  return columns;
}
constexpr std::array<std::uint8_t, 16> kSpecialColumns = SpecialColumns();
constexpr std::array<std::uint8_t, 16> kHighBit = {1, 2, 4, 8, 16, 32, 64, 128};

#define MML2YEX_AVX2 __attribute__((target("avx2"), always_inline)) inline

MML2YEX_AVX2 __m256i Table(const std::array<std::uint8_t, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}
MML2YEX_AVX2 std::uint64_t Bits(__m256i v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}
MML2YEX_AVX2 std::uint64_t Is(__m256i v, char c) {
  return Bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)));
}

// The constants of the lookups, loaded once for a line.
struct VectorTables {
  __m256i special_columns, high_bit, nibble, zero;
};

MML2YEX_AVX2 VectorTables LoadTables() {
  return {Table(kSpecialColumns), Table(kHighBit), _mm256_set1_epi8(0x0F), _mm256_setzero_si256()};
}

// The masks of 32 bytes.
struct HalfMasks {
  std::uint32_t special, o, l, up, down, percent;
};

MML2YEX_AVX2 HalfMasks VectorHalf(const unsigned char* at, const VectorTables& t) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i low = _mm256_and_si256(v, t.nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), t.nibble);
  // The column of the byte's low nibble holds the bit of its high nibble
  // when the byte is special; a byte of 128 or more has no bit.
  const __m256i hit = _mm256_and_si256(_mm256_shuffle_epi8(t.special_columns, low),
                                       _mm256_shuffle_epi8(t.high_bit, high));
  return {~static_cast<std::uint32_t>(Bits(_mm256_cmpeq_epi8(hit, t.zero))),
          static_cast<std::uint32_t>(Is(v, 'o')),
          static_cast<std::uint32_t>(Is(v, 'l')),
          static_cast<std::uint32_t>(Is(v, '>')),
          static_cast<std::uint32_t>(Is(v, '<')),
          static_cast<std::uint32_t>(Is(v, '%'))};
}

MML2YEX_AVX2 void VectorBlock(const unsigned char* block, const VectorTables& t,
                              LineSummariser::BlockMasks* m) {
  const HalfMasks a = VectorHalf(block, t);
  const HalfMasks b = VectorHalf(block + 32, t);
  auto join = [](std::uint32_t low, std::uint32_t high) {
    return static_cast<std::uint64_t>(low) | static_cast<std::uint64_t>(high) << 32;
  };
  *m = {join(a.special, b.special), join(a.o, b.o),       join(a.l, b.l),
        join(a.up, b.up),           join(a.down, b.down), join(a.percent, b.percent)};
}

MML2YEX_AVX2 std::uint32_t SpecialBits(__m256i v, __m256i special_columns, __m256i high_bit,
                                       __m256i nibble) {
  const __m256i hit = _mm256_and_si256(
      _mm256_shuffle_epi8(special_columns, _mm256_and_si256(v, nibble)),
      _mm256_shuffle_epi8(high_bit, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
  return ~static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(hit, _mm256_setzero_si256())));
}

__attribute__((target("avx2"))) LineSummariser::QuickMasks VectorQuick(const unsigned char* block) {
  const __m256i special_columns = Table(kSpecialColumns);
  const __m256i high_bit = Table(kHighBit);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i percent = _mm256_set1_epi8('%');
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  const std::uint32_t s0 = SpecialBits(v0, special_columns, high_bit, nibble);
  const std::uint32_t s1 = SpecialBits(v1, special_columns, high_bit, nibble);
  const auto p0 = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, percent)));
  const auto p1 = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, percent)));
  return {static_cast<std::uint64_t>(s1) << 32 | s0, static_cast<std::uint64_t>(p1) << 32 | p0};
}

__attribute__((target("avx2"))) void VectorMasks(const LineText& line, int blocks,
                                                 LineSummariser::BlockMasks* m) {
  const VectorTables t = LoadTables();
  for (int k = 0; k < blocks; ++k) {
    const std::size_t at = static_cast<std::size_t>(k) * kBlock;
    if (at + kBlock <= line.readable) {
      VectorBlock(line.data + at, t, &m[k]);
    } else {
      const BlockCopy copy(line, at);
      VectorBlock(copy.bytes, t, &m[k]);
    }
  }
  ClipLastBlock(line, blocks, m);
}
#endif

}  // namespace

void LineSummariser::PlainMasks(const LineText& line, int blocks, BlockMasks* m) {
  for (int k = 0; k < blocks; ++k) {
    const std::size_t at = static_cast<std::size_t>(k) * kBlock;
    if (at + kBlock <= line.readable) {
      PlainBlock(line.data + at, &m[k]);
    } else {
      const BlockCopy copy(line, at);
      PlainBlock(copy.bytes, &m[k]);
    }
  }
  ClipLastBlock(line, blocks, m);
}

LineSummariser::QuickMasks LineSummariser::PlainQuick(const unsigned char* block) {
  QuickMasks m{0, 0};
  for (int i = 0; i < kBlock; ++i) {
    m.special |= static_cast<std::uint64_t>(IsSpecial(block[i])) << i;
    m.percent |= static_cast<std::uint64_t>(block[i] == '%') << i;
  }
  return m;
}

bool LineSummariser::Silent(const LineText& line, int start) const {
  const int size = static_cast<int>(line.size);
  // A short line with neither special bytes nor "%"s, as most are.
  if (size <= kBlock && line.readable >= static_cast<std::size_t>(kBlock)) {
    const QuickMasks m = quick_(line.data);
    const std::uint64_t valid = size == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
    if (m.special & valid) return false;
    if (!(m.percent & valid)) return true;
  }
  int checked = start - 2;  // no "%" looked at yet
  for (int at = 0; at < size; at += kBlock) {
    const QuickMasks m = static_cast<std::size_t>(at) + kBlock <= line.readable
                             ? quick_(line.data + at)
                             : quick_(BlockCopy(line, static_cast<std::size_t>(at)).bytes);
    const std::uint64_t valid =
        size - at >= kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << (size - at)) - 1;
    if (m.special & valid) return false;
    if ((m.percent & valid) && SomePercentStops(line, start - 1, at, m.percent & valid, &checked)) {
      return false;
    }
  }
  return true;
}

LineSummariser::LineSummariser(bool vector) : masks_(PlainMasks), quick_(PlainQuick) {
#ifdef MML2YEX_VECTOR_MASKS
  if (vector && __builtin_cpu_supports("avx2")) {
    masks_ = VectorMasks;
    quick_ = VectorQuick;
  }
#else
  (void)vector;
#endif
}

LineSummary LineSummariser::Summarise(const LineText& line, int start,
                                      std::vector<RecordRecipe>* recipes) const {
  LineSummary summary;
  const int size = static_cast<int>(line.size);
  const int blocks = (size + kBlock - 1) / kBlock;
  BlockMasks m[kMaxBlocks];
  masks_(line, blocks, m);
  // The commands that write records, and the cursor's way through them, are
  // the dispatcher's; after the last of them only the state commands are left.
  int last = -1;
  for (int k = blocks - 1; k >= 0 && last < 0; --k) {
    if (m[k].special) last = k * kBlock + TopBit(m[k].special);
  }
  if (last >= 0) {
    // The compiler's line ends at a NUL byte: such a line is left to it.
    // The NULs are among the special bytes.
    for (int k = 0; k < blocks; ++k) {
      for (std::uint64_t bits = m[k].special; bits; bits &= bits - 1) {
        if (line.data[k * kBlock + LowBit(bits)] == 0) {
          summary.quiet = false;
          return summary;
        }
      }
    }
    if (last < start - 1) last = -1;  // before the part's commands
  }
  if (last < 0) {
    Stretch(m, blocks, start - 1, line, &summary.change, &summary.quiet);
    return summary;
  }
  Interpreter interpreter(line, start, recipes);
  interpreter.Run(last + 1);
  if (!interpreter.quiet) {
    summary.quiet = false;
    return summary;
  }
  StateChange rest;
  Stretch(m, blocks, interpreter.cursor() - 1, line, &rest, &summary.quiet);
  summary.change = interpreter.change.Then(rest);
  summary.records = interpreter.records;
  return summary;
}

}  // namespace mml2yex
