#include "mml/score_reader.h"

#include <cstring>

#include "common/diagnostic.h"

namespace mml2yex {

bool ScoreReader::Next(std::string_view* line) {
  RawLine raw;
  if (!source_.ReadLine(&raw)) return false;
  ++line_number_;
  if (raw.size > kMaxLineLength) {
    Diagnostic d;
    d.file = name_;
    d.line = line_number_;
    d.message = "line is " + std::to_string(raw.size) + " bytes long; a score line holds at most " +
                std::to_string(kMaxLineLength) + " bytes";
    throw CompileError(std::move(d));
  }
  const void* nul =
      raw.text.empty() ? nullptr : std::memchr(raw.text.data(), '\0', raw.text.size());
  *line = nul ? raw.text.substr(0, static_cast<const char*>(nul) - raw.text.data()) : raw.text;
  return true;
}

}  // namespace mml2yex
