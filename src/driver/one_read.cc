#include "driver/one_read.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "driver/compiler.h"
#include "mml/line_summary.h"
#include "mml/score_reader.h"
#include "mml/translator.h"
#include "output/writer.h"
#include "output/yex_format.h"

namespace mml2yex {
namespace {

// Hands out the lines of a score read as bytes, with where each begins, a
// chunk at a time through one buffer.
class ScoreBytes {
 public:
  enum class End { kEnd, kStopped, kTooLong, kUnreadable };

  explicit ScoreBytes(LineSource& source)
      : source_(source), buffer_(new char[kChunk + kMaxLineLength + kSlack]) {}

  // Calls `on_line(const LineText&, std::uint64_t offset)` for each line from
  // the byte `offset` (the start of a line) to the end, until it gives false.
  template <typename OnLine>
  End ForEachLine(std::uint64_t offset, OnLine&& on_line) {
    char* const buffer = buffer_.get();
    std::size_t kept = 0;  // the start of a line, at the front of the buffer
    for (;;) {
      std::string_view got;
      if (!source_.BytesAt(offset, buffer + kept, kChunk, &got)) return End::kUnreadable;
      // A source's own memory holds all the rest at once.
      const bool own = got.data() != buffer + kept;
      if (own && kept > 0) return End::kUnreadable;
      const char* const begin = own ? got.data() : buffer;
      const char* const end = own ? got.data() + got.size() : buffer + kept + got.size();
      // How far a line may be read: to the end of the source's memory, or
      // over the slack of the buffer.
      const char* const readable_end = own ? end : buffer + kChunk + kMaxLineLength + kSlack;
      const std::uint64_t begin_offset = offset - kept;
      auto hand_out = [&](const char* line, const char* line_end) {
        const LineText text{reinterpret_cast<const unsigned char*>(line),
                            static_cast<std::size_t>(line_end - line),
                            static_cast<std::size_t>(readable_end - line)};
        return on_line(text, begin_offset + static_cast<std::uint64_t>(line - begin));
      };
      if (got.empty()) {
        if (kept > 0 && !hand_out(buffer, buffer + kept)) return End::kStopped;
        return End::kEnd;
      }
      offset += got.size();
      const char* at = begin;
      while (const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
        const char* const line_end = static_cast<const char*>(nl);
        if (static_cast<std::size_t>(line_end - at) > kMaxLineLength) return End::kTooLong;
        if (!hand_out(at, line_end)) return End::kStopped;
        at = line_end + 1;
      }
      kept = static_cast<std::size_t>(end - at);
      if (kept > kMaxLineLength) return End::kTooLong;
      if (own) {
        if (kept > 0 && !hand_out(at, end)) return End::kStopped;
        return End::kEnd;
      }
      std::memmove(buffer, at, kept);
    }
  }

 private:
  static constexpr std::size_t kChunk = FileLineSource::kBufferSize;
  // Past the bytes held, so that the last line can be looked at 64 bytes at a time.
  static constexpr std::size_t kSlack = 64;

