// Reads score lines for the compiler: counts line numbers and refuses lines
// that do not fit the line buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mml/line_length.h"
#include "mml/line_source.h"
#include "mml/observer.h"

namespace mml2yex {

static_assert(FileLineSource::kBufferSize > kMaxLineLength,
              "a line the file reader cuts must be one the compiler refuses");

// A line as the compiler holds it: a zero-terminated buffer, so the line ends
// at its first NUL byte.
std::string_view CutAtNul(std::string_view line);

class ScoreReader {
 public:
  ScoreReader(LineSource& source, std::string name) : source_(source), name_(std::move(name)) {}

  // The next line as read, or false at the end of the score. Throws a
  // CompileError for a line longer than kMaxLineLength, as soon as the
  // source has read that much of it.
  bool Next(std::string_view* line) {
    RawLine raw;
    if (!source_.ReadLine(&raw)) return false;
    ++line_number_;
    if (raw.cut || raw.text.size() > kMaxLineLength) return PassOver(raw, line);
    *line = raw.text;
    return true;
  }

  // From now on a line too long that follows line 2 is passed over instead
  // of stopping the compilation, and told to `errors` unless it is null. A
  // line the source handed out cut still stops it: its rest may never end.
  void PassOverLongLines(ErrorSink* errors) {
    pass_over_long_lines_ = true;
    long_lines_to_ = errors;
  }

  // Back to line 1.
  void Rewind() {
    source_.Rewind();
    line_number_ = 0;
  }

  int line_number() const { return line_number_; }
  const std::string& name() const { return name_; }

 private:
  // The stop for `raw`, too long; or, where that is wanted, the next line
  // that is not.
  bool PassOver(RawLine raw, std::string_view* line);

  LineSource& source_;
  std::string name_;
  int line_number_ = 0;
  bool pass_over_long_lines_ = false;
  ErrorSink* long_lines_to_ = nullptr;
};

}  // namespace mml2yex
