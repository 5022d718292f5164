/*
 * Translates places in a score's text between byte offsets, the editor's line and character, and
 * the compiler's line and column. SetText scans the text into two sorted tables of line starts; a
 * lookup finds its line in one of them, then counts from that line's start. Replace builds a new
 * string and goes through SetText again, so the tables keep matching text_. Places outside the
 * text or past a line's end are held to the nearest end, not refused.
 */
#include "service/document.h"

#include <algorithm>

namespace mml2yex::service {
namespace {

// The length of the UTF-8 character that begins at `at`, and its UTF-16
// code units; a byte that begins no well-formed character is one of each,
// as it is shown as U+FFFD.
struct Char {
  std::size_t bytes;
  int units;
};
Char CharAt(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  std::size_t n = 1;
  if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
  } else if (c >= 0xE0) {
    n = c <= 0xEF ? 3 : 1;
  } else if (c >= 0xC2) {
    n = 2;
  }
  // At least one byte is given back even for broken text, so a loop that adds `bytes` moves on,
  // and a character cut short by the end is not read past it.
  if (n == 1 || at + n > text.size()) return {1, 1};
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return {1, 1};
  }
  // Only four-byte characters lie above U+FFFF and take two UTF-16 units: F0 9F 8E B5 gives {4,
  // 2}, E3 81 82 gives {3, 1}.
  return {n, n == 4 ? 2 : 1};
}

}  // namespace

void TextDocument::SetText(std::string text) {
  text_ = std::move(text);
  // Both tables begin with 0, so an empty text still has one line and the searches below find a
  // start at or before any offset.
  line_starts_.assign(1, 0);
  editor_starts_.assign(1, 0);
  const std::size_t size = text_.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text_[i];
    if (c == '\n') {
      line_starts_.push_back(i + 1);
      editor_starts_.push_back(i + 1);
    } else if (c == '\r' && (i + 1 == size || text_[i + 1] != '\n')) {
      // The CR of a CR LF is left to its LF, or the pair would make two lines. In "a\r\nb\rc" the
      // compiler's lines start at 0 and 3, the editor's at 0, 3 and 5.
      editor_starts_.push_back(i + 1);
    }
  }
  // A last line feed ends the last line: no line follows it for the compiler.
  if (line_starts_.size() > 1 && line_starts_.back() == size) line_starts_.pop_back();
}

std::size_t TextDocument::EditorLineEnd(std::size_t line) const {
  std::size_t end = line + 1 < editor_starts_.size() ? editor_starts_[line + 1] : text_.size();
  if (end > editor_starts_[line] && line + 1 < editor_starts_.size()) {
    --end;  // the LF or the lone CR
    if (end > editor_starts_[line] && text_[end] == '\n' && text_[end - 1] == '\r') --end;
  }
  return end;
}

std::size_t TextDocument::Offset(Position p, Encoding encoding) const {
  if (p.line < 0) return 0;
  if (static_cast<std::size_t>(p.line) >= editor_starts_.size()) return text_.size();
  const std::size_t begin = editor_starts_[static_cast<std::size_t>(p.line)];
  const std::size_t end = EditorLineEnd(static_cast<std::size_t>(p.line));
  if (p.character <= 0) return begin;
  if (encoding == Encoding::kUtf8) {
    return std::min(begin + static_cast<std::size_t>(p.character), end);
  }
  std::size_t at = begin;
  int units = 0;
  while (at < end) {
    const Char c = CharAt(text_, at);
    // A place in the middle of a surrogate pair stops before the character: character 1 of a line
    // that begins with a four-byte one gives the line's start.
    if (units + c.units > p.character) break;
    units += c.units;
    at += c.bytes;
  }
  return std::min(at, end);
}

Position TextDocument::PositionOf(std::size_t offset, Encoding encoding) const {
  offset = std::min(offset, text_.size());
  const auto it = std::upper_bound(editor_starts_.begin(), editor_starts_.end(), offset);
  const std::size_t line = static_cast<std::size_t>(it - editor_starts_.begin()) - 1;
  const std::size_t begin = editor_starts_[line];
  offset = std::min(offset, EditorLineEnd(line));
  Position p;
  p.line = static_cast<int>(line);
  if (encoding == Encoding::kUtf8) {
    p.character = static_cast<int>(offset - begin);
    return p;
  }
  for (std::size_t at = begin; at < offset;) {
    const Char c = CharAt(text_, at);
    if (at + c.bytes > offset) break;
    p.character += c.units;
    at += c.bytes;
  }
  return p;
}

void TextDocument::Replace(const Range& range, std::string_view replacement, Encoding encoding) {
  std::size_t from = Offset(range.start, encoding);
  std::size_t to = Offset(range.end, encoding);
  // A range given backwards is turned round, or `to - from` would wrap below zero.
  if (to < from) std::swap(from, to);
  std::string text;
  text.reserve(text_.size() - (to - from) + replacement.size());
  text.append(text_, 0, from).append(replacement).append(text_, to, std::string::npos);
  SetText(std::move(text));
}

std::string_view TextDocument::Line(int line) const {
  if (line < 1 || line > lines()) return {};
  const std::size_t begin = line_starts_[static_cast<std::size_t>(line - 1)];
  std::size_t end = static_cast<std::size_t>(line) < line_starts_.size()
                        ? line_starts_[static_cast<std::size_t>(line)] - 1
                        : text_.size();
  // Only the last line can still hold its line feed here, as SetText drops the empty line after
  // it.
  if (end > begin && end == text_.size() && text_[end - 1] == '\n') --end;
  return std::string_view(text_).substr(begin, end - begin);
}

std::size_t TextDocument::OffsetOf(int line, int column) const {
  if (line < 1) return 0;
  if (line > lines()) return text_.size();
  const std::string_view text = Line(line);
  const std::size_t begin = line_starts_[static_cast<std::size_t>(line - 1)];
  return begin + std::min(static_cast<std::size_t>(std::max(column, 1) - 1), text.size());
}

Position TextDocument::Walk::To(std::size_t offset) {
  // In UTF-8 the character is a plain byte distance, so there is nothing to save by walking.
  if (offset < offset_ || offset > line_end_ || encoding_ == Encoding::kUtf8) {
    at_ = d_.PositionOf(offset, encoding_);
    offset_ = std::min(offset, d_.text_.size());
    line_end_ = d_.EditorLineEnd(static_cast<std::size_t>(at_.line));
    // PositionOf holds the place to the line's end, so later counting must go on from there too.
    offset_ = std::min(offset_, line_end_);
    return at_;
  }
  while (offset_ < offset) {
    const Char c = CharAt(d_.text_, offset_);
    if (offset_ + c.bytes > offset) break;
    at_.character += c.units;
    offset_ += c.bytes;
  }
  return at_;
}

std::pair<int, int> TextDocument::LineColumnOf(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  const auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  const std::size_t line = static_cast<std::size_t>(it - line_starts_.begin());
  return {static_cast<int>(line), static_cast<int>(offset - line_starts_[line - 1]) + 1};
}

}  // namespace mml2yex::service
