// JSON text for the page, from the library's strings: those hold the
// score's own bytes, which need not be UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace mml2yex::web {

// `text` as a JSON string, quotes included: control characters escaped,
// and every byte that is no part of a well-formed UTF-8 character given as
// U+FFFD, so that the result is always valid JSON in UTF-8.
std::string JsonString(std::string_view text);

}  // namespace mml2yex::web
