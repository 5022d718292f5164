// How the bytes of a title are shown: the title is whatever line 1 of the
// score held, so it may hold control characters or text in any encoding.
#pragma once

#include <string>
#include <string_view>

namespace mml2yex {

// The length of the well-formed UTF-8 sequence of a character other than
// ASCII that starts at `at`, or 0 when none does.
int Utf8SequenceLength(std::string_view text, std::size_t at);

// `text` in double quotes, for a terminal: printable ASCII and UTF-8 as they
// are, `"` and `\` escaped, \t \r \n for those, \xNN for any other byte.
std::string Quoted(std::string_view text);

// `text` as XML character data: markup characters as entities, UTF-8 as it
// is, other bytes above 127 taken as Latin-1, and the control characters
// that XML cannot hold as U+FFFD.
std::string XmlText(std::string_view text);

}  // namespace mml2yex
