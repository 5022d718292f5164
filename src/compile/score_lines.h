// The score's lines for the one-read compiler: read as bytes through the
// line source, split at the line feeds found with the first masks of each
// 64-byte block (compile/block_masks.h), and handed out where they lie in
// the read buffer, each with the offset it begins at and the window of
// masks of the bytes it lies in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "compile/block_masks.h"
#include "compile/line_summary.h"
#include "mml/line_length.h"
#include "mml/line_source.h"

namespace mml2yex {

// Keeps a function out of its callers, so that the loop over the silent
// lines stays small enough for the processor's registers.
#if defined(__GNUC__)
#define MML2YEX_APART __attribute__((noinline))
#define MML2YEX_INLINE __attribute__((always_inline)) inline
#else
#define MML2YEX_APART
#define MML2YEX_INLINE inline
#endif

// The score's lines, read as bytes through the source, each with where it
// begins. Only the lines whose first byte is in the set given are wanted.
class ScoreLines {
 public:
  enum class End { kEnd, kStopped, kTooLong, kUnreadable };

  // `wanted` and `skip_two` hold bytes below 128: the first bytes of the
  // lines wanted (part letters and command characters), and of the lines
  // whose commands start at their third byte (part letters). Each line
  // comes in the window `masks` of the bytes it lies in.
  ScoreLines(LineSource& source, const std::array<bool, 256>& wanted,
             const std::array<bool, 256>& skip_two, MaskWindow& masks)
      : source_(source),
        masks_(masks),
        wanted_(MaskWindow::SetOf(wanted)),
        skip_two_(MaskWindow::SetOf(skip_two)) {}

  // Calls `on_line(const LineText&, std::uint64_t offset)` for each line from
  // the byte `offset` (the start of a line) to the end that is wanted (or
  // every line, with `all`), until it gives false; and `lines_go()` when the
  // lines handed out so far, and their masks, are about to be read over.
  // Every line is held to the longest a line may be.
  // `on_line` may have read on itself: see ResumeAt.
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
      auto give = [&](const char* window, const char* from, const char* line_end) {
        const LineText text{
            reinterpret_cast<const unsigned char*>(from), static_cast<std::size_t>(line_end - from),
            static_cast<std::size_t>(end - from), &masks_, static_cast<int>(from - window)};
        return on_line(text, begin_offset + static_cast<std::uint64_t>(from - begin));
      };
      if (got.size() == kept) {  // the end: what was kept is the last line
        masks_.Start(reinterpret_cast<const unsigned char*>(begin), kept, wanted_, skip_two_);
        const bool wanted = all || (kept > 0 && IsWanted(*begin));
        if (kept > 0 && wanted && !give(begin, begin, end)) return End::kStopped;
        return End::kEnd;
      }
      offset += got.size() - kept;
      // The bytes a window at a time, each from the start of a line.
      const char* line = begin;  // the start of the line not yet ended
      for (bool first_window = true;; first_window = false) {
        if (!first_window) lines_go();
        const char* const window = line;
        const auto readable = static_cast<std::size_t>(end - window);
        masks_.Start(reinterpret_cast<const unsigned char*>(window), readable, wanted_, skip_two_,
                     all);
        const int bytes = static_cast<int>(std::min(readable, kWindowBytes));
        // The wanted lines, found from the masks, up to the first line too
        // long; the blocks in which none begins cost nothing.
        const int too_long = masks_.too_long();
        const int stop = too_long < 0 ? MaskWindow::kPast : too_long;
        resume_ = 0;
        for (int from = masks_.NextWanted(0); from < stop;) {
          const int to = masks_.NextFeed(from);
          if (to > bytes) break;  // it goes on past the window
          if (!give(window, window + from, window + to)) return End::kStopped;
          from = masks_.NextWanted(std::max(to + 1, resume_));
        }
        if (too_long >= 0) return End::kTooLong;
        const int line_start = masks_.open_line();
        line = window + line_start;
        if (bytes == static_cast<int>(readable)) break;
        // The line not yet ended begins the next window.
        if (bytes - line_start > static_cast<int>(kMaxLineLength)) return End::kTooLong;
      }
      kept = static_cast<std::size_t>(end - line);
      if (kept > kMaxLineLength) return End::kTooLong;
    }
  }

  // From `on_line`: the wanted lines of the window of the line given that
  // begin before its byte `at` are read already, and are not given.
  void ResumeAt(int at) { resume_ = at; }

 private:
  // A window of the bytes at a time, as many as its masks hold, which hold
  // the longest line.
  static constexpr std::size_t kWindowBytes = MaskWindow::kBlocks * std::size_t{kBlock};
  static_assert(kWindowBytes > kMaxLineLength + 1, "a window holds a whole line");

  bool IsWanted(char c) const {
    const auto u = static_cast<unsigned char>(c);
    return u < 128 && (wanted_[u & 0xF] >> (u >> 4) & 1);
  }

  LineSource& source_;
  MaskWindow& masks_;
  const MaskWindow::ByteSet wanted_;
  const MaskWindow::ByteSet skip_two_;
  int resume_ = 0;  // in the window being read
};

}  // namespace mml2yex
