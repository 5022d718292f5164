#include "compile/block_masks.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "mml/command_chars.h"
#include "mml/forms.h"
#include "mml/line_length.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MML2YEX_VECTOR_MASKS 1
#endif

namespace mml2yex {
namespace {

constexpr bool IsStateCommand(int c) { return c == 'o' || c == 'l' || c == '>' || c == '<'; }
constexpr bool IsSpecial(int c) { return c == 0 || (IsCommandChar(c) && !IsStateCommand(c)); }
constexpr bool NeedsDigit(int c) {
  return c == '@' || c == '#' || c == 't' || c == 'v' || c == 'p' || c == '!' || c == '*' ||
         c == 'V' || c == '%';
}
bool InSet(const MaskWindow::ByteSet& set, int c) {
  return c < 128 && (set[c & 0xF] >> (c >> 4) & 1) != 0;
}

// The block at `at` of `bytes`, or a copy of as much of it as may be read,
// the rest NUL bytes.
inline const unsigned char* BlockAt(const unsigned char* bytes, std::size_t readable,
                                    std::size_t at, unsigned char* copy) {
  if (at + kBlock <= readable) return bytes + at;
  std::memset(copy, 0, kBlock);
  std::memcpy(copy, bytes + at, readable - at);
  return copy;
}

// How many of the window's first blocks lie whole in what may be read.
inline int WholeBlocks(int blocks, std::size_t readable) {
  return static_cast<int>(
      std::min<std::size_t>(static_cast<std::size_t>(blocks), readable / kBlock));
}

// Block `k`, read where it lies when it is among the `whole` first blocks,
// without a test; else through BlockAt.
inline const unsigned char* WindowBlock(const unsigned char* bytes, std::size_t readable, int whole,
                                        int k, unsigned char* copy) {
  const std::size_t at = static_cast<std::size_t>(k) * kBlock;
  return k < whole ? bytes + at : BlockAt(bytes, readable, at, copy);
}

// The bytes of a block that the second tier is made from.
struct CountBytes {
  std::uint64_t special, percent, o, l, nul, digit, needs_digit, skip;
};

// The second tier of the window's blocks, made from their bytes block after
// block, in order: where each line's commands start, which "o"s are
// commands and so which special bytes they take, and which bytes need a
// closer look; and the commands that write records before each block, with
// `kBitCount` for the bits set.
template <int (*kBitCount)(std::uint64_t)>
class CountTierMaker {
 public:
  CountTierMaker(BlockMasks* m, int* writes_before) : m_(m), writes_before_(writes_before) {}

  // The second tier of block `k`, whose line feeds are `feeds`.
  void Block(int k, std::uint64_t feeds, const CountBytes& b) {
    const std::uint64_t starts = feeds << 1 | start_in_;
    start_in_ = feeds >> 63;
    // A part's letter and the byte after it are passed over.
    const std::uint64_t skipped = starts & b.skip;
    const std::uint64_t passed = skipped | skipped << 1 | second_in_;
    second_in_ = skipped >> 63;
    const std::uint64_t o_commands = OCommands(b.o & ~passed & ~taken_in_);
    const std::uint64_t taken = o_commands << 1 | taken_in_;
    taken_in_ = o_commands >> 63;
    BlockMasks& m = m_[k];
    m.writes = b.special & ~b.nul & ~taken & ~passed;
    writes_before_[k] = writes_;
    writes_ += kBitCount(m.writes);
    const std::uint64_t after = (b.l | b.special) << 1 | after_in_;
    after_in_ = (b.l | b.special) >> 63;
    m.doubtful = b.nul | (((b.needs_digit & ~(b.digit >> 1)) | (b.percent & ~after)) & ~passed);
    // The last byte of the block before needs the first of this one.
    if (needs_last_ & ~b.digit & 1) m_[k - 1].doubtful |= std::uint64_t{1} << 63;
    needs_last_ = (b.needs_digit & ~passed) >> 63;
    last_ = k;
  }
  // After the last block.
  void End() {
    if (needs_last_) m_[last_].doubtful |= std::uint64_t{1} << 63;
  }

