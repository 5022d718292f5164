// Event records in the score's own terms: the MML that yields each one.
#pragma once

#include <cstdint>
#include <string>

namespace mml2yex {

// A note code (1 to 97) as octave, letter and "+": code 13 is o1 c, not
// o0 b+; only code 97, o7 b+, needs the "+" above b.
struct NoteSpelling {
  int octave;
  char letter;
  bool sharp;
};
NoteSpelling SpellNote(std::uint8_t code);

// "o4 c+".
std::string NoteText(std::uint8_t code);

// The length suffix that gives `ticks` (0 to 255): its form ("4.") or "%"
// and the number ("%7").
std::string LengthSuffix(int ticks);

// Ticks, with the form that gives them when there is one: "24 (4)", "7".
std::string TicksText(int ticks);

// The command that yields a record whose code is neither a note, "r", "&"
// nor the end of a part: "v12", "]3", "!-5". When no command yields this
// parameter, `text` is empty and `why_not` says what the command can give.
struct CommandText {
  std::string text;
  std::string why_not;
};
CommandText ControlCommand(std::uint8_t code, std::uint8_t param);

}  // namespace mml2yex
