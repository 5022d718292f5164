#include "play/timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "output/event_codes.h"

namespace mml2yex::play {
namespace {

// A part that has said this much has said all that helps.
constexpr std::size_t kMaxWarningsPerPart = 32;

std::string LoopEndText(int count) { return "']" + std::to_string(count) + "'"; }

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
      end_(static_cast<int>(records_.size())),
      part_(part_index),
      warnings_(warnings),
      max_steps_(max_steps) {
  for (int i = 0; i < end_; ++i) {
    if (records_[i].code == kCodeEndOfPart) {
      end_ = i;
      break;
    }
  }
  // Loops are matched as written. A ']' without its '[' repeats from the
  // start of the part, as if a '[' stood there: the walk begins on one such
  // '[' for each of them.
  std::vector<int> open;
  int unmatched = 0;
  for (int i = 0; i < end_; ++i) {
    const YexRecord& r = records_[i];
    if (r.code == kCodeLoopStart) {
      open.push_back(r.offset);
    } else if (r.code == kCodeLoopEnd) {
      if (!open.empty()) {
        open.pop_back();
        continue;
      }
      ++unmatched;
      Warn(r.offset, LoopEndText(r.param) + " has no '[': it repeats from the start of the part");
    }
  }
  for (int offset : open) Warn(offset, "the '[' is never closed: its body plays once");
  pos_ = -unmatched;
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
  if (!warnings_) return;
  std::size_t mine = 0;
  for (const PlayWarning& w : *warnings_) {
    if (w.part != part_) continue;
    if (w.offset == offset && w.message == message) return;
    ++mine;
  }
  if (mine < kMaxWarningsPerPart) warnings_->push_back({part_, offset, std::string(message)});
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
      Warn(-1, "plays more than " + std::to_string(max_steps_) + " records; it stops at tick " +
                   std::to_string(tick_));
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
      Warn(r.offset, "the endless loop ']0' holds no time: it is played once");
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
      Warn(-1, "the song loop after 'L' holds no time: the part stops at its end");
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
    walkers_.emplace_back(image.parts[part], part, max_tick);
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

SongPlan PlanSong(const YexImage& image, const PlayOptions& options) {
  SongPlan plan;
  plan.first_timer_b = image.timer_b;
  // A song whose tempo never changes is walked only as far as its own ticks
  // fill max_seconds.
  const bool tempo_changes = HasTempoChange(image);
  std::int64_t max_tick = MaxTicks(options);
  if (!tempo_changes) {
    max_tick = std::min<std::int64_t>(
        max_tick, static_cast<std::int64_t>(std::ceil(
                      options.max_seconds / TickSeconds(image.timer_b, options.clock_hz))) +
                      1);
  }

  // Each part on its own: where it stops, or where it loops, and the tempo
  // changes of its first time through.
  std::vector<TempoChange> tempo;
  for (int part = 0; part < kPartCount; ++part) {
    PartShape& shape = plan.parts[part];
    PartWalker walker(image.parts[part], part, max_tick, &plan.warnings);
    PartEvent e;
    int listed = 0;
    while (!walker.looped() && walker.Next(&e)) {
      if (e.kind == EventKind::kNoteOn) shape.plays = true;
      if (e.kind != EventKind::kTempo) continue;
      if (listed < SongPlan::kMaxTempoListed) {
        tempo.push_back({e.tick, e.value, part});
        ++listed;
      } else {
        ++plan.tempo_not_listed;
      }
    }
    shape.cut = walker.cut();
    if (walker.looped()) {
      shape.loops = true;
      shape.loop_start = walker.loop_start();
      shape.loop_ticks = walker.loop_ticks();
      shape.end_tick = shape.loop_start + shape.loop_ticks;
    } else {
      shape.end_tick = walker.tick();
    }
  }

  std::int64_t once_through = 0;
  for (const PartShape& shape : plan.parts) {
    plan.loops = plan.loops || shape.loops;
    once_through = std::max(once_through, shape.end_tick);
  }
  for (const PartShape& shape : plan.parts) {
    std::int64_t end = shape.end_tick;
    if (shape.loops) {
      const std::int64_t loops = std::max(options.loops, 1);
      end = shape.loop_start + std::min<std::int64_t>(loops * shape.loop_ticks, max_tick);
    }
    plan.end_tick = std::max(plan.end_tick, std::min(end, max_tick));
  }

  // In song order: by tick, then part.
  std::stable_sort(tempo.begin(), tempo.end(),
                   [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
  if (tempo.size() > static_cast<std::size_t>(SongPlan::kMaxTempoListed)) {
    plan.tempo_not_listed += static_cast<int>(tempo.size()) - SongPlan::kMaxTempoListed;
    tempo.resize(SongPlan::kMaxTempoListed);
  }
  plan.tempo = std::move(tempo);

  // The song's clock: the time of every tick asked for. While every 't'
  // keeps the header's value, a tick is a tick; else the song is walked
  // with the changes as it meets them.
  std::vector<std::int64_t> asked = {plan.end_tick};
  for (const PartShape& shape : plan.parts) {
    asked.push_back(shape.end_tick);
    asked.push_back(shape.loop_start);
  }
  std::sort(asked.begin(), asked.end());
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  std::vector<double> seconds(asked.size());
  if (!tempo_changes) {
    const double tick_seconds = TickSeconds(image.timer_b, options.clock_hz);
    for (std::size_t i = 0; i < asked.size(); ++i) {
      seconds[i] = static_cast<double>(asked[i]) * tick_seconds;
    }
  } else {
    SongWalk walk(image, options);
    std::size_t answered = 0;
    while (answered < asked.size()) {
      const std::int64_t next = walk.PeekTick();
      while (answered < asked.size() && asked[answered] <= next) {
        seconds[answered] = walk.SecondsAt(asked[answered]);
        ++answered;
      }
      SongEvent e;
      if (!walk.Next(&e)) break;
    }
    for (; answered < asked.size(); ++answered) seconds[answered] = walk.SecondsAt(asked[answered]);
  }
  auto seconds_at = [&](std::int64_t tick) {
    return seconds[std::lower_bound(asked.begin(), asked.end(), tick) - asked.begin()];
  };
  for (int part = 0; part < kPartCount; ++part) {
    const PartShape& shape = plan.parts[part];
    plan.part_seconds[part] = seconds_at(shape.end_tick);
    if (shape.loops)
      plan.loop_seconds[part] = plan.part_seconds[part] - seconds_at(shape.loop_start);
  }

  plan.end_seconds = seconds_at(plan.end_tick);
  const double fade = std::max(options.fade_seconds, 0.0);
  plan.total_seconds = plan.end_seconds + (plan.loops ? fade : 0.0);
  // A part cut at the walks' last tick always lasts past max_seconds: no
  // tick is shorter than the one that tick was reckoned with.
  if (plan.total_seconds > options.max_seconds) {
    plan.cut = true;
    plan.total_seconds = std::min(plan.total_seconds, options.max_seconds);
    plan.warnings.push_back({-1, -1,
                             "the song lasts longer than the " +
                                 std::to_string(static_cast<long long>(options.max_seconds)) +
                                 " seconds it may: it is cut there, and fades out"});
  }
  if (plan.cut) {
    // Nothing of the song, MIDI included, goes on past the cut.
    std::int64_t cut_tick;
    if (!tempo_changes) {
      cut_tick = static_cast<std::int64_t>(
          std::floor(plan.total_seconds / TickSeconds(image.timer_b, options.clock_hz)));
    } else {
      SongWalk walk(image, options);
      SongEvent e;
      while (walk.PeekTick() != std::numeric_limits<std::int64_t>::max() &&
             walk.SecondsAt(walk.PeekTick()) <= plan.total_seconds && walk.Next(&e)) {
      }
      cut_tick = walk.TickAt(plan.total_seconds);
    }
    if (cut_tick < plan.end_tick) {
      plan.end_tick = cut_tick;
      plan.end_seconds = std::min(plan.end_seconds, plan.total_seconds);
    }
  }
  if (plan.loops || plan.cut) {
    plan.fade_seconds = std::min(fade, plan.total_seconds);
    plan.fade_start = plan.total_seconds - plan.fade_seconds;
  } else {
    plan.fade_start = plan.total_seconds;
  }
  return plan;
}

}  // namespace mml2yex::play