 private:
  BlockMasks* m_;
  int* writes_before_;
  int writes_ = 0;
  int last_ = 0;
  std::uint64_t start_in_ = 1;    // the window begins a line
  std::uint64_t second_in_ = 0;   // bit 0 is the second byte of a part's line
  std::uint64_t taken_in_ = 0;    // bit 0 is taken by an "o" command that ends the block before
  std::uint64_t after_in_ = 0;    // bit 0 is after an "l" or a special byte
  std::uint64_t needs_last_ = 0;  // bit 63 of the block before needs a digit
};

// --- The plain loops ---

// The masks of `n` sets of 64 bytes: bit i of `out[j]` when `in(j, byte i)`.
template <typename In>
void PlainSets(const unsigned char* block, int n, In&& in, std::uint64_t* out) {
  for (int j = 0; j < n; ++j) {
    std::uint64_t bits = 0;
    for (int i = 0; i < kBlock; ++i) bits |= static_cast<std::uint64_t>(in(j, block[i])) << i;
    out[j] = bits;
  }
}

void PlainFeeds(const unsigned char* bytes, std::size_t readable, int blocks,
                const MaskWindow::ByteSet& wanted, std::uint64_t* feeds,
                std::uint64_t* wanted_bytes) {
  unsigned char copy[kBlock];
  for (int k = 0; k < blocks; ++k) {
    std::uint64_t out[2];
    PlainSets(
        BlockAt(bytes, readable, static_cast<std::size_t>(k) * kBlock, copy), 2,
        [&wanted](int j, int c) { return j == 0 ? c == '\n' : InSet(wanted, c); }, out);
    feeds[k] = out[0];
    wanted_bytes[k] = out[1];
  }
}

// The "%"s that do not stand right after an "l" and before a digit, from
// the "%"s, "l"s and digits of blocks `first` to `last` in order, the byte
// before `first` and the one after `last` read where there are.
class LoudMaker {
 public:
  LoudMaker(const unsigned char* bytes, std::size_t readable, int first, BlockMasks* m)
      : bytes_(bytes), readable_(readable), m_(m) {
    const std::size_t at = static_cast<std::size_t>(first) * kBlock;
    l_in_ = at > 0 && bytes[at - 1] == 'l';
  }
  void Block(int k, std::uint64_t percent, std::uint64_t l, std::uint64_t digit) {
    // A "%" that ends the block before, after an "l", is quiet before a digit.
    if (k > 0) m_[k - 1].loud &= ~((after_l_ >> 63 & digit) << 63);
    after_l_ = l << 1 | l_in_;
    l_in_ = l >> 63;
    m_[k].loud = percent & ~(after_l_ & digit >> 1);
    last_ = k;
  }
  void End() {
    const std::size_t after = static_cast<std::size_t>(last_ + 1) * kBlock;
    const std::uint64_t digit = after < readable_ && IsDigit(bytes_[after]);
    m_[last_].loud &= ~((after_l_ >> 63 & digit) << 63);
  }

