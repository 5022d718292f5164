#include "play/timeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "output/event_codes.h"
#include "play/loop_tree.h"
#include "play/voices.h"

namespace mml2yex::play {
namespace {

// A part that has said this much has said all that helps.
constexpr std::size_t kMaxWarningsPerPart = 32;

// The records a part's walk may play to find its last note: this many for
// each record of the part, and never fewer than the least.
constexpr std::int64_t kLastNoteStepsPerRecord = 16;
constexpr std::int64_t kLeastLastNoteSteps = 1 << 16;

// What a part says of itself, said once, and no more than its share.
void AddWarning(std::vector<PlayWarning>* warnings, int part, int offset,
                std::string_view message) {
  std::size_t mine = 0;
  for (const PlayWarning& w : *warnings) {
    if (w.part != part) continue;
    if (w.offset == offset && w.message == message) return;
    ++mine;
  }
  if (mine < kMaxWarningsPerPart) warnings->push_back({part, offset, std::string(message)});
}

// Whether any 't' record, met or not, sets a value other than the header's.
bool HasTempoChange(const YexImage& image) {
  for (const YexPart& part : image.parts) {
    for (const YexRecord& r : part.records) {
      if (r.code == kCodeEndOfPart) break;
      if (r.code == kCodeTimerB && r.param != image.timer_b) return true;
    }
  }
  return false;
}

}  // namespace

std::int64_t MaxTicks(const PlayOptions& options) {
  const double ticks = std::ceil(options.max_seconds / TickSeconds(255, options.clock_hz));
  constexpr double kMost = 1e15;  // far past anything a walk's steps reach
  return static_cast<std::int64_t>(std::min(ticks, kMost)) + 1;
}

PartWalker::PartWalker(const YexPart& part, int part_index, std::int64_t max_tick,
                       std::vector<PlayWarning>* warnings, std::int64_t max_steps)
    : records_(part.records),
      max_tick_(max_tick),
      end_(PlayedEnd(part)),
      part_(part_index),
      warnings_(warnings),
      max_steps_(max_steps) {
  // Loops are matched as written. A ']' without its '[' repeats from the
  // start of the part, as if a '[' stood there: the walk begins on one such
  // '[' for each of them.
  const LoopPairs pairs = PairLoops(records_, end_);
  for (int i : pairs.unmatched_ends) {
    Warn(records_[i].offset, UnmatchedEndWarning(records_[i].param));
  }
  for (int i : pairs.unclosed_starts) Warn(records_[i].offset, UnclosedStartWarning());
  pos_ = -static_cast<int>(pairs.unmatched_ends.size());
}

bool PartWalker::Next(PartEvent* e) {
  while (queue_begin_ == queue_end_) {
    if (state_ == State::kStopped) return false;
    if (state_ == State::kStopping) {
      Push(EventKind::kStop, 0, -1);
      state_ = State::kStopped;
      break;
    }
    Step();
  }
  *e = queue_[queue_begin_++];
  if (queue_begin_ == queue_end_) queue_begin_ = queue_end_ = 0;
  return true;
}

void PartWalker::Push(EventKind kind, int value, int offset) {
  queue_[queue_end_++] = PartEvent{tick_, kind, value, offset};
}

void PartWalker::EndNote() {
  if (!sounding_) return;
  sounding_ = false;
  Push(EventKind::kNoteOff, 0, -1);
}

void PartWalker::Warn(int offset, std::string_view message) {
  if (warnings_) AddWarning(warnings_, part_, offset, message);
}

void PartWalker::LoopFound(std::int64_t start) {
  if (loop_ticks_ == 0) {
    loop_start_ = start;
    loop_ticks_ = tick_ - start;
  }
  Push(EventKind::kLoopBack, 0, -1);
}

void PartWalker::Step() {
  if (tick_ > max_tick_ || steps_ >= max_steps_) {
    if (steps_ >= max_steps_) {
      Warn(-1, TooManyRecordsWarning(max_steps_, tick_));
    }
    cut_ = true;
    EndNote();
    state_ = State::kStopping;
    return;
  }
  if (pos_ >= end_) {
    PartEnd();
    return;
  }
  ++steps_;
  if (pos_ < 0) {  // one of the '[' that the unmatched ']' imply
    ++pos_;
    open_.push_back({pos_, -1, -1, tick_});
    return;
  }
  const YexRecord& r = records_[pos_++];
  if (IsNoteCode(r.code)) {
    EndNote();
    // A note of no ticks has no time to sound in.
    if (r.param > 0) {
      Push(EventKind::kNoteOn, MidiKey(r.code), r.offset);
      sounding_ = true;
    }
    tick_ += r.param;
    return;
  }
  switch (r.code) {
    case kCodeRest:
      EndNote();
      tick_ += r.param;
      return;
    case kCodeTie:  // the sounding note goes on; after a rest it is a rest
      tick_ += r.param;
      return;
    case kCodeLoopStart: open_.push_back({pos_, -1, r.offset, tick_}); return;
    case kCodeLoopEnd: LoopEnd(r); return;
    case kCodeL:
      if (l_pos_ < 0) {
        l_pos_ = pos_;
        l_tick_ = tick_;
        l_open_ = open_;
      }
      return;
    case kCodeVolume: Push(EventKind::kVolume, r.param, r.offset); return;
    case kCodePan: Push(EventKind::kPan, r.param, r.offset); return;
    case kCodeTimbre: Push(EventKind::kTimbre, r.param, r.offset); return;
    case kCodeTimerB: Push(EventKind::kTempo, r.param, r.offset); return;
    default: return;  // no meaning in the preview
  }
}

void PartWalker::LoopEnd(const YexRecord& r) {
  const int count = r.param;
  if (open_.empty()) return;  // cannot be: every ']' has its '['
  Open& loop = open_.back();
  // The body is the same every time round: one that took no time would
  // take none again, and change nothing more.
  const bool no_time = tick_ == loop.iteration_start;
  if (count == 0) {
    if (no_time) {
      Warn(r.offset, EndlessWithoutTimeWarning());
      open_.pop_back();
      return;
    }
    LoopFound(loop.iteration_start);
    pos_ = loop.pos;
    loop.iteration_start = tick_;
    return;
  }
  if (loop.remaining < 0) loop.remaining = count - 1;
  if (no_time) loop.remaining = 0;
  if (loop.remaining > 0) {
    --loop.remaining;
    pos_ = loop.pos;
    loop.iteration_start = tick_;
    return;
  }
  open_.pop_back();
}

void PartWalker::PartEnd() {
  if (l_pos_ >= 0) {
    if (tick_ == l_tick_) {
      Warn(-1, SongLoopWithoutTimeWarning());
    } else {
      LoopFound(l_tick_);
      // Every time round begins as the first did, with the loops that were
      // open at the 'L' and their counts.
      const std::int64_t shift = tick_ - l_tick_;
      open_ = l_open_;
      for (Open& loop : open_) loop.iteration_start += shift;
      l_tick_ = tick_;
      l_open_ = open_;
      pos_ = l_pos_;
      return;
    }
  }
  EndNote();
  state_ = State::kStopping;
}

SongWalk::SongWalk(const YexImage& image, const PlayOptions& options)
    : clock_hz_(options.clock_hz), tick_seconds_(TickSeconds(image.timer_b, options.clock_hz)) {
  const std::int64_t max_tick = MaxTicks(options);
  walkers_.reserve(kPartCount);
  for (int part = 0; part < kPartCount; ++part) {
    walkers_.emplace_back(image.parts[part], part, max_tick, nullptr, options.max_records);
    Fill(part);
  }
}

void SongWalk::Fill(int part) {
  has_next_[part] = walkers_[part].Next(&next_[part]);
  best_ = -1;
  for (int p = 0; p < kPartCount; ++p) {
    if (has_next_[p] && (best_ < 0 || next_[p].tick < next_[best_].tick)) best_ = p;
  }
}

std::int64_t SongWalk::PeekTick() const {
  return best_ < 0 ? std::numeric_limits<std::int64_t>::max() : next_[best_].tick;
}

bool SongWalk::Next(SongEvent* e) {
  const int best = best_;
  if (best < 0) return false;
  const PartEvent& event = next_[best];
  seconds_ += static_cast<double>(event.tick - tick_) * tick_seconds_;
  tick_ = event.tick;
  if (event.kind == EventKind::kTempo) tick_seconds_ = TickSeconds(event.value, clock_hz_);
  e->part = best;
  e->event = event;
  e->seconds = seconds_;
  Fill(best);
  return true;
}

std::int64_t SongWalk::TickAt(double seconds) const {
  return tick_ + static_cast<std::int64_t>(std::floor((seconds - seconds_) / tick_seconds_));
}

double SongWalk::SecondsAt(std::int64_t tick) const {
  return seconds_ + static_cast<double>(tick - tick_) * tick_seconds_;
}

std::array<LastNote, kPartCount> LastNotes(const YexImage& image,
                                           const std::array<PartShape, kPartCount>& shapes,
                                           std::int64_t max_tick,
                                           const std::vector<LoopTree>* trees) {
  std::array<LastNote, kPartCount> notes{};
  for (int part = 0; part < kPartCount; ++part) {
    const PartShape& shape = shapes[part];
    if (!shape.plays || shape.loops || shape.cut) continue;
    const YexPart& records = image.parts[part];
    LastNote& last = notes[part];
    // A walk too long for its file: the part's end, and its last '@'.
    std::optional<LoopTree> own;
    if (!trees) own.emplace(records);
    const LoopTree& tree = trees ? (*trees)[static_cast<std::size_t>(part)] : *own;
    const std::int64_t most =
        kLeastLastNoteSteps +
        kLastNoteStepsPerRecord * static_cast<std::int64_t>(records.records.size());
    if (RecordsBefore(tree, {max_tick, most + 1}, shape.end_tick + 1) > most) {
      int timbre = 0;
      const int played = PlayedEnd(records);
      for (int i = 0; i < played; ++i) {
        if (records.records[i].code == kCodeTimbre) timbre = records.records[i].param;
      }
      last.tick = shape.end_tick;
      last.ring_seconds = RingSeconds(VoiceOf(timbre));
      continue;
    }
    PartWalker walker(records, part, max_tick);
    PartEvent e;
    int timbre = 0;
    bool drum = false;
    while (walker.Next(&e)) {
      if (e.kind == EventKind::kTimbre) timbre = e.value;
      if (e.kind == EventKind::kNoteOn) {
        const Voice& voice = VoiceOf(timbre);
        drum = voice.source == Source::kDrums;
        last.tick = e.tick;
        last.ring_seconds = drum ? DrumSeconds(DrumOf(e.value)) : RingSeconds(voice);
      }
      if (e.kind == EventKind::kNoteOff && !drum) last.tick = e.tick;
    }
  }
  return notes;
}

namespace {

// A plan's SongWalk may play this many records for each record of the file
// (and never fewer than the least) to time a song whose tempo changes, as
// the times always were; past them they are summed in Timer B counts.
constexpr std::int64_t kWalkStepsPerRecord = 16;
constexpr std::int64_t kLeastWalkSteps = 1 << 16;

double CountsSeconds(std::int64_t counts, double clock_hz) {
  return static_cast<double>(counts) * kTimerBPrescale / clock_hz;
}

// The most Timer B counts that fit in `seconds`.
std::int64_t CountsWithin(double seconds, double clock_hz) {
  auto n =
      static_cast<std::int64_t>(std::max(std::floor(seconds * clock_hz / kTimerBPrescale), 0.0));
  while (n > 0 && CountsSeconds(n, clock_hz) > seconds) --n;
  while (CountsSeconds(n + 1, clock_hz) <= seconds) ++n;
  return n;
}

// Plans a song, phase by phase, each phase a member that fills in its
// part of the plan from what the ones before it found.
class Planner {
 public:
  Planner(const YexImage& image, const PlayOptions& options)
      : image_(image), options_(options), tempo_changes_(HasTempoChange(image)) {
    // A song whose tempo never changes is followed only as far as its own
    // ticks fill max_seconds.
    max_tick_ = MaxTicks(options);
    if (!tempo_changes_) {
      max_tick_ = std::min<std::int64_t>(
          max_tick_, static_cast<std::int64_t>(std::ceil(
                         options.max_seconds / TickSeconds(image.timer_b, options.clock_hz))) +
                         1);
    }
    std::int64_t records = 0;
    trees_.reserve(kPartCount);
    for (const YexPart& part : image.parts) {
      trees_.emplace_back(part);
      records += static_cast<std::int64_t>(trees_.back().records().size());
    }
    walk_steps_ = kLeastWalkSteps + kWalkStepsPerRecord * records;
    plan_.first_timer_b = image.timer_b;
  }

