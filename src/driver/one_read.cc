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

  // The line that begins at byte `offset`, from the chunk read last when it
  // holds all of it, else from a chunk read from there; false when there is
  // no such line (the score changed).
  bool LineAt(std::uint64_t offset, LineText* line) {
    if (offset >= chunk_offset_ && Find(offset, line)) return true;
    std::string_view got;
    if (!source_.BytesAt(offset, buffer_.get(), kChunk, &got)) return false;
    chunk_ = got;
    chunk_offset_ = offset;
    chunk_is_rest_ = got.data() != buffer_.get() || got.size() < kChunk;
    return Find(offset, line);
  }

 private:
  static constexpr std::size_t kChunk = FileLineSource::kBufferSize;
  // Past the bytes held, so that the last line can be looked at 64 bytes at a time.
  static constexpr std::size_t kSlack = 64;

  bool Find(std::uint64_t offset, LineText* line) const {
    const std::uint64_t from = offset - chunk_offset_;
    if (from >= chunk_.size()) return false;
    const char* const begin = chunk_.data() + from;
    const char* const end = chunk_.data() + chunk_.size();
    const void* nl = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
    if (!nl && !chunk_is_rest_) return false;
    const char* const line_end = nl ? static_cast<const char*>(nl) : end;
    const char* const readable_end =
        chunk_.data() == buffer_.get() ? buffer_.get() + kChunk + kMaxLineLength + kSlack : end;
    *line = {reinterpret_cast<const unsigned char*>(begin),
             static_cast<std::size_t>(line_end - begin),
             static_cast<std::size_t>(readable_end - begin)};
    return line->size <= kMaxLineLength;
  }

  LineSource& source_;
  std::unique_ptr<char[]> buffer_;
  // What LineAt read last.
  std::string_view chunk_;
  std::uint64_t chunk_offset_ = 0;
  bool chunk_is_rest_ = false;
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

// The lines that write records, in order, each with what its passes had
// done before it, so that the second read need look at no other line: a few
// bytes a line, within a fixed room. An entry is the distance from the line
// before in 7-bit groups, the part (kEveryPart for a line of every part),
// and for each of its passes the change so far: a byte of flags, the
// octave (one byte when the change leaves one octave, else the eight in
// three bytes), and the default length when it sets one.
class RecordLines {
 public:
  static constexpr int kEveryPart = 15;
  // The longest entry: ten bytes of distance, the part, ten changes.
  static constexpr std::size_t kLongestEntry = 11 + kPartCount * 5;

  explicit RecordLines(std::size_t room) : room_(room) { bytes_.reserve(room); }

  // False when there is no room for it, nor for any entry after it.
  bool Add(std::uint64_t offset, int part, const StateChange* changes, int count) {
    if (full_ || bytes_.size() + kLongestEntry > room_) {
      full_ = true;
      return false;
    }
    for (std::uint64_t delta = offset - last_;; delta >>= 7) {
      bytes_.push_back(static_cast<std::uint8_t>((delta & 0x7F) | (delta >= 0x80 ? 0x80 : 0)));
      if (delta < 0x80) break;
    }
    last_ = offset;
    bytes_.push_back(static_cast<std::uint8_t>(part));
    for (int i = 0; i < count; ++i) Put(changes[i]);
    return true;
  }

  class Reader {
   public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    bool Next(std::uint64_t* offset, int* part) {
      if (at_ >= bytes_.size()) return false;
      std::uint64_t delta = 0;
      for (int shift = 0;; shift += 7) {
        const std::uint8_t b = bytes_[at_++];
        delta |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
      }
      offset_ += delta;
      *offset = offset_;
      *part = bytes_[at_++];
      return true;
    }
    StateChange Change() {
      StateChange c;
      const std::uint8_t flags = bytes_[at_++];
      if (flags & kOneOctave) {
        c.octave = bytes_[at_++] * kEveryOctaveByte;
      } else {
        const std::uint32_t packed = bytes_[at_] | bytes_[at_ + 1] << 8 | bytes_[at_ + 2] << 16;
        at_ += 3;
        c.octave = 0;
        for (int x = 0; x < kOctaves; ++x) {
          c.octave |= static_cast<OctaveMap>((packed >> (3 * x)) & 7) << (8 * x);
        }
      }
      c.sets_length = flags & kSetsLength;
      if (c.sets_length) c.length = bytes_[at_++];
      return c;
    }

   private:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t at_ = 0;
    std::uint64_t offset_ = 0;
  };

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  static constexpr std::uint8_t kSetsLength = 1;
  static constexpr std::uint8_t kOneOctave = 2;

  void Put(const StateChange& c) {
    const bool one = c.octave == (c.octave & 0xFF) * kEveryOctaveByte;
    bytes_.push_back(
        static_cast<std::uint8_t>((c.sets_length ? kSetsLength : 0) | (one ? kOneOctave : 0)));
    if (one) {
      bytes_.push_back(static_cast<std::uint8_t>(c.octave));
    } else {
      std::uint32_t packed = 0;
      for (int x = 0; x < kOctaves; ++x) {
        packed |= static_cast<std::uint32_t>(OctaveOf(c.octave, x)) << (3 * x);
      }
      for (int i = 0; i < 3; ++i) bytes_.push_back(static_cast<std::uint8_t>(packed >> (8 * i)));
    }
    if (c.sets_length) bytes_.push_back(c.length);
  }

