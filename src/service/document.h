// A score as an editor holds it: its bytes, and the two ways of counting
// places in them. The compiler counts lines by line feeds and columns by
// bytes; an editor counts lines by any line end (LF, CR LF or a lone CR)
// and characters in UTF-8 bytes or UTF-16 code units, as the two sides
// agreed. Every place the service hands out goes through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mml2yex::service {

// How an editor counts the characters of a line.
enum class Encoding { kUtf8, kUtf16 };

// A place as an editor gives it: 0-based line and character.
struct Position {
  int line = 0;
  int character = 0;
};
struct Range {
  Position start;
  Position end;
};

class TextDocument {
 public:
  explicit TextDocument(std::string text = {}) { SetText(std::move(text)); }

  const std::string& text() const { return text_; }
  void SetText(std::string text);
  // Replaces the text of `range` (in `encoding`) by `replacement`.
  void Replace(const Range& range, std::string_view replacement, Encoding encoding);

  // The byte offset of an editor's place; a place past the end of its line
  // is the line's end, one past the last line the end of the text.
  std::size_t Offset(Position p, Encoding encoding) const;
  // The editor's place of a byte offset (one inside a character: its start).
  Position PositionOf(std::size_t offset, Encoding encoding) const;

  // The compiler's lines, 1-based: how many, and each without its line feed.
  int lines() const { return static_cast<int>(line_starts_.size()); }
  std::string_view Line(int line) const;
  // The byte offset of 1-based `column` of compiler line `line`, held to the line.
  std::size_t OffsetOf(int line, int column) const;
  // The compiler's 1-based line and column of a byte offset.
  std::pair<int, int> LineColumnOf(std::size_t offset) const;
  Position PositionOf(int line, int column, Encoding encoding) const {
    return PositionOf(OffsetOf(line, column), encoding);
  }

  // Editor places of offsets that go forward, each counted from the one
  // before rather than from its line's start: for many places on a line.
  class Walk {
   public:
    Walk(const TextDocument& document, Encoding encoding) : d_(document), encoding_(encoding) {}
    Position To(std::size_t offset);

   private:
    const TextDocument& d_;
    Encoding encoding_;
    std::size_t offset_ = 0;
    std::size_t line_end_ = 0;  // of the editor line of offset_
    Position at_;
  };

 private:
  std::size_t EditorLineEnd(std::size_t line) const;

  std::string text_;
  std::vector<std::size_t> line_starts_;    // after each '\n'
  std::vector<std::size_t> editor_starts_;  // after each LF, CR LF or lone CR
};

}  // namespace mml2yex::service
