#include "compile/one_read.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "compile/compiler.h"
#include "compile/line_summary.h"
#include "mml/score_reader.h"
#include "mml/timer_b_line.h"
#include "mml/translator.h"
#include "output/writer.h"
#include "output/yex_format.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MML2YEX_VECTOR_LINES 1
#endif

namespace mml2yex {
namespace {

#ifdef MML2YEX_VECTOR_LINES
// The line feeds of 64 bytes, bit i for byte i.
__attribute__((target("avx2"))) std::uint64_t LineFeeds(const char* block) {
  const __m256i feed = _mm256_set1_epi8('\n');
  const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)), feed)));
  const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)), feed)));
  return static_cast<std::uint64_t>(high) << 32 | low;
}
#endif

// Calls `on_line` with the line from `from` to `to`, kept out of the caller
// so that the loop around it stays small enough for the processor's
// registers (and the line goes over in registers too).
#if defined(__GNUC__)
#define MML2YEX_APART __attribute__((noinline))
#else
#define MML2YEX_APART
#endif
template <typename OnLine>
MML2YEX_APART bool CallApart(OnLine& on_line, const char* from, const char* to, const char* end,
                             std::uint64_t offset) {
  const LineText text{reinterpret_cast<const unsigned char*>(from),
                      static_cast<std::size_t>(to - from), static_cast<std::size_t>(end - from)};
  return on_line(text, offset);
}

// The score's lines, read as bytes through the source, each with where it
// begins; the line feeds found 64 bytes at a time where the processor can.
// Only the lines whose first byte is in the set given are wanted.
class ScoreLines {
 public:
  enum class End { kEnd, kStopped, kTooLong, kUnreadable };

  ScoreLines(LineSource& source, bool vector, const std::array<bool, 256>& wanted)
      : source_(source), wanted_(wanted) {
#ifdef MML2YEX_VECTOR_LINES
    vector_ = vector && __builtin_cpu_supports("avx2");
#else
    (void)vector;
#endif
  }

  // Calls `on_line(const LineText&, std::uint64_t offset)` for each line from
  // the byte `offset` (the start of a line) to the end that is wanted (or
  // every line, with `all`), until it gives false; and `lines_go()` when the
  // lines handed out so far are about to be read over. Every line is held
  // to the longest a line may be.
  template <typename OnLine, typename LinesGo>
  End ForEach(std::uint64_t offset, bool all, OnLine&& on_line, LinesGo&& lines_go) {
    std::size_t kept = 0;  // the start of a line that the last bytes ended in
    for (bool first = true;; first = false) {
      if (!first) lines_go();
      std::string_view got;
      if (!source_.BytesAt(offset, kept, &got) || got.size() < kept) return End::kUnreadable;
      const char* const begin = got.data();
      const char* const end = begin + got.size();
      const std::uint64_t begin_offset = offset - kept;
      const char* line = begin;  // the start of the line not yet ended
      // Hands out the line from `from` up to `line_end`.
      auto give = [&](const char* from, const char* line_end) {
        return CallApart(on_line, from, line_end, end,
                         begin_offset + static_cast<std::uint64_t>(from - begin));
      };
      auto is_wanted = [&](const char* from, const char* line_end) {
        return all || (from != line_end && wanted_[static_cast<unsigned char>(*from)]);
      };
      // Hands out the line up to `line_end` when it is wanted.
      auto hand_out = [&](const char* line_end) {
        return !is_wanted(line, line_end) || give(line, line_end);
      };
      if (got.size() == kept) {  // the end: what was kept is the last line
        if (kept > 0 && !hand_out(end)) return End::kStopped;
        return End::kEnd;
      }
      offset += got.size() - kept;
      const char* at = begin + kept;  // no line feed before it
#ifdef MML2YEX_VECTOR_LINES
      if (vector_) {
        // The wanted lines of some blocks noted first, with no branch taken
        // for the others, then handed out: as many as there are line feeds
        // in the blocks, and the line that began before them.
        constexpr int kBlocks = 8;
        struct Span {
          const char* from;
          const char* end;
        } spans[kBlocks * 64 + 1];
        while (end - at >= 64) {
          int count = 0;
          for (int b = 0; b < kBlocks && end - at >= 64; ++b, at += 64) {
            for (std::uint64_t feeds = LineFeeds(at); feeds; feeds &= feeds - 1) {
              const char* const line_end = at + __builtin_ctzll(feeds);
              if (static_cast<std::size_t>(line_end - line) > kMaxLineLength) return End::kTooLong;
              spans[count] = {line, line_end};
              count += is_wanted(line, line_end);
              line = line_end + 1;
            }
          }
          for (int i = 0; i < count; ++i) {
            if (!give(spans[i].from, spans[i].end)) return End::kStopped;
          }
        }
      }
#endif
      while (const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
        const char* const line_end = static_cast<const char*>(nl);
        if (static_cast<std::size_t>(line_end - line) > kMaxLineLength) return End::kTooLong;
        if (!hand_out(line_end)) return End::kStopped;
        line = at = line_end + 1;
      }
      kept = static_cast<std::size_t>(end - line);
      if (kept > kMaxLineLength) return End::kTooLong;
    }
  }