 private:
  const unsigned char* bytes_;
  std::size_t readable_;
  BlockMasks* m_;
  int last_ = 0;
  std::uint64_t l_in_, after_l_ = 0;
};

void PlainSilentTier(const unsigned char* bytes, std::size_t readable, int first, int last,
                     BlockMasks* m) {
  unsigned char copy[kBlock];
  LoudMaker loud(bytes, readable, first, m);
  for (int k = first; k <= last; ++k) {
    std::uint64_t out[4];
    PlainSets(
        BlockAt(bytes, readable, static_cast<std::size_t>(k) * kBlock, copy), 4,
        [](int j, int c) {
          return j == 0 ? IsSpecial(c) : j == 1 ? c == '%' : j == 2 ? c == 'l' : IsDigit(c);
        },
        out);
    m[k].special = out[0];
    m[k].percent = out[1];
    loud.Block(k, out[1], out[2], out[3]);
  }
  loud.End();
}

void PlainStarts(const std::uint64_t* feeds, int blocks, bool all, std::uint64_t* wanted,
                 std::uint64_t* wanted_blocks, std::uint64_t* feed_blocks) {
  std::uint64_t start_in = 1;  // the window begins a line
  for (int k = 0; k < blocks; ++k) {
    const std::uint64_t starts = feeds[k] << 1 | start_in;
    wanted[k] = all ? starts : wanted[k] & starts;
    start_in = feeds[k] >> 63;
    wanted_blocks[k / 64] |= static_cast<std::uint64_t>(wanted[k] != 0) << (k % 64);
    feed_blocks[k / 64] |= static_cast<std::uint64_t>(feeds[k] != 0) << (k % 64);
  }
}

void PlainFeedsAndSilentTier(const unsigned char* bytes, std::size_t readable, int blocks,
                             const MaskWindow::ByteSet& wanted, std::uint64_t* feeds,
                             std::uint64_t* wanted_bytes, BlockMasks* m) {
  PlainFeeds(bytes, readable, blocks, wanted, feeds, wanted_bytes);
  PlainSilentTier(bytes, readable, 0, blocks - 1, m);
}

void PlainRunTier(const unsigned char* bytes, std::size_t readable, int blocks, BlockMasks* m) {
  static constexpr char kChars[] = {'o', 'l', '>', '<'};
  unsigned char copy[kBlock];
  for (int k = 0; k < blocks; ++k) {
    std::uint64_t out[4];
    PlainSets(
        BlockAt(bytes, readable, static_cast<std::size_t>(k) * kBlock, copy), 4,
        [](int j, int c) { return c == kChars[j]; }, out);
    m[k].o = out[0];
    m[k].l = out[1];
    m[k].up = out[2];
    m[k].down = out[3];
  }
}

void PlainCountTier(const unsigned char* bytes, std::size_t readable, int blocks,
                    const std::uint64_t* feeds, const MaskWindow::ByteSet& skip_two, BlockMasks* m,
                    int* writes_before) {
  unsigned char copy[kBlock];
  auto in = [&skip_two](int j, int c) {
    switch (j) {
      case 0: return IsSpecial(c);
      case 1: return c == '%';
      case 2: return c == 'o';
      case 3: return c == 'l';
      case 4: return c == 0;
      case 5: return IsDigit(c);
      case 6: return NeedsDigit(c);
      default: return InSet(skip_two, c);
    }
  };
  CountTierMaker<BitCount> maker(m, writes_before);
  for (int k = 0; k < blocks; ++k) {
    std::uint64_t out[8];
    PlainSets(BlockAt(bytes, readable, static_cast<std::size_t>(k) * kBlock, copy), 8, in, out);
    maker.Block(k, feeds[k], {out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]});
  }
  maker.End();
}

void PlainFeedsAndCountTier(const unsigned char* bytes, std::size_t readable, int blocks,
                            const MaskWindow::ByteSet& skip_two, std::uint64_t* feeds,
                            BlockMasks* m, int* writes_before) {
  std::uint64_t wanted_bytes[MaskWindow::kBlocks];  // not asked for
  PlainFeeds(bytes, readable, blocks, MaskWindow::ByteSet{}, feeds, wanted_bytes);
  PlainCountTier(bytes, readable, blocks, feeds, skip_two, m, writes_before);
}

#ifdef MML2YEX_VECTOR_MASKS
// --- The vector instructions (AVX2) ---

template <typename InSetOf>
constexpr MaskWindow::ByteSet Columns(InSetOf in_set) {
  MaskWindow::ByteSet columns{};
  for (int c = 0; c < 128; ++c) {
    if (in_set(c)) columns[c & 0xF] = static_cast<std::uint8_t>(columns[c & 0xF] | (1 << (c >> 4)));
  }
  return columns;
}
constexpr MaskWindow::ByteSet kSpecialColumns = Columns(IsSpecial);
constexpr MaskWindow::ByteSet kNeedsDigitColumns = Columns(NeedsDigit);
constexpr MaskWindow::ByteSet kDigitColumns = Columns(IsDigit);
// The bit of each high nibble below 8; one of 8 or more has a bit that its
// column, always 0, lacks.
constexpr MaskWindow::ByteSet kHighBit = {1,   2,   4,   8,   16,  32,  64,  128,
                                          128, 128, 128, 128, 128, 128, 128, 128};

#define MML2YEX_AVX2 __attribute__((target("avx2"), always_inline)) inline

MML2YEX_AVX2 __m256i Table(const MaskWindow::ByteSet& t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}
MML2YEX_AVX2 __m256i Load(const unsigned char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
MML2YEX_AVX2 std::uint32_t Bits(__m256i v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}
// The 64 bits of two halves.
MML2YEX_AVX2 std::uint64_t Join(std::uint32_t low, std::uint32_t high) {
  return low | static_cast<std::uint64_t>(high) << 32;
}
// One half of a mask, the low (0) or the high (1), stored on its own: the
// processor's words are little-endian.
MML2YEX_AVX2 void StoreHalf(std::uint64_t* mask, int half, std::uint32_t bits) {
  std::memcpy(reinterpret_cast<unsigned char*>(mask) + 4 * half, &bits, sizeof bits);
}
MML2YEX_AVX2 std::uint64_t Is(__m256i a, __m256i b, __m256i c) {
  return Join(Bits(_mm256_cmpeq_epi8(a, c)), Bits(_mm256_cmpeq_epi8(b, c)));
}

// The digits: a digit is at most 9 above '0'.
MML2YEX_AVX2 std::uint64_t Digits(__m256i a, __m256i b, __m256i zero, __m256i nine) {
  const __m256i da = _mm256_sub_epi8(a, zero), db = _mm256_sub_epi8(b, zero);
  return Join(Bits(_mm256_cmpeq_epi8(_mm256_min_epu8(da, nine), da)),
              Bits(_mm256_cmpeq_epi8(_mm256_min_epu8(db, nine), db)));
}

// A byte set looked up from the bytes' nibbles: the column of a byte's low
// nibble holds the bit of its high nibble when the byte is in the set; a
// byte of 128 or more has no bit. (The bytes themselves pick the columns: a
// shuffle takes a byte's low nibble, and gives 0 for one of 128 or more.)
struct Nibbles {
  __m256i low, high_bit;
};
MML2YEX_AVX2 Nibbles NibblesOf(__m256i v, __m256i high_bits, __m256i nibble) {
  return {v, _mm256_shuffle_epi8(high_bits, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble))};
}
MML2YEX_AVX2 std::uint32_t In(const Nibbles& n, __m256i columns) {
  return Bits(_mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(columns, n.low), n.high_bit),
                                n.high_bit));
}

