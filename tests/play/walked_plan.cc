#include "walked_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "output/event_codes.h"

namespace mml2yex::test {

using play::EventKind;
using play::MaxTicks;
using play::PartEvent;
using play::PartShape;
using play::PartWalker;
using play::PlayOptions;
using play::SongEvent;
using play::SongPlan;
using play::SongWalk;
using play::TempoChange;

namespace {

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

SongPlan WalkedPlan(const YexImage& image, const PlayOptions& options) {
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
    PartWalker walker(image.parts[part], part, max_tick, &plan.warnings, options.max_records);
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
  // The last notes, which ring on after a song that stops by itself, as
  // the plan finds them.
  const auto last_notes = play::LastNotes(image, plan.parts, max_tick);
  std::vector<std::int64_t> asked = {plan.end_tick};
  for (int part = 0; part < kPartCount; ++part) {
    asked.push_back(plan.parts[part].end_tick);
    asked.push_back(plan.parts[part].loop_start);
    asked.push_back(last_notes[part].tick);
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
  if (!plan.loops) plan.tail_seconds = play::TailSeconds(plan, last_notes, seconds_at);
  // A part cut at the walks' last tick always lasts past max_seconds: no
  // tick is shorter than the one that tick was reckoned with.
  if (plan.total_seconds <= options.max_seconds) {
    plan.tail_seconds = std::min(plan.tail_seconds, options.max_seconds - plan.total_seconds);
    plan.total_seconds += plan.tail_seconds;
  } else {
    plan.tail_seconds = 0;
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

}  // namespace mml2yex::test
