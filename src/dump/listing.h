// The listing and the summary of a YEX file: what the score became.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dump/result.h"
#include "output/yex_format.h"
#include "output/yex_image.h"
#include "play/timeline.h"

namespace mml2yex {

// The header, the title, then every part with one line per record (offset,
// the two bytes, its meaning) and its event count and ticks as written.
DumpResult YexListing(const YexBytes& bytes);
// The same of bytes already parsed into `image` (a stray odd byte at the end
// of a part is shown from `bytes`).
std::string YexListing(const YexBytes& bytes, const YexImage& image);

// What the summary says of a part.
struct PartSummary {
  int events = 0;  // as written
  int ticks = 0;   // as written
  // As played once through: loops expanded, a looping part up to the end
  // of its first time round the loop.
  std::int64_t played_ticks = 0;
  double played_seconds = 0;
  bool plays = false;  // it sounds a note
  bool loops = false;
  std::int64_t loop_ticks = 0;
  double loop_seconds = 0;
  bool cut = false;  // not followed to its end
  // Its length as played less that of the reference part, where they
  // differ; 0 where they are the same or are not compared.
  std::int64_t differs_by = 0;
};

// The header's tempo or a 't' as the song meets it; a change that several
// parts make at the same tick (the shared "t200") is one.
struct TempoSummary {
  std::int64_t tick = 0;
  int timer_b = 0;
  double bpm = 0;
  std::vector<int> parts;  // empty for the header's
};

// The summary of a song, as data: yexdump prints its table, the playground
// shows its numbers.
struct SongSummary {
  std::array<PartSummary, kPartCount> parts;
  // The first part that plays a note, against which the others' lengths
  // are compared; -1 for none.
  int reference = -1;
  double total_seconds = 0;  // as rendered: the fade or the tail included
  // A song that stops rings on this long after it, while its last notes
  // die away.
  double tail_seconds = 0;
  bool loops = false;  // a part loops: the loop plays `loop_times`, then the fade
  int loop_times = 1;
  bool cut = false;  // the song plays longer than it may, and is cut
  double fade_seconds = 0;
  std::vector<TempoSummary> tempo;  // the header's first
  int tempo_not_listed = 0;
};

// The summary of `image`, played as `plan` says (which PlanSong gave with
// `options`).
SongSummary SummarizeSong(const YexImage& image, const play::SongPlan& plan,
                          const play::PlayOptions& options);
// What the table says after a part's line: "not followed to its end",
// "differs from part A by -24"; "" for nothing.
std::string PartMark(const SongSummary& summary, int part);
// "total 32.57 s: no part loops, so the song stops at its end; its last
// notes ring out 0.30 s more".
std::string TotalLine(const SongSummary& summary);
// The table: one line per part, with its mark; then the total and the tempo.
std::string SummaryText(const SongSummary& summary);

// yexdump --summary: the table of the song as yexplay plays it by default.
DumpResult YexSummary(const YexBytes& bytes);
std::string YexSummary(const YexImage& image);

// What one record means, as the listing shows it: "o4 c+  24 (4)", "v12",
// "end of part".
std::string RecordMeaning(std::uint8_t code, std::uint8_t param);

}  // namespace mml2yex