  SongPlan Plan() {
    ShapeParts();
    last_notes_ = LastNotes(image_, plan_.parts, max_tick_, &trees_);
    FindEnd();
    ListTempo();
    TimeParts();
    CutAtMostTime();
    Fade();
    return std::move(plan_);
  }

  // The first phase alone.
  std::array<PartShape, kPartCount> Shapes() {
    ShapeParts();
    return plan_.parts;
  }

 private:
  // Each part's first time through: where it stops, or where it loops, what
  // it says of its loops, and its tempo changes.
  void ShapeParts() {
    for (int part = 0; part < kPartCount; ++part) {
      const FirstTime first =
          WalkFirstTime(trees_[part], {max_tick_, options_.max_records}, SongPlan::kMaxTempoListed);
      for (const auto& [offset, message] : first.warnings) {
        AddWarning(&plan_.warnings, part, offset, message);
      }
      PartShape& shape = plan_.parts[part];
      shape.plays = first.plays;
      shape.cut = first.cut;
      shape.loops = first.looped;
      shape.loop_start = first.loop_start;
      shape.loop_ticks = first.loop_ticks;
      shape.end_tick = first.looped ? first.loop_start + first.loop_ticks : first.tick;
      for (const FirstTime::Tempo& t : first.tempo) tempo_.push_back({t.tick, t.timer_b, part});
      plan_.tempo_not_listed += static_cast<int>(first.tempo_count - first.tempo.size());
    }
  }