__attribute__((target("avx2"))) void VectorFeeds(const unsigned char* bytes, std::size_t readable,
                                                 int blocks, const MaskWindow::ByteSet& wanted,
                                                 std::uint64_t* feeds,
                                                 std::uint64_t* wanted_bytes) {
  const __m256i feed = _mm256_set1_epi8('\n');
  const __m256i wanted_columns = Table(wanted);
  const __m256i high_bits = Table(kHighBit);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // Each mask's halves stored as they are made, and the blocks that may be
  // read whole without a test.
  const int whole = WholeBlocks(blocks, readable);
  unsigned char copy[kBlock];
  for (int k = 0; k < blocks; ++k) {
    const unsigned char* const block = WindowBlock(bytes, readable, whole, k, copy);
    const __m256i a = Load(block), b = Load(block + 32);
    StoreHalf(&feeds[k], 0, Bits(_mm256_cmpeq_epi8(a, feed)));
    StoreHalf(&feeds[k], 1, Bits(_mm256_cmpeq_epi8(b, feed)));
    StoreHalf(&wanted_bytes[k], 0, In(NibblesOf(a, high_bits, nibble), wanted_columns));
    StoreHalf(&wanted_bytes[k], 1, In(NibblesOf(b, high_bits, nibble), wanted_columns));
  }
}

