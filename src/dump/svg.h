// A piano roll of a YEX file as an SVG picture: time in ticks as written on
// x, pitch on y, one colour per part.
#pragma once

#include <string>

#include "dump/result.h"

namespace mml2yex {

// Every note is one <rect class="note">, widened over the ties that follow
// it; rests are gaps; loops are brackets above the roll, one lane per part
// that has loops. The legend names the parts and the picture carries the title.
DumpResult YexToSvg(const YexBytes& bytes);
std::string YexToSvg(const YexImage& image);

}  // namespace mml2yex
