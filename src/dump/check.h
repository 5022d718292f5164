// The check of a YEX file against its format: what every file the compiler
// writes must satisfy.
#pragma once

#include <vector>

#include "output/yex_image.h"

namespace mml2yex {

// Every fault of the file, in the order of their offsets; none for a sound file.
// A file that is no YEX file at all gives the errors of ParseYex.
std::vector<Fault> CheckYex(const YexBytes& bytes);
// The same of bytes already parsed into `image`.
std::vector<Fault> CheckYex(const YexBytes& bytes, const YexImage& image);

}  // namespace mml2yex