// A bit for each of the four lanes of `v` that is not 0.
MML2YEX_AVX2 std::uint64_t NonZeroLanes(__m256i v, __m256i zero) {
  return static_cast<std::uint64_t>(
      ~_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(v, zero))) & 0xF);
}

// Four blocks at a time: each block's line starts are its line feeds moved
// on a byte, the last of the block before coming in first.
__attribute__((target("avx2"))) void VectorStarts(const std::uint64_t* feeds, int blocks, bool all,
                                                  std::uint64_t* wanted,
                                                  std::uint64_t* wanted_blocks,
                                                  std::uint64_t* feed_blocks) {
  std::uint64_t feed_before = std::uint64_t{1} << 63;  // the window begins a line
  const __m256i zero = _mm256_setzero_si256();
  int k = 0;
  for (; k + 4 <= blocks; k += 4) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(feeds + k));
    // The line feeds of the blocks before: lanes 0, 0, 1, 2, then the first
    // from the block before these four.
    const __m256i before =
        _mm256_blend_epi32(_mm256_permute4x64_epi64(f, 0x90),
                           _mm256_set1_epi64x(static_cast<long long>(feed_before)), 0x03);
    const __m256i starts = _mm256_or_si256(_mm256_slli_epi64(f, 1), _mm256_srli_epi64(before, 63));
    __m256i* const out = reinterpret_cast<__m256i*>(wanted + k);
    const __m256i w = all ? starts : _mm256_and_si256(_mm256_loadu_si256(out), starts);
    _mm256_storeu_si256(out, w);
    feed_before = feeds[k + 3];
    wanted_blocks[k / 64] |= NonZeroLanes(w, zero) << (k % 64);
    feed_blocks[k / 64] |= NonZeroLanes(f, zero) << (k % 64);
  }
  for (; k < blocks; ++k) {
    const std::uint64_t starts = feeds[k] << 1 | feed_before >> 63;
    wanted[k] = all ? starts : wanted[k] & starts;
    feed_before = feeds[k];
    wanted_blocks[k / 64] |= static_cast<std::uint64_t>(wanted[k] != 0) << (k % 64);
    feed_blocks[k / 64] |= static_cast<std::uint64_t>(feeds[k] != 0) << (k % 64);
  }
}

__attribute__((target("avx2"))) void VectorSilentTier(const unsigned char* bytes,
                                                      std::size_t readable, int first, int last,
                                                      BlockMasks* m) {
  const __m256i special_columns = Table(kSpecialColumns);
  const __m256i high_bits = Table(kHighBit);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i percent = _mm256_set1_epi8('%'), l = _mm256_set1_epi8('l');
  const __m256i zero = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9);
  unsigned char copy[kBlock];
  LoudMaker loud(bytes, readable, first, m);
  for (int k = first; k <= last; ++k) {
    const unsigned char* const block =
        BlockAt(bytes, readable, static_cast<std::size_t>(k) * kBlock, copy);
    const __m256i a = Load(block), b = Load(block + 32);
    m[k].special = Join(In(NibblesOf(a, high_bits, nibble), special_columns),
                        In(NibblesOf(b, high_bits, nibble), special_columns));
    m[k].percent = Is(a, b, percent);
    loud.Block(k, m[k].percent, Is(a, b, l), Digits(a, b, zero, nine));
  }
  loud.End();
}

