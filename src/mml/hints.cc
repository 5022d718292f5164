/*
 * Explains a stop by the characters around it: the command before the column, what was found there
 * and, for some commands, the character before both. The cases form one chain, so a stop gets one
 * note or none.
 */
#include "mml/hints.h"

#include "mml/command_chars.h"
#include "mml/line_view.h"

namespace mml2yex {
namespace {

bool IsNoteLetter(int c) { return c >= 'a' && c <= 'g'; }

}  // namespace

std::vector<std::string> HintsForStop(std::string_view text, int column) {
  const LineView line(text);
  std::vector<std::string> notes;
  // The stop is on the character after the command: for "f# g" it is column 3, with '#' at 2 and
  // 'f' at 1.
  const int command = line.At(column - 1);
  const int found = line.At(column);
  if (command == '#' && column == 2 && IsAsciiLetter(found)) {  // a header line such as "#title"
    notes.push_back(
        "lines that begin with ';' or a blank are comments; a header such as '#title' is "
        "compiled as commands");
  } else if (command == '#' && IsNoteLetter(line.At(column - 2))) {  // "f# g"
    const char letter = static_cast<char>(line.At(column - 2));
    notes.push_back(std::string("'#' right after '") + letter +
                    "' is no sharp but a driver command, which needs a number; a sharp is '+', "
                    "as in '" +
                    letter + "+'");
  } else if (command == '@' && (IsAsciiLetter(found) || found == ' ' || found == '\t')) {
    notes.push_back(
        "a timbre is '@' and its number written right after it, such as '@12'; names and "
        "blanks after '@' are not read");
  } else if (command == 't' || command == 'p' || command == 'v') {
    const bool in_word = IsAsciiLetter(line.At(column - 2)) || IsAsciiLetter(found);
    const int semicolon = CompiledSemicolon(line);
    // Only a ';' before the command counts: with ';' at 3 and "tempo" from 4, the stop is at 5,
    // and 3 < 4 holds.
    if (in_word && semicolon && semicolon < column - 1) {
      notes.push_back(
          "text after ';' on a compiled line is compiled, not a comment; a comment line "
          "begins with ';' or a blank");
    }
  }
  // Empty when no case fits, as after "!-", where `command` is the '-'.
  return notes;
}

}  // namespace mml2yex
