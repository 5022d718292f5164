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
// in a compiled line, a score that cannot be read twice (a FIFO, a device)
// or that changed between the reads. A file over the format's limit is told
// from what the read counted, once it has read to the end and found nothing
// else to tell: past the limit the read only counts the records. Nothing is
// held per line: the memory is the read buffer, the masks of a window of
// it, the records and the image.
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
//  - run: the bytes between two commands that write records (or before
//    the first, or after the last), only "o", "l", ">" and "<" and what
//    they take, whose change the bit masks give without a walk through its
//    bytes;
//  - window: the part of the read buffer whose masks are worked out, each
//    block's once, as the lines in it are read;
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
  // Work out the first tier of the masks with the line feeds in every
  // window, as after a window of short lines, so that a small score's lines
  // are taken from the masks a block at a time too (for the tests).
  bool first_tier_with_feeds = false;
};

// A YEX file that would pass the format's limit: the size it would have, and
// the first part whose end lies past the limit.
struct Oversize {
  int file_size = 0;
  int part = 0;
  bool operator==(const Oversize& o) const { return file_size == o.file_size && part == o.part; }
};

// What one read of a score gives: its image; or, for a file too large, its
// size; or neither, when the passes must compile it.
struct ReadOnce {
  std::optional<std::vector<std::uint8_t>> image;
  std::optional<Oversize> oversize;
  bool operator==(const ReadOnce& o) const { return image == o.image && oversize == o.oversize; }
  bool operator!=(const ReadOnce& o) const { return !(*this == o); }
};

// The image of the score read from `source`, or its size when it is too
// large, or neither. Nothing is told either way, and the line reading of
// `source` is left where it was.
ReadOnce CompileScoreOnce(LineSource& source, const OneReadOptions& options = {});

}  // namespace mml2yex