// The two at once, the bytes loaded and their nibbles looked up once.
__attribute__((target("avx2"))) void VectorFeedsAndSilentTier(
    const unsigned char* bytes, std::size_t readable, int blocks, const MaskWindow::ByteSet& wanted,
    std::uint64_t* feeds, std::uint64_t* wanted_bytes, BlockMasks* m) {
  const __m256i feed = _mm256_set1_epi8('\n');
  const __m256i wanted_columns = Table(wanted);
  const __m256i special_columns = Table(kSpecialColumns);
  const __m256i high_bits = Table(kHighBit);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i percent = _mm256_set1_epi8('%'), l = _mm256_set1_epi8('l');
  const __m256i digit_columns = Table(kDigitColumns);
  const int whole = WholeBlocks(blocks, readable);
  unsigned char copy[kBlock];
  LoudMaker loud(bytes, readable, 0, m);
  for (int k = 0; k < blocks; ++k) {
    const unsigned char* const block = WindowBlock(bytes, readable, whole, k, copy);
    const __m256i a = Load(block), b = Load(block + 32);
    const Nibbles na = NibblesOf(a, high_bits, nibble), nb = NibblesOf(b, high_bits, nibble);
    feeds[k] = Is(a, b, feed);
    wanted_bytes[k] = Join(In(na, wanted_columns), In(nb, wanted_columns));
    m[k].special = Join(In(na, special_columns), In(nb, special_columns));
    m[k].percent = Is(a, b, percent);
    loud.Block(k, m[k].percent, Is(a, b, l), Join(In(na, digit_columns), In(nb, digit_columns)));
  }
  loud.End();
}

__attribute__((target("avx2"))) void VectorRunTier(const unsigned char* bytes, std::size_t readable,
                                                   int blocks, BlockMasks* m) {
  const __m256i o = _mm256_set1_epi8('o'), l = _mm256_set1_epi8('l');
  const __m256i up = _mm256_set1_epi8('>'), down = _mm256_set1_epi8('<');
  unsigned char copy[kBlock];
  for (int k = 0; k < blocks; ++k) {
    const unsigned char* const block =
        BlockAt(bytes, readable, static_cast<std::size_t>(k) * kBlock, copy);
    const __m256i a = Load(block), b = Load(block + 32);
    m[k].o = Is(a, b, o);
    m[k].l = Is(a, b, l);
    m[k].up = Is(a, b, up);
    m[k].down = Is(a, b, down);
  }
}

// The bytes of a block that the third tier is made from.
MML2YEX_AVX2 CountBytes CountBytesOf(__m256i a, __m256i b, const Nibbles& na, const Nibbles& nb,
                                     __m256i special_columns, __m256i needs_columns,
                                     __m256i skip_columns) {
  // (The digits from their nibbles too, which leaves the processor more
  // registers than a comparison with their range.)
  const __m256i digit_columns = Table(kDigitColumns);
  return {Join(In(na, special_columns), In(nb, special_columns)),
          Is(a, b, _mm256_set1_epi8('%')),
          Is(a, b, _mm256_set1_epi8('o')),
          Is(a, b, _mm256_set1_epi8('l')),
          Is(a, b, _mm256_setzero_si256()),
          Join(In(na, digit_columns), In(nb, digit_columns)),
          Join(In(na, needs_columns), In(nb, needs_columns)),
          Join(In(na, skip_columns), In(nb, skip_columns))};
}