  // The song ends with its longest part, each looping part having played
  // its loop `loops` times.
  void FindEnd() {
    for (const PartShape& shape : plan_.parts) {
      plan_.loops = plan_.loops || shape.loops;
      std::int64_t end = shape.end_tick;
      if (shape.loops) {
        const std::int64_t loops = std::max(options_.loops, 1);
        end = shape.loop_start + std::min<std::int64_t>(loops * shape.loop_ticks, max_tick_);
      }
      plan_.end_tick = std::max(plan_.end_tick, std::min(end, max_tick_));
    }
  }

  // The tempo changes in song order, by tick, then part; the first of them.
  void ListTempo() {
    std::stable_sort(tempo_.begin(), tempo_.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    if (tempo_.size() > static_cast<std::size_t>(SongPlan::kMaxTempoListed)) {
      plan_.tempo_not_listed += static_cast<int>(tempo_.size()) - SongPlan::kMaxTempoListed;
      tempo_.resize(SongPlan::kMaxTempoListed);
    }
    plan_.tempo = std::move(tempo_);
  }

  // The time of each part's end and loop, and of the song's end.
  void TimeParts() {
    std::vector<std::int64_t> asked = {plan_.end_tick};
    for (int part = 0; part < kPartCount; ++part) {
      asked.push_back(plan_.parts[part].end_tick);
      asked.push_back(plan_.parts[part].loop_start);
      asked.push_back(last_notes_[part].tick);
    }
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    const std::vector<double> seconds = SecondsAt(asked);
    auto seconds_at = [&](std::int64_t tick) {
      return seconds[std::lower_bound(asked.begin(), asked.end(), tick) - asked.begin()];
    };
    for (int part = 0; part < kPartCount; ++part) {
      const PartShape& shape = plan_.parts[part];
      plan_.part_seconds[part] = seconds_at(shape.end_tick);
      if (shape.loops)
        plan_.loop_seconds[part] = plan_.part_seconds[part] - seconds_at(shape.loop_start);
    }
    plan_.end_seconds = seconds_at(plan_.end_tick);
    plan_.total_seconds = plan_.end_seconds + (plan_.loops ? FadeSeconds() : 0.0);
    if (!plan_.loops) plan_.tail_seconds = TailSeconds(plan_, last_notes_, seconds_at);
  }

  // A song that would last longer than it may is cut there, and fades out;
  // nothing of it, MIDI included, goes on past the cut. A part cut at the
  // walks' last tick always lasts past max_seconds: no tick is shorter than
  // the one that tick was reckoned with.
  void CutAtMostTime() {
    if (plan_.total_seconds <= options_.max_seconds) {
      // The tail, within what the song may last.
      plan_.tail_seconds = std::min(plan_.tail_seconds, options_.max_seconds - plan_.total_seconds);
      plan_.total_seconds += plan_.tail_seconds;
    } else {
      plan_.tail_seconds = 0;
      plan_.cut = true;
      plan_.total_seconds = std::min(plan_.total_seconds, options_.max_seconds);
      plan_.warnings.push_back({-1, -1,
                                "the song lasts longer than the " +
                                    std::to_string(static_cast<long long>(options_.max_seconds)) +
                                    " seconds it may: it is cut there, and fades out"});
    }
    if (!plan_.cut) return;
    const std::int64_t cut_tick = TickAt(plan_.total_seconds);
    if (cut_tick < plan_.end_tick) {
      plan_.end_tick = cut_tick;
      plan_.end_seconds = std::min(plan_.end_seconds, plan_.total_seconds);
    }
  }

  void Fade() {
    if (plan_.loops || plan_.cut) {
      plan_.fade_seconds = std::min(FadeSeconds(), plan_.total_seconds);
      plan_.fade_start = plan_.total_seconds - plan_.fade_seconds;
    } else {
      plan_.fade_start = plan_.total_seconds;
    }
  }

  double FadeSeconds() const { return std::max(options_.fade_seconds, 0.0); }

  // The song's clock. While every 't' keeps the header's value, a tick is a
  // tick; else the time of a tick follows from the changes met before it.
  std::vector<double> SecondsAt(const std::vector<std::int64_t>& ticks) const {
    std::vector<double> seconds(ticks.size());
    if (!tempo_changes_) {
      const double tick_seconds = TickSeconds(image_.timer_b, options_.clock_hz);
      for (std::size_t i = 0; i < ticks.size(); ++i) {
        seconds[i] = static_cast<double>(ticks[i]) * tick_seconds;
      }
      return seconds;
    }
    if (WalkIsShort(ticks.back())) {
      WalkedSecondsAt(ticks, &seconds);
      return seconds;
    }
    SongCounts counts(Trees(), image_.timer_b, SongBounds());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      seconds[i] = CountsSeconds(counts.CountsAt(ticks[i]), options_.clock_hz);
    }
    return seconds;
  }

