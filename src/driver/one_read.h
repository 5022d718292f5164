// The one-read compiler: the same YEX image as the ten passes over the score,
// from reading it once, and a second time only from the first line that
// writes a record.
//
// The first read sums up every line a part compiles (mml/line_summary.h) and
// folds the summaries, part by part: that gives the state each pass starts
// in, since the passes hand it on, and from the number of records each part
// writes, where each part starts. The second read writes every part's records
// straight into their place in the image, a line of every part once for each
// part's state.
//
// Whatever could print or stop is left to the passes, which tell it as they
// always have: a line that would print or stop, a line too long, a NUL byte
// in a compiled line, a file over the format's limit, a score that cannot be
// read twice (a FIFO, a device) or that changed between the reads. Nothing is
// held per line: the memory is the read buffer and the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "mml/line_source.h"

namespace mml2yex {

struct OneReadOptions {
  // Look at the lines with the processor's vector instructions where it has
  // them; false takes the plain loops.
  bool vector = true;
  // Room, in bytes, for a note of each line that writes records (a few
  // bytes each), which the second read then visits alone; past it, the
  // second read goes through every line from the first one not noted.
  std::size_t record_line_room = 32 * 1024;
};

// The image of the score read from `source`, or nullopt when the passes must
// compile it. Nothing is told either way, and the line reading of `source` is
// left where it was.
std::optional<std::vector<std::uint8_t>> CompileScoreOnce(LineSource& source,
                                                          const OneReadOptions& options = {});

}  // namespace mml2yex
