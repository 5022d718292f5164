// The one-read compiler: the same YEX image as the ten passes over the score,
// from one read of it, and a second only where a record waits for the state
// its pass starts in.
//
// The read sums up every line a part compiles (compile/line_summary.h): the
// change it makes to the octave and the default length, and its records as
// they depend on the state the line starts in. Folding the changes part by
// part gives the state each pass starts in, since the passes hand it on; a
// record whose values are known once its pass has set an octave and a
// length is made at once, into its part's records, and the rest (the notes
// before a pass's first "o" or "l") are made in a second read from the first
// line that holds one, with the state of every pass known. The image is then
// written part after part, as the passes write it.
//
// Whatever could print or stop is left to the passes, which tell it as they
// always have: a line that would print or stop, a line too long, a NUL byte
// in a compiled line, a file over the format's limit, a score that cannot be
// read twice (a FIFO, a device) or that changed between the reads. Nothing is
// held per line: the memory is the read buffer, the records and the image.
//
// The phases (one_read.cc): ReadHead (lines 1 and 2), FirstRead (every
// compiled line), StartPasses (the state each pass starts in), SecondRead
// (the records that waited) and WriteImage.
//
// The words of it:
//  - carried state: what one command hands on to the next, the octave and
//    the default length (CarriedState);
//  - change: what a line, or the lines of a pass so far, do to the carried
//    state: a map of the eight octaves, and a default length if one is set
//    (StateChange); settled once it leaves one octave and sets the length,
//    when nothing before it counts any more;
//  - summary: a line's change and how many records it writes, worked out
//    once for every part that compiles it (LineSummary, line_summary.h);
//  - recipe: one record of a line as it depends on the state the line
//    starts in: the record as its command read it and the change before it
//    on the line (RecordRecipe); a record is known when its values do not
//    depend on that state, and waits for the second read when they do;
//  - stretch: the rest of a line after its last command that writes a
//    record, only "o", "l", ">" and "<", whose change the bit masks give
//    without a walk through its bytes;
//  - pending: lines that write no record and cannot stop, held where they
//    lie in the read buffer, their change worked out only when a pass needs
//    it (PendingLines, pending_lines.h);
//  - fold: bringing a pass's change up to date with the pending lines it
//    compiles, from the last back, stopping at a settled change.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mml/line_source.h"

namespace mml2yex {

struct OneReadOptions {
  // Look at the lines with the processor's vector instructions where it has
  // them; false takes the plain loops.
  bool vector = true;
  // Make every record again in the second read, from the first line that
  // writes one, as a score without "o" or "l" needs it (for the tests).
  bool remake_every_record = false;
};

// The image of the score read from `source`, or nullopt when the passes must
// compile it. Nothing is told either way, and the line reading of `source` is
// left where it was.
std::optional<std::vector<std::uint8_t>> CompileScoreOnce(LineSource& source,
                                                          const OneReadOptions& options = {});

}  // namespace mml2yex
