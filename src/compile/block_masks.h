// The bytes of the score that the one-read compiler's summaries look at, as
// bit masks 64 bytes at a time, and the window of the read buffer whose
// masks are worked out as they are asked for, each block's once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mml2yex {

constexpr int kBlock = 64;  // the bytes a mask holds

// The bits set in `m` (without the processor's instruction, which not every
// x86-64 has).
inline int BitCount(std::uint64_t m) {
  m -= (m >> 1) & 0x5555555555555555ULL;
  m = (m & 0x3333333333333333ULL) + ((m >> 2) & 0x3333333333333333ULL);
  m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((m * 0x0101010101010101ULL) >> 56);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with the processor's instruction, where the code it is inlined
// into is compiled for a processor that has it (target "popcnt"); the
// window's vector code runs only on one that does.
#define MML2YEX_PROCESSOR_BIT_COUNT 1
inline int ProcessorBitCount(std::uint64_t m) { return __builtin_popcountll(m); }
#endif

// The bytes of one 64-byte block that matter, as bit masks (bit i for byte
// i), in three tiers, each worked out only where it is needed, once: the
// first for the blocks that the lines a pass compiles lie in, as they are
// looked at (a few blocks ahead, or the whole window with its line feeds
// after a window whose lines looked at it); the second for the blocks that
// the change of a run of state commands is read from, which are most often
// only the last few of the run, as a run's last "o" and "l" settle what
// came before them; the third for the whole window at once, where the
// records of its lines are only counted (with its line feeds after a window
// that was counted). (The line feeds of every block, and the bytes that
// begin a line that is wanted, the window holds beside them.)
//
// Between two commands that write records there are only "o", "l", ">" and
// "<" and what they take, and characters that select no command: a run of
// state commands, whose effect the masks give without a walk through its
// bytes. They rest on four facts of the dispatcher, each pinned by a test
// (tests/compile/one_read_test.cc, StateCommands.*):
//  - "o" takes the one byte after it, whatever it is (OTakesAnyOneByte):
//    of a run of "o"s every other one is a command, and the octave is the
//    last command's and the steps after it;
//  - "l" takes only digits, "." and "%" (LTakesOnlyDigitsDotsAndPercents):
//    the default length is that of the last "l" that sets one, read from
//    the "l" alone, and a "%" is reached only by the "l" before the run of
//    those characters it stands in;
//  - only an "l" that reaches a "%" can stop (OnlyAnLThatReachesAPercent
//    Stops): nothing else of such a run prints or stops, so only the "%"s
//    need a closer look (PercentStops in line_summary.cc), and a "%" right
//    after an "l" and before a digit never stops;
//  - ">" and "<" hold the octave to 0..7 (StepsHoldTheOctaveTo0To7): a
//    step is a shift of the eight octaves' bytes, the ends kept.
// Where only a line's records are counted (LineSummariser::Count), three
// more facts give their number and the line's quiet from the masks, each
// pinned by a test too (Commands.*):
//  - a command takes after its character only digits, ".", "%", "+" and
//    "-", save "o", "*" and "V", which take the one byte after them,
//    whatever it is (TakeOnlyFormCharsSaveOStarAndV): so where every "*"
//    and "V" is followed by a digit, only an "o" takes a command character,
//    and the commands the dispatcher meets are the command characters that
//    no "o" takes;
//  - every command but "o", "l", ">" and "<" writes one record, unless it
//    stops or prints (OneRecordEachUnlessTold);
//  - a line neither prints nor stops where every "@", "#", "t", "v", "p",
//    "!", "*", "V" and "%" is followed by a digit, every "%" stands right
//    after an "l" or a command that writes a record, and there is no NUL
//    (ADigitAfterEachIsQuiet).
struct BlockMasks {
  // First tier: what a line needs for it to be silent, the bytes that may
  // write a record or stop (NUL, and the commands but "o", "l", ">" and
  // "<"), the "%"s, and of them those that do not stand right after an "l"
  // and before a digit (the byte before the window taken for none).
  std::uint64_t special;
  std::uint64_t percent;
  std::uint64_t loud;
  // Second tier: the runs of state commands, for the blocks a run's change
  // is read from (most often only its last).
  std::uint64_t o, l, up, down;  // o l > <
  // Third tier: the commands that write records (the special bytes that
  // no "o" takes, from where each line's commands start), and the bytes
  // that the masks cannot tell about (a NUL; a "@", "#", "t", "v", "p",
  // "!", "*", "V" or "%" not followed by a digit; a "%" after neither an
  // "l" nor a special byte).
  std::uint64_t writes;
  std::uint64_t doubtful;
};

// The block of byte `at` of a window, and its bit in it.
constexpr int BlockOf(int at) { return static_cast<int>(static_cast<unsigned>(at) / kBlock); }
constexpr int BitOf(int at) { return static_cast<int>(static_cast<unsigned>(at) % kBlock); }

enum MaskTier : unsigned { kSilentTier = 1, kRunTier = 2, kCountTier = 4 };

// Bits from..to-1 of block `k`, clipped to the block.
inline std::uint64_t SpanBits(int k, int from, int to) {
  const int lo = from - k * kBlock > 0 ? from - k * kBlock : 0;
  const int hi = to - k * kBlock < kBlock ? to - k * kBlock : kBlock;
  if (hi <= lo) return 0;
  return (~std::uint64_t{0} >> (kBlock - hi)) & (~std::uint64_t{0} << lo);
}

constexpr std::uint64_t kEvenBits = 0x5555555555555555ULL;
constexpr std::uint64_t kOddBits = ~kEvenBits;

// The "o"s of a block that are commands, from `o`, its "o"s from a command
// on: a run of "o"s from an even bit has its commands on even bits, one from
// an odd bit on odd bits; adding a run's odd start carries through the run
// and clears it, which picks out the runs from odd bits.
inline std::uint64_t OCommands(std::uint64_t o) {
  const std::uint64_t starts = o & ~(o << 1);
  const std::uint64_t odd_runs = o & ~(o + (starts & kOddBits));
  return ((o & ~odd_runs) & kEvenBits) | (odd_runs & kOddBits);
}

// The masks of a window of bytes, each tier of each block worked out once.
class MaskWindow {
 public:
  // The most blocks a window holds: enough for the longest line, and little
  // beside the read buffer.
  static constexpr int kBlocks = 256;

  // `vector` uses the processor's vector instructions where it has them;
  // false always takes the plain loops (the two give the same masks).
  // `first_tier_with_feeds` works out the first tier with the line feeds
  // in every window, whatever the window before asked for.
  explicit MaskWindow(bool vector, bool first_tier_with_feeds = false);

  // A set of bytes below 128 for a vector lookup: for each low nibble, a
  // bit for each high nibble 0 to 7 that completes a byte of the set.
  using ByteSet = std::array<std::uint8_t, 16>;
  // The bytes below 128 of `bytes`.
  static ByteSet SetOf(const std::array<bool, 256>& bytes) {
    ByteSet set{};
    for (int c = 0; c < 128; ++c) {
      if (bytes[c]) set[c & 0xF] = static_cast<std::uint8_t>(set[c & 0xF] | 1 << (c >> 4));
    }
    return set;
  }

  // Starts on the bytes from `bytes`, of which `readable` may be read (a
  // block that may not be read whole is looked at from a copy, the rest
  // taken for NUL bytes), as many blocks as the window holds; the bytes
  // begin a line. Works out the line feeds of its blocks and which of the
  // lines that begin there are wanted (their first byte is in `wanted`).
  // A line whose first byte is in `skip_two` has its commands from its
  // third byte (a part's letter and the byte after it go with the part).
  // With `all`, and in a window whose records are counted, every line is
  // wanted. It finds too where the first line too
  // long begins and where the line that the last line feed leaves open does.
  void Start(const unsigned char* bytes, std::size_t readable, const ByteSet& wanted,
             const ByteSet& skip_two, bool all = false);

  const unsigned char* bytes() const { return bytes_; }
  int blocks() const { return blocks_; }
  std::uint64_t feeds(int k) const { return feeds_[k]; }
  // The bytes that begin a wanted line.
  std::uint64_t wanted(int k) const { return wanted_[k]; }
  // The blocks in which a wanted line begins, bit k % 64 of word k / 64 for
  // block k, so that the blocks without one cost nothing.
  static constexpr int kBlockWords = 4;
  std::uint64_t wanted_blocks(int word) const { return wanted_blocks_[word]; }
  int wanted_block_count() const { return wanted_block_count_; }
  // Where the first line of the window that ends in it and is longer than
  // a line may be begins, or -1.
  int too_long() const { return too_long_; }
  // Where the line begins that no line feed of the window ends.
  int open_line() const { return open_line_; }

  // A place past the window's bytes.
  static constexpr int kPast = kBlocks * kBlock + 1;
  // The first wanted line that begins at or after byte `at`, or kPast.
  int NextWanted(int at) const {
    int k = BlockOf(at);
    if (k >= blocks_) return kPast;
    if (const std::uint64_t starts = wanted_[k] & (~std::uint64_t{0} << BitOf(at))) {
      return k * kBlock + __builtin_ctzll(starts);
    }
    // The next block in which one begins.
    if (++k == kBlocks) return kPast;
    int word = k / 64;
    std::uint64_t in = wanted_blocks_[word] & (~std::uint64_t{0} << (k % 64));
    while (!in) {
      if (++word == kBlockWords) return kPast;
      in = wanted_blocks_[word];
    }
    k = word * 64 + __builtin_ctzll(in);
    return k * kBlock + __builtin_ctzll(wanted_[k]);
  }
  // The first line feed at or after byte `at`, or kPast.
  int NextFeed(int at) const {
    int k = BlockOf(at);
    if (k >= blocks_) return kPast;
    std::uint64_t feeds = feeds_[k] & (~std::uint64_t{0} << BitOf(at));
    while (!feeds) {
      if (++k == blocks_) return kPast;
      feeds = feeds_[k];
    }
    return k * kBlock + __builtin_ctzll(feeds);
  }

  // The masks of the window's blocks, with the tiers `tiers` worked out
  // for blocks `first` to `last` (the third for the whole window).
  const BlockMasks* Get(int first, int last, unsigned tiers) {
    if (tiers & kSilentTier) {
      silent_asked_ += last - first + 1;
      if (first < silent_first_ || last > silent_last_) NeedSilent(first, last);
    }
    if (tiers & kRunTier) NeedRun(first, last);
    if ((tiers & kCountTier) && !counted_) CountTier();
    return masks_;
  }

  bool vector() const { return vector_; }

  // The masks as they are, for a walk that has made sure of the tiers it
  // reads: the first tier of every block where silent_whole().
  const BlockMasks* masks() const { return masks_; }
  bool silent_whole() const { return silent_first_ == 0 && silent_last_ >= blocks_ - 1; }
  // What a walk over the lines asked of the first tier, in blocks, as Get
  // counts it.
  void AskedSilent(int blocks) { silent_asked_ += blocks; }

  // Where the third tier is worked out: how many commands that write
  // records lie before byte `at` of the window (in one of its blocks).
  template <int (*kBitCount)(std::uint64_t) = BitCount>
  int WritesBefore(int at) const {
    const int k = BlockOf(at);
    return writes_before_[k] + kBitCount(masks_[k].writes & ((std::uint64_t{1} << BitOf(at)) - 1));
  }

  using FeedFunction = void (*)(const unsigned char* bytes, std::size_t readable, int blocks,
                                const ByteSet& wanted, std::uint64_t* feeds,
                                std::uint64_t* wanted_bytes);
  using FeedsAndSilentFunction = void (*)(const unsigned char* bytes, std::size_t readable,
                                          int blocks, const ByteSet& wanted, std::uint64_t* feeds,
                                          std::uint64_t* wanted_bytes, BlockMasks* masks);
  using FeedsAndCountFunction = void (*)(const unsigned char* bytes, std::size_t readable,
                                         int blocks, const ByteSet& skip_two, std::uint64_t* feeds,
                                         BlockMasks* masks, int* writes_before);
  // Of the line feeds of `blocks` blocks, which bytes begin a line; with
  // `all` every line start is wanted, else `wanted` (the wanted bytes) keeps
  // only those that begin one. Sets the bits of the blocks in which a
  // wanted line begins and of those that hold a line feed.
  using StartsFunction = void (*)(const std::uint64_t* feeds, int blocks, bool all,
                                  std::uint64_t* wanted, std::uint64_t* wanted_blocks,
                                  std::uint64_t* feed_blocks);
  using SilentTierFunction = void (*)(const unsigned char* bytes, std::size_t readable, int first,
                                      int last, BlockMasks* masks);
  using TierFunction = void (*)(const unsigned char* bytes, std::size_t readable, int blocks,
                                BlockMasks* masks);
  using CountTierFunction = void (*)(const unsigned char* bytes, std::size_t readable, int blocks,
                                     const std::uint64_t* feeds, const ByteSet& skip_two,
                                     BlockMasks* masks, int* writes_before);

 private:
  // The second tier for the blocks from `first` to `last` that lack it. The
  // blocks that have it are one span: the lines asked for come in order,
  // and their runs are read from their ends back, so a span asked for most
  // often lies within the one done or just before or after it.
  void NeedRun(int first, int last) {
    if (first >= run_first_ && last <= run_last_) return;
    if (first >= run_first_ && first <= run_last_ + 1) {
      RunTier(run_last_ + 1, last);
      run_last_ = last;
    } else if (last <= run_last_ && last + 1 >= run_first_) {
      RunTier(first, run_first_ - 1);
      run_first_ = first;
    } else {
      RunTier(first, last);
      run_first_ = first;
      run_last_ = last;
    }
  }
  void RunTier(int first, int last);
  // The first tier for blocks `first` to `last`: the lines asked for come
  // in order, so it is worked out on to the last block a little further in
  // which a wanted line begins, as those are most often looked at next
  // (where the lines of most blocks ask for it, for the whole window with
  // the line feeds).
  void NeedSilent(int first, int last);
  static constexpr int kSilentAhead = 16;
  // Where the line begins after the last line feed of block `k` (-1: the
  // window's start).
  int LineAfter(int k) const {
    return k < 0 ? 0 : k * kBlock + kBlock - __builtin_clzll(feeds_[k]);
  }
  void CountTier();

  bool vector_;
  bool first_tier_with_feeds_;
  FeedFunction feed_function_;
  FeedsAndSilentFunction feeds_and_silent_;
  FeedsAndCountFunction feeds_and_count_;
  StartsFunction starts_;
  SilentTierFunction silent_tier_;
  TierFunction run_tier_;
  CountTierFunction count_tier_;
  const unsigned char* bytes_ = nullptr;
  std::size_t readable_ = 0;
  ByteSet skip_two_{};
  int blocks_ = 0;  // of the window
  bool counted_ = false;
  BlockMasks masks_[kBlocks];
  std::uint64_t feeds_[kBlocks];
  std::uint64_t wanted_[kBlocks];
  int writes_before_[kBlocks];  // in the blocks before, once counted
  static_assert(kBlocks <= 64 * kBlockWords, "a bit for every block");
  std::uint64_t wanted_blocks_[kBlockWords] = {};
  int wanted_block_count_ = 0;
  int too_long_ = -1;
  int silent_first_ = 0, silent_last_ = -1;  // the blocks with the first tier
  // The blocks whose first tier the lines of the last window with one asked
  // for, each time, and the blocks of that window.
  int silent_asked_ = 0, asking_blocks_ = kBlocks;
  int open_line_ = 0;
  int run_first_ = 0, run_last_ = -1;  // the blocks with the second tier
};

}  // namespace mml2yex
