// A piano roll of a YEX file as an SVG picture: time in ticks as written on
// x, pitch on y, one colour per part.
#pragma once

#include <string>

#include "dump/result.h"
#include "output/event_codes.h"

namespace mml2yex {

// How the roll is drawn. The command line fills it (yexdump --svg --lanes
// --width PX --bar TICKS); any other caller may too.
struct SvgOptions {
  // One lane per part that plays, stacked, each with its own pitch range;
  // else all parts on one roll.
  bool lanes = false;
  // The picture's width in pixels, to which the time axis is scaled; 0 lets
  // the song's length choose it.
  int width = 0;
  // Ticks to a bar: the bar lines and their numbers.
  int bar_ticks = kTicksPerWholeNote;
};

// The values the command line takes (a caller's others are brought within them).
constexpr int kMinSvgWidth = 480;
constexpr int kMaxSvgWidth = 100000;
constexpr int kMaxBarTicks = 65535;

// Every note is one opaque <rect class="note">, widened over the ties that
// follow it, with its pitch, length and place as a tooltip, and its part
// and the offset of its record as data (data-part="A" data-offset="74");
// where notes of several parts sound the same pitch at once, each part takes
// its own band of the row. Rests are gaps. Above the notes: each 't' with
// its beats per minute, the bar numbers, and for each part its '@', 'v' and
// 'p' changes and a bracket over every loop. The legend names the parts that
// play. No two labels overlap: each kind of label is laid out in rows, and
// one that finds no room is left to its mark's tooltip.
DumpResult YexToSvg(const YexBytes& bytes, const SvgOptions& options = {});
std::string YexToSvg(const YexImage& image, const SvgOptions& options = {});

}  // namespace mml2yex
