// MML that the compiler turns back into exactly the bytes of a YEX file.
#pragma once

#include <string>
#include <vector>

#include "dump/result.h"
#include "output/yex_image.h"

namespace mml2yex {

// Line 1 the title, line 2 the Timer B value, then the lines of parts A to J
// in order. The compiler carries the octave and the default length from part
// to part and line to line, so every line sets its octave before its first
// note and every note, "r" and "&" has its length; a part line ends before
// it passes 100 characters, and the part goes on over more lines of its own.
// A note is written as the file holds it: "e+" comes back as "f".
//
// The errors say why the file cannot be written as MML: it fails the check,
// or holds what no score yields (a title with a line feed, a parameter no
// command gives).
DumpResult YexToMml(const YexBytes& bytes, const YexImage& image);

// The same of bytes not yet parsed; bytes that are no YEX file give the
// errors of CheckYex.
DumpResult YexToMml(const YexBytes& bytes);

}  // namespace mml2yex
