// A small check that a text is well-formed XML, for the pictures yexdump draws.
#pragma once

#include <string>

namespace mml2yex::test {

// What makes `text` no well-formed XML document, or "" when it is one: one
// root element, tags that nest and close, quoted attributes named once, only
// the predefined and numeric entities, and only characters XML allows, in
// UTF-8.
std::string XmlProblem(const std::string& text);

}  // namespace mml2yex::test
