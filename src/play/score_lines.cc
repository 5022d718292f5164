#include "play/score_lines.h"

#include <algorithm>
#include <cstdint>

#include "output/event_codes.h"

namespace mml2yex::play {

void LineIndex::Command(const CommandEvent& e) {
  if (e.code < 0) return;
  if (lines_.size() <= static_cast<std::size_t>(e.line)) {
    std::array<int, kPartCount> none;
    none.fill(-1);
    lines_.resize(e.line + 1, none);
  }
  int& first = lines_[e.line][e.part];
  if (first < 0) first = records_[e.part];
  ++records_[e.part];
}

double SecondsAtLine(const YexImage& image, const PlayOptions& options, const LineRecords& lines,
                     int line, double total_seconds) {
  if (line < 0) return -1;
  // The first line from `line` on that gives a record, and each part's
  // first record from it.
  std::size_t at = static_cast<std::size_t>(line);
  while (at < lines.size() &&
         std::all_of(lines[at].begin(), lines[at].end(), [](int r) { return r < 0; })) {
    ++at;
  }
  if (at >= lines.size()) return -1;
  // The tick at which each part first comes to its record: the part cut
  // there, with a note in the record's place, plays the note then. Loops
  // only ever go back, so nothing after the record comes before it.
  std::int64_t tick = INT64_MAX;
  const std::int64_t max_tick = MaxTicks(options);
  for (int part = 0; part < kPartCount; ++part) {
    const int index = lines[at][part];
    const YexPart& p = image.parts[part];
    if (index < 0 || static_cast<std::size_t>(index) >= p.records.size()) continue;
    YexPart cut = p;
    cut.records.resize(index);
    cut.records.push_back({p.records[index].offset, kCodeFirstNote, 1});
    PartWalker walker(cut, part, std::min(max_tick, tick));
    PartEvent e;
    while (walker.Next(&e)) {
      if (e.kind == EventKind::kNoteOn && e.offset == p.records[index].offset) {
        tick = std::min(tick, e.tick);
        break;
      }
    }
  }
  if (tick == INT64_MAX) return -1;
  SongWalk walk(image, options);
  SongEvent e;
  while (walk.PeekTick() < tick && walk.Next(&e)) {
  }
  return std::min(walk.SecondsAt(tick), total_seconds);
}

}  // namespace mml2yex::play
