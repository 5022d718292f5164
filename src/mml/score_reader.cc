#include "mml/score_reader.h"

#include <cstring>

#include "common/diagnostic.h"

namespace mml2yex {

// The line's length is not told: a file's line may be cut, or never end,
// and the message must not depend on where the score is read from.
void ScoreReader::TooLong() const {
  throw CompileError(LineDiagnostic(Severity::kError, name_, line_number_, 0,
                                    "line " + std::to_string(line_number_) + " is longer than " +
                                        std::to_string(kMaxLineLength) + " bytes"));
}

std::string_view CutAtNul(std::string_view line) {
  const void* nul = line.empty() ? nullptr : std::memchr(line.data(), '\0', line.size());
  return nul ? line.substr(0, static_cast<const char*>(nul) - line.data()) : line;
}

}  // namespace mml2yex
