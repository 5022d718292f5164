// A word of a command line that a message suggests, written so that a
// shell takes it as it is: a name with a blank or a quote in it is quoted.
#pragma once

#include <string>
#include <string_view>

namespace mml2yex {

inline std::string ShellWord(std::string_view word) {
  bool plain = !word.empty();
  for (char c : word) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("_-+./,:=@%").find(c) != std::string_view::npos;
    plain = plain && safe;
  }
  if (plain) return std::string(word);
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace mml2yex
