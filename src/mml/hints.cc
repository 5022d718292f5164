#include "mml/hints.h"

namespace mml2yex {
namespace {

bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The character at 1-based `pos`, or 0 outside the line.
int At(std::string_view line, int pos) {
  return pos >= 1 && pos <= static_cast<int>(line.size())
             ? static_cast<unsigned char>(line[pos - 1])
             : 0;
}

}  // namespace

std::vector<std::string> HintsForStop(std::string_view line, int column) {
  std::vector<std::string> notes;
  const int command = At(line, column - 1);
  const int found = At(line, column);
  if (command == '#' && column == 2 && IsLetter(found)) {  // a header line such as "#title"
    notes.push_back(
        "lines that begin with ';' or a blank are comments; a header such as '#title' is "
        "compiled as commands");
  } else if (command == '@' && (IsLetter(found) || found == ' ' || found == '\t')) {
    notes.push_back(
        "a timbre is '@' and its number written right after it, such as '@12'; names and "
        "blanks after '@' are not read");
  } else if (command == 't' || command == 'p' || command == 'v') {
    const bool in_word = IsLetter(At(line, column - 2)) || IsLetter(found);
    const std::size_t semicolon = line.find(';');
    if (in_word && semicolon != std::string_view::npos &&
        static_cast<int>(semicolon) + 1 < column - 1) {
      notes.push_back(
          "text after ';' on a compiled line is compiled, not a comment; a comment line "
          "begins with ';' or a blank");
    }
  }
  return notes;
}

}  // namespace mml2yex