  LineSource& source_;
  std::unique_ptr<char[]> buffer_;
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

constexpr std::uint64_t kNoLine = ~std::uint64_t{0};

}  // namespace

std::optional<std::vector<std::uint8_t>> CompileScoreOnce(LineSource& source,
                                                          const OneReadOptions& options) {
  const LineSummariser summariser(options.vector);
  ScoreBytes bytes(source);

  // The first read: the title, the Timer B line, and every compiled line's
  // summary folded into its pass.
  std::string title, timer_b_line;
  std::array<StateChange, kPartCount> pass_change;
  std::array<int, kPartCount> part_records{};
  int shared_records = 0;
  int all_records = 0;
  // The first and the last line that write a record, and what each pass had
  // done before the first.
  std::uint64_t first_record_line = kNoLine, last_record_line = kNoLine;
  std::array<StateChange, kPartCount> before_first;
  // The lines of every part since the last line of one part, folded into
  // the passes only when a part's line comes.
  StateChange shared_change;
  auto fold_shared = [&pass_change, &shared_change] {
    if (shared_change == StateChange()) return;
    for (StateChange& c : pass_change) c = c.Then(shared_change);
    shared_change = StateChange();
  };
  bool quiet = true;
  int line_number = 0;
  const ScoreBytes::End first_read =
      bytes.ForEachLine(0, [&](const LineText& line, std::uint64_t offset) {
        ++line_number;
        if (line_number <= 2) {
          (line_number == 1 ? title : timer_b_line) = std::string(CutAtNul(ViewOf(line)));
          return true;
        }
        const Selected selected = Select(line);
        if (!selected.compiled) return true;
        const LineSummary summary = summariser.Summarise(line, selected.start);
        if (!summary.quiet) {
          quiet = false;
          return false;
        }
        if (summary.records > 0) {
          if (first_record_line == kNoLine) {
            fold_shared();
            first_record_line = offset;
            before_first = pass_change;
          }
          last_record_line = offset;
          if (selected.part < 0) {
            shared_records += summary.records;
            all_records += kPartCount * summary.records;
          } else {
            part_records[selected.part] += summary.records;
            all_records += summary.records;
          }
          // Past the format's limit the passes tell the size.
          const int size = kHeaderSize + static_cast<int>(title.size()) + 1 +
                           kRecordSize * (all_records + kPartCount) + 1;
          if (size > kMaxFileSize) {
            quiet = false;
            return false;
          }
        }
        if (selected.part < 0) {
          shared_change = shared_change.Then(summary.change);
        } else {
          fold_shared();
          pass_change[selected.part] = pass_change[selected.part].Then(summary.change);
        }
        return true;
      });
  if (first_read != ScoreBytes::End::kEnd || !quiet || !source.Unchanged()) return std::nullopt;
  fold_shared();

  // Between the reads: where each pass starts, in state and in the file.
  YexWriter writer;
  writer.WriteTitle(title);
  writer.WriteTimerB(TimerBFromLine(timer_b_line));
  std::array<CarriedState, kPartCount> state;
  std::array<int, kPartCount> filepos, part_end;
  CarriedState carried{Translator::kStartOctave, Translator::kStartLength};
  int next = writer.filepos;
  for (int part = 0; part < kPartCount; ++part) {
    state[part] = before_first[part].Apply(carried);
    carried = pass_change[part].Apply(carried);
    filepos[part] = next;
    part_end[part] = next + kRecordSize * (shared_records + part_records[part]);
    next = part_end[part] + kRecordSize;
  }

  // The second read, from the first line that writes a record to the last.
  if (first_record_line != kNoLine) {
    std::vector<RecordRecipe> recipes;
    bool same = true;
    auto write = [&](int part, const LineSummary& summary) {
      if (filepos[part] + kRecordSize * summary.records > part_end[part]) return false;
      writer.filepos = filepos[part];
      writer.Seek(writer.filepos);
      for (const RecordRecipe& r : recipes) {
        std::uint8_t code, param;
        r.Make(state[part], &code, &param);
        writer.WriteRecord(code, param);
      }
      filepos[part] = writer.filepos;
      return true;
    };
    const ScoreBytes::End second_read =
        bytes.ForEachLine(first_record_line, [&](const LineText& line, std::uint64_t offset) {
          const Selected selected = Select(line);
          if (!selected.compiled) return offset < last_record_line;
          recipes.clear();
          const LineSummary summary = summariser.Summarise(line, selected.start, &recipes);
          // A score that reads differently now has changed.
          if (!summary.quiet || recipes.size() != static_cast<std::size_t>(summary.records)) {
            same = false;
            return false;
          }
          for (int part = 0; part < kPartCount; ++part) {
            if (selected.part >= 0 && part != selected.part) continue;
            if (summary.records > 0 && !write(part, summary)) {
              same = false;
              return false;
            }
            state[part] = summary.change.Apply(state[part]);
          }
          return offset < last_record_line;
        });
    if (second_read == ScoreBytes::End::kTooLong || second_read == ScoreBytes::End::kUnreadable ||
        !same || filepos != part_end) {
      return std::nullopt;
    }
  }

  for (int part = 0; part < kPartCount; ++part) {
    writer.filepos = part_end[part];
    writer.Seek(writer.filepos);
    writer.endtrack(part);
  }
  writer.writestartpos();
  if (!source.Unchanged()) return std::nullopt;
  return writer.image();
}

}  // namespace mml2yex
