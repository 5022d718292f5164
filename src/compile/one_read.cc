#include "compile/one_read.h"

#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "compile/line_summary.h"
#include "compile/part_records.h"
#include "compile/pending_lines.h"
#include "compile/score_lines.h"
#include "mml/command_chars.h"
#include "mml/score_reader.h"
#include "mml/timer_b_line.h"
#include "mml/translator.h"
#include "output/writer.h"
#include "output/yex_format.h"

namespace mml2yex {
namespace {

// Which parts compile a line, and from where.
struct Selected {
  bool compiled = false;
  int part = -1;  // -1: every part
  int start = 1;
};

Selected SelectByFirst(int first) {
  const int owner = IsPartLetter(first) ? first - 'A' : -1;
  const LineSelection selection = SelectLine(first, owner < 0 ? 0 : owner);
  return {selection.keepgoing == 1, owner, selection.mmlstringpos};
}

// The selection of every first character, worked out once.
struct Selections {
  std::array<Selected, 256> by_first;
  std::array<bool, 256> compiled;
  std::array<bool, 256> from_third;  // compiled from the third byte on
  // Where a line's records are counted: its part, kPartCount for a line of
  // every part, one more for a line that no pass compiles.
  std::array<std::uint8_t, 256> count_slot;
  Selections() {
    for (int c = 0; c < 256; ++c) {
      by_first[c] = SelectByFirst(c);
      count_slot[c] = static_cast<std::uint8_t>(!by_first[c].compiled  ? kPartCount + 1
                                                : by_first[c].part < 0 ? kPartCount
                                                                       : by_first[c].part);
      compiled[c] = by_first[c].compiled;
      from_third[c] = by_first[c].compiled && by_first[c].start == 3;
    }
  }
};

Selected Select(const LineText& line, const Selections& selections) {
  return line.size == 0 ? SelectByFirst(kNoChar) : selections.by_first[line.data[0]];
}

std::string_view ViewOf(const LineText& line) {
  return std::string_view(reinterpret_cast<const char*>(line.data), line.size);
}

// Whether a record's values are known from the change before it alone,
// whatever state its pass starts in.
bool Known(const RecordRecipe& r, const StateChange& before) {
  return (!r.note || OneOctave(before.octave)) && (!r.default_length || before.sets_length);
}

constexpr std::uint64_t kNoLine = ~std::uint64_t{0};

// The one-read compiler's phases over one score, and the state they hand
// on. Each phase gives false where the passes must compile the score.
class OneRead {
 public:
  OneRead(LineSource& source, const OneReadOptions& options)
      : source_(source),
        options_(options),
        summariser_(options.vector),
        masks_(options.vector, options.first_tier_with_feeds),
        pending_(summariser_, pass_change_) {}

  ReadOnce Compile() {
    ReadOnce once;
    if (!ReadHead() || !FirstRead()) return once;
    if (counting_) {
      once.oversize = Oversized();
      return once;
    }
    StartPasses();
    if (SecondRead()) once.image = WriteImage();
    return once;
  }

 private:
  // Lines 1 and 2: the title and the Timer B line.
  bool ReadHead();
  // Every compiled line from line 3 on: its summary folded into the pass of
  // each part that compiles it, and its records, each made at once or left
  // to wait for the second read.
  bool FirstRead();
  // The lines of the window from `line` on, up to one that goes on past it
  // or a line too long, which `lines` then passes over: the silent ones held
  // back with no call of their own, the others compiled.
  bool ReadLines(const LineText& line, std::uint64_t offset, ScoreLines& lines);
  void FoldPending();
  // A line that may stop or write records.
  bool CompileLine(const LineText& line, std::uint64_t offset, const Selected& selected);
  // Past the format's limit: only the records of each part are counted.
  void StartCounting();
  void Count(const Selected& selected, int records);
  bool CountLine(const LineText& line, const Selected& selected);
  // The same for the lines from `line` to as far in its window as may be,
  // which `lines` then passes over.
  bool CountLines(const LineText& line, const Selected& selected, ScoreLines& lines);
  template <int (*kBitCount)(std::uint64_t)>
  bool CountLinesWith(const LineText& line, ScoreLines& lines);
  // With the processor's instruction for the bits set.
  bool CountLinesCounting(const LineText& line, ScoreLines& lines);
  // The size of the file too large, and the part that passes the limit;
  // nullopt where the passes would count past what an int holds.
  std::optional<Oversize> Oversized() const;
  // The state each pass starts in: the one before it left.
  void StartPasses();
  // The lines from the first with a record that waits to the last: every
  // line's summary carries each pass's state on, and the records of those
  // lines are made again, now from their state.
  bool SecondRead();
  // The image, part after part, as the passes write it.
  std::optional<std::vector<std::uint8_t>> WriteImage();

