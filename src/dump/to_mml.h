// MML that the compiler turns back into exactly the bytes of a YEX file.
#pragma once

#include <string>
#include <vector>

#include "output/yex_image.h"

namespace mml2yex {

struct MmlResult {
  std::string mml;
  // Why the file cannot be written as MML: it is no YEX file, fails the
  // check, or holds what no score yields (a title with a line feed, a
  // parameter no command gives). `mml` is empty then.
  std::vector<Fault> problems;
  bool ok() const { return problems.empty(); }
};

// Line 1 the title, line 2 the Timer B value, then the lines of parts A to J
// in order. The compiler carries the octave and the default length from part
// to part and line to line, so every line sets its octave before its first
// note and every note, "r" and "&" has its length; a part too long for one
// score line goes on over more lines of the same part.
MmlResult YexToMml(const YexBytes& bytes);

}  // namespace mml2yex