// The third tier, and with `kFeeds` the line feeds at once (else they are
// given), the bytes loaded and their nibbles looked up once.
template <bool kFeeds, typename Feeds>
__attribute__((target("avx2,popcnt"))) inline void VectorCountTierOf(
    const unsigned char* bytes, std::size_t readable, int blocks,
    const MaskWindow::ByteSet& skip_two, Feeds* feeds, BlockMasks* m, int* writes_before) {
  const __m256i feed = _mm256_set1_epi8('\n');
  const __m256i special_columns = Table(kSpecialColumns);
  const __m256i needs_columns = Table(kNeedsDigitColumns);
  const __m256i skip_columns = Table(skip_two);
  const __m256i high_bits = Table(kHighBit);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  CountTierMaker<ProcessorBitCount> maker(m, writes_before);
  const int whole = WholeBlocks(blocks, readable);
  unsigned char copy[kBlock];
  for (int k = 0; k < blocks; ++k) {
    const unsigned char* const block = WindowBlock(bytes, readable, whole, k, copy);
    const __m256i a = Load(block), b = Load(block + 32);
    const Nibbles na = NibblesOf(a, high_bits, nibble), nb = NibblesOf(b, high_bits, nibble);
    if constexpr (kFeeds) feeds[k] = Is(a, b, feed);
    maker.Block(k, feeds[k],
                CountBytesOf(a, b, na, nb, special_columns, needs_columns, skip_columns));
  }
  maker.End();
}

__attribute__((target("avx2,popcnt"))) void VectorCountTier(const unsigned char* bytes,
                                                            std::size_t readable, int blocks,
                                                            const std::uint64_t* feeds,
                                                            const MaskWindow::ByteSet& skip_two,
                                                            BlockMasks* m, int* writes_before) {
  VectorCountTierOf<false>(bytes, readable, blocks, skip_two, feeds, m, writes_before);
}

// The line feeds and the third tier at once.
__attribute__((target("avx2,popcnt"))) void VectorFeedsAndCountTier(
    const unsigned char* bytes, std::size_t readable, int blocks,
    const MaskWindow::ByteSet& skip_two, std::uint64_t* feeds, BlockMasks* m, int* writes_before) {
  VectorCountTierOf<true>(bytes, readable, blocks, skip_two, feeds, m, writes_before);
}
#endif

}  // namespace

MaskWindow::MaskWindow(bool vector, bool first_tier_with_feeds)
    : vector_(false),
      first_tier_with_feeds_(first_tier_with_feeds),
      feed_function_(PlainFeeds),
      feeds_and_silent_(PlainFeedsAndSilentTier),
      feeds_and_count_(PlainFeedsAndCountTier),
      starts_(PlainStarts),
      silent_tier_(PlainSilentTier),
      run_tier_(PlainRunTier),
      count_tier_(PlainCountTier) {
#ifdef MML2YEX_VECTOR_MASKS
  if (vector && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
    vector_ = true;
    feed_function_ = VectorFeeds;
    feeds_and_silent_ = VectorFeedsAndSilentTier;
    feeds_and_count_ = VectorFeedsAndCountTier;
    starts_ = VectorStarts;
    silent_tier_ = VectorSilentTier;
    run_tier_ = VectorRunTier;
    count_tier_ = VectorCountTier;
  }
#else
  (void)vector;
#endif
}

