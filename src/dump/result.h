// What a yexdump mode gives: shared by every mode, so that the command and
// the fuzz target treat them all alike.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "output/yex_image.h"

namespace mml2yex {

// A mode's text, or the faults it found or that keep it from giving its text
// (then the text is empty). Every text ends with a line feed: the command
// prints it line by line.
struct DumpResult {
  std::string text;
  std::vector<Fault> errors;
  bool ok() const { return errors.empty(); }
};

// The text that `render` makes of the file's image, or, for bytes that are
// no YEX file, why not.
template <typename Render>
DumpResult RenderYex(const YexBytes& bytes, Render render) {
  DumpResult result;
  ParsedYex parsed = ParseYex(bytes);
  if (parsed.ok()) {
    result.text = render(parsed.image);
  } else {
    result.errors = std::move(parsed.errors);
  }
  return result;
}

}  // namespace mml2yex