  // The last tick that begins by `seconds`.
  std::int64_t TickAt(double seconds) const {
    if (!tempo_changes_) {
      return static_cast<std::int64_t>(
          std::floor(seconds / TickSeconds(image_.timer_b, options_.clock_hz)));
    }
    SongCounts counts(Trees(), image_.timer_b, SongBounds());
    const std::int64_t tick = counts.TickAtCounts(CountsWithin(seconds, options_.clock_hz));
    return WalkIsShort(tick + 1) ? WalkedTickAt(seconds) : tick;
  }

  // Whether a SongWalk would come to `tick` within its steps.
  bool WalkIsShort(std::int64_t tick) const {
    std::int64_t records = 0;
    for (const LoopTree& tree : trees_) records += RecordsBefore(tree, SongBounds(), tick);
    return records <= walk_steps_;
  }

  // The same by a SongWalk.
  void WalkedSecondsAt(const std::vector<std::int64_t>& ticks, std::vector<double>* seconds) const {
    SongWalk walk(image_, options_);
    std::size_t answered = 0;
    while (answered < ticks.size()) {
      const std::int64_t next = walk.PeekTick();
      while (answered < ticks.size() && ticks[answered] <= next) {
        (*seconds)[answered] = walk.SecondsAt(ticks[answered]);
        ++answered;
      }
      SongEvent e;
      if (!walk.Next(&e)) break;
    }
    for (; answered < ticks.size(); ++answered)
      (*seconds)[answered] = walk.SecondsAt(ticks[answered]);
  }

