// A piano roll of a YEX file as an SVG picture: time in ticks on x, as
// written or as played, pitch on y, one colour per part.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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
  // The time axis as the song plays (the playback model's): loops expanded,
  // up to the end of the song, each part's loop point drawn and its rows
  // named; else ticks as written.
  bool played = false;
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
// 'p' changes and a bracket over every loop (as played: over each time round
// a part's loop, whose start is drawn across its notes). The legend names
// the parts that play. No two labels overlap: each kind of label is laid
// out in rows, and one that finds no room is left to its mark's tooltip.
DumpResult YexToSvg(const YexBytes& bytes, const SvgOptions& options = {});
std::string YexToSvg(const YexImage& image, const SvgOptions& options = {});

// A run of one lane's notes, drawn apart from the others (SvgLanes).
struct SvgNoteRun {
  // What its text depends on: the same key, the same text.
  std::string key;
  // Its ticks and offsets are counted from its first note's, and it is put
  // `x` to the right.
  int tick = 0;
  int offset = 0;  // from the start of the part
  double x = 0;
  std::size_t first = 0, count = 0;  // its notes, in the part's order
};

// The roll in lanes as pieces that a page draws apart and puts in place, so
// that it redraws only the pieces that changed. Each piece is drawn as
// YexToSvg draws it with `lanes`, less the height at which it is put (a
// lane's top(), or bottom()): moved down by that, the pieces make the same
// picture. Offsets are counted from the start of each part, so that a part
// whose records did not change gives the same pieces wherever it lies.
// A lane's notes come in runs of a few dozen, each drawn from its first
// note, where a run begins being chosen by the notes about it: a note put in
// or taken out changes the run it falls in, and the runs after it are only
// moved along (where yexdump rounds to a tenth of a pixel, they are within
// a tenth of its picture).
class SvgLanes {
 public:
  SvgLanes(const YexImage& image, SvgOptions options = {});
  ~SvgLanes();
  SvgLanes(const SvgLanes&) = delete;
  SvgLanes& operator=(const SvgLanes&) = delete;

  int width() const;
  int height() const;
  double scale() const;  // of the time axis, pixels a tick
  // The title and the legend, where they lie. The title's text is left
  // empty, with the class "title", for the page's own.
  std::string Legend() const;
  // The tempo marks and the bar numbers, where they lie.
  std::string Top() const;
  // The tick counts and the captions under the lanes, put at bottom().
  std::string Bottom() const;
  double bottom() const;
  // A lane for each part that plays, top to bottom; when none plays, one
  // empty roll of part -1.
  int lanes() const;
  int part(int lane) const;
  double top(int lane) const;
  // The lane's rows of pitches and its bar lines, and what they depend on:
  // the same key, the same text.
  std::string Back(int lane) const;
  std::array<double, 6> BackKey(int lane) const;
  // Its part's marks and loops, which depend only on the part's records,
  // the scale and StripWidth().
  std::string Strip(int lane) const;
  // The picture's width where a label of the lane's is kept inside it, and
  // so its strip depends on it; 0 where none is.
  int StripWidth(int lane) const;
  // Its notes, run by run.
  std::vector<SvgNoteRun> NoteRuns(int lane) const;
  std::string NoteRunText(int lane, const SvgNoteRun& run) const;

 private:
  struct Drawing;
  std::unique_ptr<Drawing> d_;
};

}  // namespace mml2yex
