#include "mml/score_reader.h"

#include <cstring>

#include "common/diagnostic.h"

namespace mml2yex {

void ScoreReader::TooLong(std::size_t size) const {
  Diagnostic d;
  d.file = name_;
  d.line = line_number_;
  d.message = "line is " + std::to_string(size) + " bytes long; a score line holds at most " +
              std::to_string(kMaxLineLength) + " bytes";
  throw CompileError(std::move(d));
}

std::string_view CutAtNul(std::string_view line) {
  const void* nul = line.empty() ? nullptr : std::memchr(line.data(), '\0', line.size());
  return nul ? line.substr(0, static_cast<const char*>(nul) - line.data()) : line;
}

}  // namespace mml2yex
