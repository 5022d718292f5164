#include "driver/one_read.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/compiler.h"
#include "mml/line_summary.h"
#include "mml/score_reader.h"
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

// The score's lines, read as bytes through the source, each with where it
// begins; the line feeds found 64 bytes at a time where the processor can.
class ScoreLines {
 public:
  enum class End { kEnd, kStopped, kTooLong, kUnreadable };

  ScoreLines(LineSource& source, bool vector) : source_(source) {
#ifdef MML2YEX_VECTOR_LINES
    vector_ = vector && __builtin_cpu_supports("avx2");
#else
    (void)vector;
#endif
  }

  // Calls `on_line(const LineText&, std::uint64_t offset)` for each line from
  // the byte `offset` (the start of a line) to the end, until it gives false.
  template <typename OnLine>
  End ForEach(std::uint64_t offset, OnLine&& on_line) {
    std::size_t kept = 0;  // the start of a line that the last bytes ended in
    for (;;) {
      std::string_view got;
      if (!source_.BytesAt(offset, kept, &got) || got.size() < kept) return End::kUnreadable;
      const char* const begin = got.data();
      const char* const end = begin + got.size();
      const std::uint64_t begin_offset = offset - kept;
      const char* line = begin;
      auto hand_out = [&](const char* line_end) {
        const LineText text{reinterpret_cast<const unsigned char*>(line),
                            static_cast<std::size_t>(line_end - line),
                            static_cast<std::size_t>(end - line)};
        return on_line(text, begin_offset + static_cast<std::uint64_t>(line - begin));
      };
      if (got.size() == kept) {  // the end: what was kept is the last line
        if (kept > 0 && !hand_out(end)) return End::kStopped;
        return End::kEnd;
      }
      offset += got.size() - kept;
      const char* at = begin + kept;  // no line feed before it
#ifdef MML2YEX_VECTOR_LINES
      if (vector_) {
        for (; end - at >= 64; at += 64) {
          for (std::uint64_t feeds = LineFeeds(at); feeds; feeds &= feeds - 1) {
            const char* const line_end = at + __builtin_ctzll(feeds);
            if (static_cast<std::size_t>(line_end - line) > kMaxLineLength) return End::kTooLong;
            if (!hand_out(line_end)) return End::kStopped;
            line = line_end + 1;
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
  bool vector_ = false;
};

// Which parts compile a line, and from where.
struct Selected {
  bool compiled = false;
  int part = -1;  // -1: every part
  int start = 1;
};

Selected Select(const LineText& line) {
  const int first = line.size == 0 ? kNoChar : line.data[0];
  const int owner = IsPartLetter(first) ? first - 'A' : -1;
  const LineSelection selection = SelectLine(first, owner < 0 ? 0 : owner);
  return {selection.keepgoing == 1, owner, selection.mmlstringpos};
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
  ScoreLines lines(source, options.vector);

  // The read: the title, the Timer B line, every compiled line's summary
  // folded into its pass, and the records of each part. A record whose
  // values the state its pass starts in decides (a note before the pass's
  // first "o", say) waits for the second read.
  std::string title, timer_b_line;
  std::array<StateChange, kPartCount> pass_change;
  PartRecords records;
  std::vector<RecordRecipe> recipes;
  int all_records = 0;
  // The lines of every part since the last line of one part, folded into
  // the passes only when a part's line comes.
  StateChange shared_change;
  auto fold_shared = [&pass_change, &shared_change] {
    if (shared_change == StateChange()) return;
    for (StateChange& c : pass_change) c = c.Then(shared_change);
    shared_change = StateChange();
  };
  // The first and the last line with a record that waits, and where the
  // passes stood before the first.
  std::uint64_t first_waiting = kNoLine, last_waiting = kNoLine;
  std::array<StateChange, kPartCount> before_waiting;
  std::array<int, kPartCount> records_before_waiting{};
  bool quiet = true;
  int line_number = 0;
  const ScoreLines::End read = lines.ForEach(0, [&](const LineText& line, std::uint64_t offset) {
    ++line_number;
    if (line_number <= 2) {
      (line_number == 1 ? title : timer_b_line) = std::string(CutAtNul(ViewOf(line)));
      return true;
    }
    const Selected selected = Select(line);
    if (!selected.compiled) return true;
    recipes.clear();
    const LineSummary summary = summariser.Summarise(line, selected.start, &recipes);
    if (!summary.quiet) {
      quiet = false;
      return false;
    }
    if (selected.part >= 0 || summary.records > 0) fold_shared();
    if (summary.records > 0) {
      all_records += (selected.part < 0 ? kPartCount : 1) * summary.records;
      // Past the format's limit the passes tell the size.
      if (kHeaderSize + static_cast<int>(title.size()) + 1 +
              kRecordSize * (all_records + kPartCount) + 1 >
          kMaxFileSize) {
        quiet = false;
        return false;
      }
      const int from = selected.part < 0 ? 0 : selected.part;
      const int to = selected.part < 0 ? kPartCount - 1 : selected.part;
      bool waits = options.remake_every_record;
      for (const RecordRecipe& r : recipes) {
        for (int p = from; p <= to; ++p) waits = waits || !Known(r, pass_change[p].Then(r.before));
      }
      if (waits && first_waiting == kNoLine) {
        first_waiting = offset;
        before_waiting = pass_change;
        for (int p = 0; p < kPartCount; ++p) records_before_waiting[p] = records.size(p);
      }
      if (waits) last_waiting = offset;
      for (int p = from; p <= to; ++p) {
        // Any state will do for a known record: its values do not depend on it.
        const CarriedState any = pass_change[p].Apply({0, 0});
        for (const RecordRecipe& r : recipes) {
          std::uint8_t code = 0, param = 0;
          if (Known(r, pass_change[p].Then(r.before))) r.Make(any, &code, &param);
          records.Add(p, code, param);
        }
      }
    }
    if (selected.part < 0) {
      shared_change = shared_change.Then(summary.change);
    } else {
      pass_change[selected.part] = pass_change[selected.part].Then(summary.change);
    }
    return true;
  });
  if (read != ScoreLines::End::kEnd || !quiet || !source.Unchanged()) return std::nullopt;
  fold_shared();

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
    const ScoreLines::End again =
        lines.ForEach(first_waiting, [&](const LineText& line, std::uint64_t offset) {
          const Selected selected = Select(line);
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
        });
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