  // The score's lines, for a read. (Each read has its own, which the
  // compiler then knows that nothing else changes.)
  ScoreLines Lines() {
    return ScoreLines(source_, selections_.compiled, selections_.from_third, masks_);
  }

  LineSource& source_;
  const OneReadOptions& options_;
  const LineSummariser summariser_;
  const Selections selections_;
  MaskWindow masks_;  // of the part of the read buffer being read

  std::string title_, timer_b_line_;
  bool has_body_ = false;     // the score has a line 3, or at least a line 2
  std::uint64_t line_3_ = 0;  // where line 3 begins

  // What each pass's lines have done to the carried state so far, and the
  // state each pass starts in once all are read.
  std::array<StateChange, kPartCount> pass_change_;
  std::array<CarriedState, kPartCount> pass_start_;
  PartRecords records_;
  std::vector<RecordRecipe> recipes_;  // of the line being compiled
  int all_records_ = 0;
  PendingLines pending_;
  // The first and the last line with a record that waits, and where the
  // passes stood before the first.
  std::uint64_t first_waiting_ = kNoLine, last_waiting_ = kNoLine;
  std::array<StateChange, kPartCount> before_waiting_;
  std::array<int, kPartCount> records_before_waiting_{};
  bool quiet_ = true;
  // Past the format's limit: the records of each part, counted.
  bool counting_ = false;
  std::array<std::int64_t, kPartCount> counted_{};
};

bool OneRead::ReadHead() {
  int line_number = 0;
  ScoreLines lines = Lines();
  const ScoreLines::End head = lines.ForEach(
      0, true,
      [&](const LineText& line, std::uint64_t offset) {
        (++line_number == 1 ? title_ : timer_b_line_) = std::string(CutAtNul(ViewOf(line)));
        line_3_ = offset + line.size + 1;
        return line_number < 2;
      },
      [] {});
  has_body_ = line_number >= 2;
  return head != ScoreLines::End::kTooLong && head != ScoreLines::End::kUnreadable;
}

// Kept out of the other phases, so that the loop over the lines has the
// processor's registers to itself.
MML2YEX_APART bool OneRead::FirstRead() {
  if (has_body_) {
    // Most compiled lines are silent, and go by here, from their masks.
    ScoreLines lines = Lines();
    auto on_line = [this, &lines](const LineText& line, std::uint64_t offset) {
      const Selected& selected = selections_.by_first[line.data[0]];
      if (counting_) return CountLines(line, selected, lines);
      // A window of short lines is walked from its masks, the lines of one
      // of long lines (in which a wanted line begins in fewer than half of
      // the blocks) one by one.
      if (line.window && line.window->silent_whole() && line.readable > line.size &&
          2 * line.window->wanted_block_count() >= line.window->blocks()) {
        return ReadLines(line, offset, lines);
      }
      if (summariser_.Silent(line)) {
        if (pending_.full()) pending_.FoldAll();
        pending_.Add(line, selected.part, selected.start);
        return true;
      }
      return CompileLine(line, offset, selected);
    };
    const ScoreLines::End read =
        lines.ForEach(line_3_, false, on_line, [this] { pending_.FoldAll(); });
    if (read != ScoreLines::End::kEnd) return false;
  }
  if (!quiet_ || !source_.Unchanged()) return false;
  pending_.FoldAll();
  return true;
}

// `a` + `b` + `*carry`, the carry out left in `*carry`.
inline std::uint64_t AddWithCarry(std::uint64_t a, std::uint64_t b, std::uint64_t* carry) {
  unsigned long long sum;
  const bool out = __builtin_uaddll_overflow(a, b, &sum);
  const bool again = __builtin_uaddll_overflow(sum, *carry, &sum);
  *carry = static_cast<std::uint64_t>(out | again);
  return sum;
}

// The line feeds of `feeds` that end a line in which a bit of `marks`
// stands (no mark on a line feed), `*carry` telling of a line that a block
// before has marked and not ended, and left so for the next: a mark added
// to the bytes that are no line feed carries up to the line's feed.
inline std::uint64_t MarkedEnds(std::uint64_t feeds, std::uint64_t marks, std::uint64_t* carry) {
  return AddWithCarry(~feeds, marks, carry) & feeds;
}

MML2YEX_APART bool OneRead::ReadLines(const LineText& line, std::uint64_t offset,
                                      ScoreLines& lines) {
  MaskWindow* const window = line.window;
  const unsigned char* const bytes = line.data - line.base;  // the window's
  const std::size_t readable = line.readable + static_cast<std::size_t>(line.base);
  const BlockMasks* const m = window->masks();
  // The lines that end before the first line too long, or before the line
  // that goes on past the window.
  const int limit = window->too_long() < 0 ? window->open_line() : window->too_long();
  const int first = BlockOf(line.base), last = BlockOf(limit - 1);
  int asked = 0;  // the blocks of the wanted lines, as Silent asks for them
  // The wanted lines from their line feeds, block after block: a line is
  // silent where none of its bytes may write a record or stop (the first
  // tier's special and loud bytes; a last "%" is loud before its line
  // feed).
  std::uint64_t wanted_carry = 0, loud_carry = 0;
  int feed_before = line.base - 1;  // the last line feed before the block
  for (int k = first; k <= last; ++k) {
    const std::uint64_t feeds = window->feeds(k);
    std::uint64_t ends =
        MarkedEnds(feeds,
                   window->wanted(k) &
                       (k == first ? ~std::uint64_t{0} << BitOf(line.base) : ~std::uint64_t{0}),
                   &wanted_carry);
    const std::uint64_t loud_ends = MarkedEnds(feeds, m[k].special | m[k].loud, &loud_carry);
    if (k == last) ends &= ~std::uint64_t{0} >> (kBlock - 1 - BitOf(limit - 1));
    for (; ends; ends &= ends - 1) {
      const std::uint64_t feed = ends & (0 - ends);
      const std::uint64_t feeds_below = feeds & (feed - 1);
      const int begins =
          feeds_below ? k * kBlock + kBlock - __builtin_clzll(feeds_below) : feed_before + 1;
      const int end = k * kBlock + __builtin_ctzll(ends);
      const Selected& selected = selections_.by_first[bytes[begins]];
      asked += k - BlockOf(begins) + 1;
      if (loud_ends & feed) {
        const LineText text{bytes + begins, static_cast<std::size_t>(end - begins),
                            readable - static_cast<std::size_t>(begins), window, begins};
        if (!CompileLine(text, offset + static_cast<std::uint64_t>(begins - line.base), selected)) {
          return false;
        }
        if (counting_) {  // the rest are only counted
          window->AskedSilent(asked);
          lines.ResumeAt(end + 1);
          return true;
        }
      } else {
        if (pending_.full()) FoldPending();
        pending_.Add(window, begins, end, selected.part, selected.start);
      }
    }
    if (feeds) feed_before = k * kBlock + kBlock - 1 - __builtin_clzll(feeds);
  }
  window->AskedSilent(asked);
  lines.ResumeAt(limit);
  return true;
}

MML2YEX_APART void OneRead::FoldPending() { pending_.FoldAll(); }

MML2YEX_APART bool OneRead::CompileLine(const LineText& line, std::uint64_t offset,
                                        const Selected& selected) {
  recipes_.clear();
  const LineSummary summary = summariser_.Summarise(line, selected.start, &recipes_);
  if (!summary.quiet) {
    quiet_ = false;
    return false;
  }
  if (summary.records == 0) {
    if (pending_.full()) pending_.FoldAll();
    pending_.Add(line, selected.part, summary.change);
    return true;
  }
  const int from = selected.part < 0 ? 0 : selected.part;
  const int to = selected.part < 0 ? kPartCount - 1 : selected.part;
  if (selected.part < 0) {
    pending_.FoldAll();
  } else {
    pending_.Fold(selected.part);
  }
  all_records_ += (to - from + 1) * summary.records;
  // Past the format's limit only the size is told, once all is read.
  if (kHeaderSize + static_cast<int>(title_.size()) + 1 +
          kRecordSize * (all_records_ + kPartCount) + 1 >
      kMaxFileSize) {
    StartCounting();
    Count(selected, summary.records);
    return true;
  }
  // After a pass has set an octave and a length, all its records are known.
  bool waits = options_.remake_every_record;
  for (int p = from; p <= to && !waits; ++p) {
    if (pass_change_[p].Settled()) continue;
    for (const RecordRecipe& r : recipes_)
      waits = waits || !Known(r, pass_change_[p].Then(r.before));
  }
  if (waits && first_waiting_ == kNoLine) {
    pending_.FoldAll();  // the second read starts here with every pass
    first_waiting_ = offset;
    before_waiting_ = pass_change_;
    for (int p = 0; p < kPartCount; ++p) records_before_waiting_[p] = records_.size(p);
  }
  if (waits) last_waiting_ = offset;
  for (int p = from; p <= to; ++p) {
    // Any state will do for a known record: its values do not depend on it.
    const CarriedState any = pass_change_[p].Apply({0, 0});
    const bool settled = pass_change_[p].Settled();
    for (const RecordRecipe& r : recipes_) {
      std::uint8_t code = 0, param = 0;
      if (settled || Known(r, pass_change_[p].Then(r.before))) r.Make(any, &code, &param);
      records_.Add(p, code, param);
    }
    pass_change_[p] = pass_change_[p].Then(summary.change);
  }
  return true;
}

void OneRead::StartCounting() {
  counting_ = true;
  for (int p = 0; p < kPartCount; ++p) counted_[p] = records_.size(p);
}

void OneRead::Count(const Selected& selected, int records) {
  if (selected.part >= 0) {
    counted_[selected.part] += records;
    return;
  }
  for (std::int64_t& part : counted_) part += records;
}

MML2YEX_APART bool OneRead::CountLines(const LineText& line, const Selected& selected,
                                       ScoreLines& lines) {
  // (Where the records are counted, the window hands out every line.)
  if (!line.window || line.size == 0 || line.readable == line.size) {
    return !selected.compiled || CountLine(line, selected);
  }
#if MML2YEX_PROCESSOR_BIT_COUNT
  if (line.window->vector()) return CountLinesCounting(line, lines);
#endif
  return CountLinesWith<BitCount>(line, lines);
}

#if MML2YEX_PROCESSOR_BIT_COUNT
MML2YEX_APART __attribute__((target("popcnt"))) bool OneRead::CountLinesCounting(
    const LineText& line, ScoreLines& lines) {
  return CountLinesWith<ProcessorBitCount>(line, lines);
}
#endif

template <int (*kBitCount)(std::uint64_t)>
MML2YEX_INLINE bool OneRead::CountLinesWith(const LineText& line, ScoreLines& lines) {
  MaskWindow* const window = line.window;
  // The wanted lines of the window from this one on, up to one that goes on
  // past it or a line too long, which are left to the read: where none of a
  // line's bytes is doubtful, its records are the commands that the masks
  // give (the facts beside BlockMasks), else the dispatcher tells them. The
  // lines are found from their line feeds, block after block, and so are
  // those with a doubtful byte; a line's records are those before its line
  // feed less those before the line feed before.
  window->Get(0, 0, kCountTier);
  const BlockMasks* const m = window->masks();
  const unsigned char* const bytes = line.data - line.base;  // the window's
  const std::size_t readable = line.readable + static_cast<std::size_t>(line.base);
  const int limit = window->too_long() < 0 ? window->open_line() : window->too_long();
  const int first = BlockOf(line.base), last = BlockOf(limit - 1);
  // The records of each part's lines, of the lines of every part, and of
  // the lines that no pass compiles.
  std::array<std::int64_t, kPartCount + 2> records{};
  std::uint64_t doubtful_carry = 0;
  int begins = line.base;
  int writes_before = window->WritesBefore<kBitCount>(line.base);
  bool quiet = true;
  for (int k = first; k <= last && quiet; ++k) {
    std::uint64_t feeds = window->feeds(k);
    const std::uint64_t doubtful_ends = MarkedEnds(feeds, m[k].doubtful, &doubtful_carry);
    if (k == first) feeds &= ~std::uint64_t{0} << BitOf(line.base);
    if (k == last) feeds &= ~std::uint64_t{0} >> (kBlock - 1 - BitOf(limit - 1));
    const int writes_to_block = window->WritesBefore<kBitCount>(k * kBlock);
    const std::uint64_t writes = m[k].writes;
    for (; feeds; feeds &= feeds - 1) {
      const std::uint64_t feed = feeds & (0 - feeds);
      const int end = k * kBlock + __builtin_ctzll(feeds);
      const int writes_to_end = writes_to_block + kBitCount(writes & (feed - 1));
      const int slot = selections_.count_slot[bytes[begins]];
      if ((doubtful_ends & feed) && slot <= kPartCount) {
        const LineText text{bytes + begins, static_cast<std::size_t>(end - begins),
                            readable - static_cast<std::size_t>(begins), window, begins};
        if (!CountLine(text, selections_.by_first[bytes[begins]])) {
          quiet = false;
          break;
        }
      } else {
        records[slot] += writes_to_end - writes_before;
      }
      writes_before = writes_to_end;
      begins = end + 1;
    }
  }
  for (int p = 0; p < kPartCount; ++p) counted_[p] += records[p] + records[kPartCount];
  if (!quiet) return false;
  lines.ResumeAt(limit);
  return true;
}

bool OneRead::CountLine(const LineText& line, const Selected& selected) {
  const LineSummary summary = summariser_.Count(line, selected.start);
  if (!summary.quiet) {
    quiet_ = false;
    return false;
  }
  Count(selected, summary.records);
  return true;
}

std::optional<Oversize> OneRead::Oversized() const {
  // Where each part ends, as the passes' writer counts it.
  std::int64_t filepos = kHeaderSize + static_cast<std::int64_t>(title_.size()) + 1;
  int part = -1;
  for (int p = 0; p < kPartCount; ++p) {
    filepos += kRecordSize * (counted_[p] + 1);
    if (part < 0 && filepos > kMaxOffset) part = p;
  }
  if (filepos + 1 > std::numeric_limits<int>::max()) return std::nullopt;
  return Oversize{static_cast<int>(filepos + 1), part};
}

void OneRead::StartPasses() {
  CarriedState carried{Translator::kStartOctave, Translator::kStartLength};
  for (int p = 0; p < kPartCount; ++p) {
    pass_start_[p] = carried;
    carried = pass_change_[p].Apply(carried);
  }
}

bool OneRead::SecondRead() {
  if (first_waiting_ == kNoLine) return true;
  std::array<CarriedState, kPartCount> state;
  std::array<int, kPartCount> next = records_before_waiting_;
  for (int p = 0; p < kPartCount; ++p) state[p] = before_waiting_[p].Apply(pass_start_[p]);
  bool same = true;
  ScoreLines lines = Lines();
  const ScoreLines::End again = lines.ForEach(
      first_waiting_, false,
      [&](const LineText& line, std::uint64_t offset) {
        const Selected selected = Select(line, selections_);
        if (!selected.compiled) return offset < last_waiting_;
        recipes_.clear();
        const LineSummary summary = summariser_.Summarise(line, selected.start, &recipes_);
        // A score that reads differently now has changed.
        if (!summary.quiet || recipes_.size() != static_cast<std::size_t>(summary.records)) {
          same = false;
          return false;
        }
        for (int p = 0; p < kPartCount; ++p) {
          if (selected.part >= 0 && p != selected.part) continue;
          for (const RecordRecipe& r : recipes_) {
            if (next[p] >= records_.size(p)) {
              same = false;
              return false;
            }
            std::uint8_t code, param;
            r.Make(state[p], &code, &param);
            records_.Set(p, next[p]++, code, param);
          }
          state[p] = summary.change.Apply(state[p]);
        }
        return offset < last_waiting_;
      },
      [] {});
  return again != ScoreLines::End::kTooLong && again != ScoreLines::End::kUnreadable && same;
}

std::optional<std::vector<std::uint8_t>> OneRead::WriteImage() {
  YexWriter writer;
  writer.WriteTitle(title_);
  writer.WriteTimerB(TimerBFromLine(timer_b_line_));
  for (int p = 0; p < kPartCount; ++p) {
    records_.ForEachChunk(
        p, [&writer](const std::uint8_t* records, int n) { writer.WriteRecords(records, n); });
    writer.endtrack(p);
  }
  writer.writestartpos();
  if (!source_.Unchanged()) return std::nullopt;
  return writer.TakeImage();
}

}  // namespace

ReadOnce CompileScoreOnce(LineSource& source, const OneReadOptions& options) {
  return OneRead(source, options).Compile();
}

}  // namespace mml2yex