 private:
  LineSource& source_;
  const std::array<bool, 256>& wanted_;
  bool vector_ = false;
};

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
  Selections() {
    for (int c = 0; c < 256; ++c) {
      by_first[c] = SelectByFirst(c);
      compiled[c] = by_first[c].compiled;
    }
  }
};

Selected Select(const LineText& line, const Selections& selections) {
  return line.size == 0 ? SelectByFirst(kNoChar) : selections.by_first[line.data[0]];
}

std::string_view ViewOf(const LineText& line) {
  return std::string_view(reinterpret_cast<const char*>(line.data), line.size);
}

// The records of the ten parts, each part's in order, in chunks drawn from
// one pool that never outgrows the file's limit: the image's bytes before
// their places are known.
class PartRecords {
 public:
  PartRecords() { pool_.reserve(kMaxFileSize + kPartCount * kChunk); }

  int size(int part) const { return count_[part]; }
  void Add(int part, std::uint8_t code, std::uint8_t param) {
    if (count_[part] % kChunkRecords == 0) {
      chunks_[part].push_back(pool_.size());
      pool_.resize(pool_.size() + kChunk);
    }
    Set(part, count_[part]++, code, param);
  }
  void Set(int part, int index, std::uint8_t code, std::uint8_t param) {
    std::uint8_t* const at = &pool_[chunks_[part][index / kChunkRecords] +
                                    kRecordSize * static_cast<std::size_t>(index % kChunkRecords)];
    at[0] = code;
    at[1] = param;
  }
  // Calls `f(code, param)` for each record of `part`, in order.
  template <typename F>
  void ForEach(int part, F&& f) const {
    for (int i = 0; i < count_[part]; ++i) {
      const std::uint8_t* const at =
          &pool_[chunks_[part][i / kChunkRecords] +
                 kRecordSize * static_cast<std::size_t>(i % kChunkRecords)];
      f(at[0], at[1]);
    }
  }

 private:
  static constexpr int kChunkRecords = 256;
  static constexpr std::size_t kChunk = kChunkRecords * kRecordSize;
  std::vector<std::uint8_t> pool_;
  std::array<std::vector<std::size_t>, kPartCount> chunks_;
  std::array<int, kPartCount> count_{};
};

// A change that leaves one octave and sets the length: nothing before it
// counts, and every record after it is known.
bool Settled(const StateChange& c) {
  return c.sets_length && c.octave == (c.octave & 0xFF) * kEveryOctaveByte;
}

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
    for (int i = count_ - 1; i >= from_[part] && !Settled(after); --i) {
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

// Whether a record's values are known from the change before it alone,
// whatever state its pass starts in.
bool Known(const RecordRecipe& r, const StateChange& before) {
  return (!r.note || before.octave == (before.octave & 0xFF) * kEveryOctaveByte) &&
         (!r.default_length || before.sets_length);
}

constexpr std::uint64_t kNoLine = ~std::uint64_t{0};

}  // namespace