  std::int64_t WalkedTickAt(double seconds) const {
    SongWalk walk(image_, options_);
    SongEvent e;
    while (walk.PeekTick() != std::numeric_limits<std::int64_t>::max() &&
           walk.SecondsAt(walk.PeekTick()) <= seconds && walk.Next(&e)) {
    }
    return walk.TickAt(seconds);
  }

  std::vector<const LoopTree*> Trees() const {
    std::vector<const LoopTree*> trees;
    for (const LoopTree& tree : trees_) trees.push_back(&tree);
    return trees;
  }
  // SongWalk's: every part walked to the last tick of the fastest tempo.
  WalkBounds SongBounds() const { return {MaxTicks(options_), options_.max_records}; }

  const YexImage& image_;
  const PlayOptions& options_;
  const bool tempo_changes_;
  std::int64_t max_tick_;  // of the parts' first times through
  std::vector<LoopTree> trees_;
  std::int64_t walk_steps_;
  std::vector<TempoChange> tempo_;
  std::array<LastNote, kPartCount> last_notes_;
  SongPlan plan_;
};

}  // namespace

SongPlan PlanSong(const YexImage& image, const PlayOptions& options) {
  return Planner(image, options).Plan();
}

std::array<PartShape, kPartCount> ShapeParts(const YexImage& image, const PlayOptions& options) {
  return Planner(image, options).Shapes();
}

int ReferencePart(const std::array<PartShape, kPartCount>& parts) {
  for (int part = 0; part < kPartCount; ++part) {
    if (parts[part].plays) return part;
  }
  return -1;
}

std::int64_t LengthAgainstReference(const std::array<PartShape, kPartCount>& parts, int part) {
  const int ref = ReferencePart(parts);
  const PartShape& shape = parts[part];
  if (ref < 0 || part == ref || !shape.plays || shape.cut || parts[ref].cut) return 0;
  return shape.end_tick - parts[ref].end_tick;
}

}  // namespace mml2yex::play
