#include "mml/score_reader.h"

#include <cstring>

#include "common/diagnostic.h"

namespace mml2yex {

// The length is told as far as a file's buffer holds: a line that long is
// handed out cut (it may never end), and the message must not depend on
// where the score is read from. Comment lines are read into the same
// buffer, which a long comment is the likeliest to overrun.
bool ScoreReader::PassOver(RawLine raw, std::string_view* line) {
  for (;;) {
    const std::size_t size = raw.text.size();
    const std::string length = raw.cut || size >= FileLineSource::kBufferSize
                                   ? "at least " + std::to_string(FileLineSource::kBufferSize)
                                   : std::to_string(size);
    const CompileError e(LineDiagnostic(Severity::kError, name_, line_number_, 0,
                                        "line " + std::to_string(line_number_) + " is " + length +
                                            " bytes long; a line holds at most " +
                                            std::to_string(kMaxLineLength) +
                                            " bytes, comment lines too"));
    // The title and the Timer B line are where they are: none stands in.
    if (!pass_over_long_lines_ || raw.cut || line_number_ <= 2) throw e;
    if (long_lines_to_) long_lines_to_->Error(e);
    if (!source_.ReadLine(&raw)) return false;
    ++line_number_;
    if (!raw.cut && raw.text.size() <= kMaxLineLength) {
      *line = raw.text;
      return true;
    }
  }
}

std::string_view CutAtNul(std::string_view line) {
  const void* nul = line.empty() ? nullptr : std::memchr(line.data(), '\0', line.size());
  return nul ? line.substr(0, static_cast<const char*>(nul) - line.data()) : line;
}

}  // namespace mml2yex
