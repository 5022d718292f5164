// The score's lines for the one-read compiler: read as bytes through the
// line source, split at the line feeds 64 bytes at a time where the
// processor can, and handed out where they lie in the read buffer, each
// with the offset it begins at.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "compile/line_summary.h"
#include "mml/line_length.h"
#include "mml/line_source.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MML2YEX_VECTOR_LINES 1
#endif

namespace mml2yex {

#ifdef MML2YEX_VECTOR_LINES
// The line feeds of 64 bytes, bit i for byte i.
inline __attribute__((target("avx2"))) std::uint64_t LineFeeds(const char* block) {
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
#ifdef MML2YEX_VECTOR_LINES
  bool vector_ = false;
#endif
};

}  // namespace mml2yex