std::optional<std::vector<std::uint8_t>> CompileScoreOnce(LineSource& source,
                                                          const OneReadOptions& options) {
  const LineSummariser summariser(options.vector);
  const Selections selections;
  ScoreLines lines(source, options.vector, selections.compiled);

  // The read: the title, the Timer B line, every compiled line's summary
  // folded into its pass, and the records of each part. A record whose
  // values the state its pass starts in decides (a note before the pass's
  // first "o", say) waits for the second read.
  std::string title, timer_b_line;
  std::array<StateChange, kPartCount> pass_change;
  PartRecords records;
  std::vector<RecordRecipe> recipes;
  int all_records = 0;
  PendingLines pending(summariser, pass_change);
  // The first and the last line with a record that waits, and where the
  // passes stood before the first.
  std::uint64_t first_waiting = kNoLine, last_waiting = kNoLine;
  std::array<StateChange, kPartCount> before_waiting;
  std::array<int, kPartCount> records_before_waiting{};
  bool quiet = true;
  // A line that may stop or write records.
  auto compile = [&](const LineText& line, std::uint64_t offset, const Selected& selected) {
    recipes.clear();
    const LineSummary summary = summariser.Summarise(line, selected.start, &recipes);
    if (!summary.quiet) {
      quiet = false;
      return false;
    }
    if (summary.records == 0) {
      pending.Add(line, selected.part, summary.change);
      return true;
    }
    const int from = selected.part < 0 ? 0 : selected.part;
    const int to = selected.part < 0 ? kPartCount - 1 : selected.part;
    if (selected.part < 0) {
      pending.FoldAll();
    } else {
      pending.Fold(selected.part);
    }
    all_records += (to - from + 1) * summary.records;
    // Past the format's limit the passes tell the size.
    if (kHeaderSize + static_cast<int>(title.size()) + 1 +
            kRecordSize * (all_records + kPartCount) + 1 >
        kMaxFileSize) {
      quiet = false;
      return false;
    }
    // After a pass has set an octave and a length, all its records are known.
    bool waits = options.remake_every_record;
    for (int p = from; p <= to && !waits; ++p) {
      if (Settled(pass_change[p])) continue;
      for (const RecordRecipe& r : recipes)
        waits = waits || !Known(r, pass_change[p].Then(r.before));
    }
    if (waits && first_waiting == kNoLine) {
      pending.FoldAll();  // the second read starts here with every pass
      first_waiting = offset;
      before_waiting = pass_change;
      for (int p = 0; p < kPartCount; ++p) records_before_waiting[p] = records.size(p);
    }
    if (waits) last_waiting = offset;
    for (int p = from; p <= to; ++p) {
      // Any state will do for a known record: its values do not depend on it.
      const CarriedState any = pass_change[p].Apply({0, 0});
      const bool settled = Settled(pass_change[p]);
      for (const RecordRecipe& r : recipes) {
        std::uint8_t code = 0, param = 0;
        if (settled || Known(r, pass_change[p].Then(r.before))) r.Make(any, &code, &param);
        records.Add(p, code, param);
      }
      pass_change[p] = pass_change[p].Then(summary.change);
    }
    return true;
  };
  // Most compiled lines are silent, and go by here.
  auto on_line = [&](const LineText& line, std::uint64_t offset) {
    const Selected selected = Select(line, selections);
    if (pending.full()) pending.FoldAll();
    if (summariser.Silent(line, selected.start)) {
      pending.Add(line, selected.part, selected.start);
      return true;
    }
    return compile(line, offset, selected);
  };
  // Lines 1 and 2, then the compiled lines from line 3 on.
  int line_number = 0;
  std::uint64_t line_3 = 0;
  const ScoreLines::End head = lines.ForEach(
      0, true,
      [&](const LineText& line, std::uint64_t offset) {
        (++line_number == 1 ? title : timer_b_line) = std::string(CutAtNul(ViewOf(line)));
        line_3 = offset + line.size + 1;
        return line_number < 2;
      },
      [] {});
  if (head == ScoreLines::End::kTooLong || head == ScoreLines::End::kUnreadable) {
    return std::nullopt;
  }
  const ScoreLines::End read =
      line_number < 2 ? ScoreLines::End::kEnd
                      : lines.ForEach(line_3, false, on_line, [&pending] { pending.FoldAll(); });
  if (read != ScoreLines::End::kEnd || !quiet || !source.Unchanged()) return std::nullopt;
  pending.FoldAll();

  // The state each pass starts in: the one before it left.
  std::array<CarriedState, kPartCount> pass_start;
  CarriedState carried{Translator::kStartOctave, Translator::kStartLength};
  for (int p = 0; p < kPartCount; ++p) {
    pass_start[p] = carried;
    carried = pass_change[p].Apply(carried);
  }

  // The second read, from the first line with a record that waits to the
  // last: every line's summary carries each pass's state on, and the
  // records of those lines are made again, now from their state.
  if (first_waiting != kNoLine) {
    std::array<CarriedState, kPartCount> state;
    std::array<int, kPartCount> next = records_before_waiting;
    for (int p = 0; p < kPartCount; ++p) state[p] = before_waiting[p].Apply(pass_start[p]);
    bool same = true;
    const ScoreLines::End again = lines.ForEach(
        first_waiting, false,
        [&](const LineText& line, std::uint64_t offset) {
          const Selected selected = Select(line, selections);
          if (!selected.compiled) return offset < last_waiting;
          recipes.clear();
          const LineSummary summary = summariser.Summarise(line, selected.start, &recipes);
          // A score that reads differently now has changed.
          if (!summary.quiet || recipes.size() != static_cast<std::size_t>(summary.records)) {
            same = false;
            return false;
          }
          for (int p = 0; p < kPartCount; ++p) {
            if (selected.part >= 0 && p != selected.part) continue;
            for (const RecordRecipe& r : recipes) {
              if (next[p] >= records.size(p)) {
                same = false;
                return false;
              }
              std::uint8_t code, param;
              r.Make(state[p], &code, &param);
              records.Set(p, next[p]++, code, param);
            }
            state[p] = summary.change.Apply(state[p]);
          }
          return offset < last_waiting;
        },
        [] {});
    if (again == ScoreLines::End::kTooLong || again == ScoreLines::End::kUnreadable || !same) {
      return std::nullopt;
    }
  }

  // The image, part after part, as the passes write it.
  YexWriter writer;
  writer.WriteTitle(title);
  writer.WriteTimerB(TimerBFromLine(timer_b_line));
  for (int p = 0; p < kPartCount; ++p) {
    records.ForEach(
        p, [&writer](std::uint8_t code, std::uint8_t param) { writer.WriteRecord(code, param); });
    writer.endtrack(p);
  }
  writer.writestartpos();
  if (!source.Unchanged()) return std::nullopt;
  return writer.TakeImage();
}

}  // namespace mml2yex
