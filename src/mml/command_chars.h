// The command characters, and which lines a pass compiles: the one decision
// of it, from the line's first character.
#pragma once

#include <array>
#include <string_view>

namespace mml2yex {

// The characters that select a command other than a part letter: a line
// that begins with one is compiled into every part. The dispatcher
// (mml/dispatch.h) has a case for each, and the tests draw their commands
// from here.
inline constexpr char kCommandChars[] = "[]*Vcdefgabr&lo@#pt><v!L";

constexpr std::array<bool, 256> CommandCharTable() {
  std::array<bool, 256> table{};
  for (const char* c = kCommandChars; *c; ++c) table[static_cast<unsigned char>(*c)] = true;
  return table;
}
inline constexpr std::array<bool, 256> kIsCommandChar = CommandCharTable();

constexpr bool IsCommandChar(int c) { return c >= 0 && c < 256 && kIsCommandChar[c]; }

// The letters of the ten parts, A to J.
constexpr bool IsPartLetter(int c) { return c >= 'A' && c <= 'J'; }

constexpr bool IsAsciiLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A word of prose: two letters or more, no digit, and a letter that selects
// no command ("note", "the"), where MML words are notes and commands ("cde",
// "o5", "t199l4@100v15q3", even "PO1,-2,24").
constexpr bool IsProseWord(std::string_view word) {
  if (word.size() < 2) return false;
  bool other_letter = false;
  for (char ch : word) {
    const int c = static_cast<unsigned char>(ch);
    if (!IsAsciiLetter(c)) return false;
    if (!IsCommandChar(c)) other_letter = true;
  }
  return other_letter;
}

// A part letter keeps the line for its part only, and compiling starts
// after the character that goes with the letter; a command character makes
// the line every part's, compiled from its start; anything else (a blank,
// ';', a digit, nothing) makes it a comment.
struct LineSelection {
  int keepgoing;     // 1 when the pass of `part` compiles the line
  int mmlstringpos;  // where compiling starts, 1-based
};
constexpr LineSelection SelectLine(int first, int part) {
  if (IsPartLetter(first)) return {first - 'A' == part ? 1 : 0, 3};
  return {IsCommandChar(first) ? 1 : 0, 1};
}

}  // namespace mml2yex