void MaskWindow::Start(const unsigned char* bytes, std::size_t readable, const ByteSet& wanted,
                       const ByteSet& skip_two, bool all) {
  bytes_ = bytes;
  readable_ = readable;
  skip_two_ = skip_two;
  blocks_ = static_cast<int>(std::min<std::size_t>((readable + kBlock - 1) / kBlock, kBlocks));
  run_first_ = 0;
  run_last_ = -1;
  // A window after one that was counted is counted too, its third tier
  // worked out with the line feeds. Where the lines of the window before
  // asked for the first tier of most of its blocks (and it was not counted,
  // when the first tier is only for a line or two), this one's most likely
  // are too: it goes with the feeds.
  const bool counted = counted_ && blocks_ > 0;
  if (counted) {
    // Where the records are counted, every line is taken (and those that
    // no pass compiles count for none): no wanted bytes.
    all = true;
    feeds_and_count_(bytes, readable, blocks_, skip_two, feeds_, masks_, writes_before_);
    silent_first_ = 0;
    silent_last_ = -1;
  } else if ((first_tier_with_feeds_ || 4 * silent_asked_ >= 3 * asking_blocks_) && blocks_ > 0) {
    feeds_and_silent_(bytes, readable, blocks_, wanted, feeds_, wanted_, masks_);
    silent_first_ = 0;
    silent_last_ = blocks_ - 1;
  } else {
    feed_function_(bytes, readable, blocks_, wanted, feeds_, wanted_);
    silent_first_ = 0;
    silent_last_ = -1;
  }
  counted_ = counted;
  // Of the wanted bytes, only those that begin a line; and the lines' ends.
  std::uint64_t feed_blocks[kBlockWords] = {};
  std::memset(wanted_blocks_, 0, sizeof wanted_blocks_);
  starts_(feeds_, blocks_, all, wanted_, wanted_blocks_, feed_blocks);
  wanted_block_count_ = 0;
  for (const std::uint64_t word : wanted_blocks_) wanted_block_count_ += BitCount(word);
  // A line too long spans more than 31 blocks from the last with a line
  // feed, so only there is it looked for: only where 16 blocks in a row of
  // a word of the blocks hold none (as a longer gap would somewhere).
  too_long_ = -1;
  bool gap = false;
  for (int word = 0; word < kBlockWords; ++word) {
    const int end = blocks_ - word * 64;
    std::uint64_t none = end <= 0 ? 0 : ~feed_blocks[word];
    if (end > 0 && end < 64) none &= ~(~std::uint64_t{0} << end);
    none &= none >> 1;
    none &= none >> 2;
    none &= none >> 4;
    none &= none >> 8;
    gap = gap || none != 0;
  }
  int last_feeds = -1;  // the last block with a line feed
  for (int word = 0; word < kBlockWords; ++word) {
    for (std::uint64_t in = gap ? feed_blocks[word] : 0; in; in &= in - 1) {
      const int k = word * 64 + __builtin_ctzll(in);
      if (k - last_feeds > 31 && too_long_ < 0) {
        const int line_start = LineAfter(last_feeds);
        if (k * kBlock + __builtin_ctzll(feeds_[k]) - line_start >
            static_cast<int>(kMaxLineLength)) {
          too_long_ = line_start;
        }
      }
      last_feeds = k;
    }
  }
  if (!gap) {
    for (int word = kBlockWords - 1; word >= 0 && last_feeds < 0; --word) {
      if (feed_blocks[word]) last_feeds = word * 64 + 63 - __builtin_clzll(feed_blocks[word]);
    }
  }
  open_line_ = LineAfter(last_feeds);
  // Only a window in which a wanted line ends may ask for the first tier
  // (most that do not are the few bytes left at the end of a read), and
  // tells of the next.
  if (NextWanted(0) < open_line_) {
    silent_asked_ = 0;
    asking_blocks_ = blocks_;
  }
}

void MaskWindow::RunTier(int first, int last) {
  const std::size_t at = static_cast<std::size_t>(first) * kBlock;
  run_tier_(bytes_ + at, readable_ - at, last + 1 - first, &masks_[first]);
}

void MaskWindow::NeedSilent(int first, int last) {
  int to = last;
  for (int k = last + 1; k <= std::min(last + kSilentAhead, blocks_ - 1); ++k) {
    if (wanted_[k]) to = k;
  }
  // On from the blocks done where they reach, else from `first` alone.
  if (first >= silent_first_ && first <= silent_last_ + 1) {
    if (to > silent_last_) silent_tier_(bytes_, readable_, silent_last_ + 1, to, masks_);
    silent_last_ = std::max(silent_last_, to);
    return;
  }
  silent_tier_(bytes_, readable_, first, to, masks_);
  silent_first_ = first;
  silent_last_ = to;
}

void MaskWindow::CountTier() {
  count_tier_(bytes_, readable_, blocks_, feeds_, skip_two_, masks_, writes_before_);
  counted_ = true;
}

}  // namespace mml2yex