  std::size_t room_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t last_ = 0;
  bool full_ = false;
};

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
  // The lines that write records, as many as there is room for; from the
  // first there is no room for, the second read goes line by line, from what
  // each pass had done before it.
  RecordLines record_lines(options.record_line_room);
  std::uint64_t first_unkept = kNoLine, last_record_line = kNoLine;
  std::array<StateChange, kPartCount> before_unkept;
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
  const ScoreBytes::End first_read = bytes.ForEachLine(0, [&](const LineText& line,
                                                              std::uint64_t offset) {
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
    if (selected.part >= 0) fold_shared();
    if (summary.records > 0) {
      fold_shared();
      last_record_line = offset;
      if (first_unkept == kNoLine &&
          !(selected.part < 0
                ? record_lines.Add(offset, RecordLines::kEveryPart, pass_change.data(), kPartCount)
                : record_lines.Add(offset, selected.part, &pass_change[selected.part], 1))) {
        first_unkept = offset;
        before_unkept = pass_change;
      }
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
  std::array<CarriedState, kPartCount> pass_start;
  std::array<int, kPartCount> filepos, part_end;
  CarriedState carried{Translator::kStartOctave, Translator::kStartLength};
  int next = writer.filepos;
  for (int part = 0; part < kPartCount; ++part) {
    pass_start[part] = carried;
    carried = pass_change[part].Apply(carried);
    filepos[part] = next;
    part_end[part] = next + kRecordSize * (shared_records + part_records[part]);
    next = part_end[part] + kRecordSize;
  }

  // The second read: each line that writes records compiled into its
  // part's place from the state its pass has there; a line of every part
  // once, its records made for each part's state. A score that reads
  // differently now has changed, and is left to the passes.
  std::vector<RecordRecipe> recipes;
  auto compile = [&](const LineText& line, Selected* selected, LineSummary* summary) {
    *selected = Select(line);
    if (!selected->compiled) return true;
    recipes.clear();
    *summary = summariser.Summarise(line, selected->start, &recipes);
    return summary->quiet && recipes.size() == static_cast<std::size_t>(summary->records);
  };
  auto write = [&](int part, CarriedState state, int records) {
    if (filepos[part] + kRecordSize * records > part_end[part]) return false;
    writer.filepos = filepos[part];
    writer.Seek(writer.filepos);
    for (const RecordRecipe& r : recipes) {
      std::uint8_t code, param;
      r.Make(state, &code, &param);
      writer.WriteRecord(code, param);
    }
    filepos[part] = writer.filepos;
    return true;
  };
  // First the lines kept, alone.
  RecordLines::Reader entries(record_lines.bytes());
  std::uint64_t offset;
  int part;
  while (entries.Next(&offset, &part)) {
    LineText line;
    Selected selected;
    LineSummary summary;
    if (!bytes.LineAt(offset, &line) || !compile(line, &selected, &summary) || !selected.compiled ||
        summary.records == 0 || selected.part != (part == RecordLines::kEveryPart ? -1 : part)) {
      return std::nullopt;
    }
    const int from = selected.part < 0 ? 0 : selected.part;
    const int to = selected.part < 0 ? kPartCount - 1 : selected.part;
    for (int p = from; p <= to; ++p) {
      if (!write(p, entries.Change().Apply(pass_start[p]), summary.records)) return std::nullopt;
    }
  }
  // Then every line from the first there was no room for, its summary
  // carrying each pass's state on to the next.
  if (first_unkept != kNoLine) {
    std::array<CarriedState, kPartCount> state;
    for (int p = 0; p < kPartCount; ++p) state[p] = before_unkept[p].Apply(pass_start[p]);
    bool same = true;
    const ScoreBytes::End second_read =
        bytes.ForEachLine(first_unkept, [&](const LineText& line, std::uint64_t at) {
          Selected selected;
          LineSummary summary;
          if (!compile(line, &selected, &summary)) {
            same = false;
            return false;
          }
          if (!selected.compiled) return at < last_record_line;
          for (int p = 0; p < kPartCount; ++p) {
            if (selected.part >= 0 && p != selected.part) continue;
            if (summary.records > 0 && !write(p, state[p], summary.records)) {
              same = false;
              return false;
            }
            state[p] = summary.change.Apply(state[p]);
          }
          return at < last_record_line;
        });
    if (second_read == ScoreBytes::End::kTooLong || second_read == ScoreBytes::End::kUnreadable ||
        !same) {
      return std::nullopt;
    }
  }
  if (filepos != part_end) return std::nullopt;

  for (int p = 0; p < kPartCount; ++p) {
    writer.filepos = part_end[p];
    writer.Seek(writer.filepos);
    writer.endtrack(p);
  }
  writer.writestartpos();
  if (!source.Unchanged()) return std::nullopt;
  return writer.image();
}

}  // namespace mml2yex
