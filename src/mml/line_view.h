// A score line by columns, counted as the cursor and the messages count
// them: column 1 is the first character, and a column outside the line reads
// as 0, so that looking around a column needs no bounds test of its own.
// Every reader of a line's text goes through this, never through a raw index.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace mml2yex {

class LineView {
 public:
  LineView() = default;
  explicit LineView(std::string_view text) : text_(text) {}

  int size() const { return static_cast<int>(text_.size()); }
  bool empty() const { return text_.empty(); }
  std::string_view view() const { return text_; }

  // The character at `column`, or 0 outside the line.
  int At(int column) const {
    return column >= 1 && column <= size() ? static_cast<unsigned char>(text_[column - 1]) : 0;
  }

  // The columns [from, to), cut to the line.
  std::string Columns(int from, int to) const {
    from = std::clamp(from, 1, size() + 1);
    to = std::clamp(to, from, size() + 1);
    return std::string(
        text_.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from)));
  }

  // The column of the first `c` at or after `from`, or 0 for none.
  int Find(char c, int from = 1) const {
    if (from < 1) from = 1;
    if (from > size()) return 0;
    const std::size_t at = text_.find(c, static_cast<std::size_t>(from - 1));
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
  }

  // The first column from `from` on whose character fails `keep`: the end
  // of a run, size() + 1 when it runs to the end of the line.
  template <typename Keep>
  int RunEnd(int from, Keep keep) const {
    int end = std::max(from, 1);
    while (end <= size() && keep(At(end))) ++end;
    return end;
  }

 private:
  std::string_view text_;
};

// The column of a ';' that does not begin the line, where text that reads as
// a comment is compiled all the same; 0 for none. The linter's warning and
// the notes under a stop both ask this.
inline int CompiledSemicolon(LineView line) { return line.Find(';', 2); }

}  // namespace mml2yex
