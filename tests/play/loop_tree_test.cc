// The arithmetic of the playback model against the walks it stands in for,
// on files of random records: loops nested and endless, loops of no time,
// ']' without '[' and '[' never closed, song loops, tempo changes in loops
// and in several parts, under tight bounds of ticks and records.
#include "play/loop_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "output/event_codes.h"
#include "play/timeline.h"
#include "test_support.h"
#include "walked_plan.h"

namespace mml2yex::play {
namespace {

// Every draw comes from the one generator, so a call's result depends on how many draws went
// before it. A draw added or removed anywhere changes each song that follows under the same seed.
class RandomSong {
 public:
  explicit RandomSong(std::uint32_t seed) : rng_(seed) {}

  // A part of a few items, loops up to `depth` deep.
  test::Records Part(int depth) {
    // The result can be empty, since some of the cases in Body add no record.
    test::Records out;
    Body(depth, &out);
    return out;
  }

  // Parts that change the tempo, each its own way or some alike; the rest
  // play without.
  std::vector<test::Records> Parts() {
    std::vector<test::Records> parts;
    const int count = 1 + Below(kPartCount);
    for (int p = 0; p < count; ++p) {
      // One part in four after the first copies an earlier one, so that several parts change the
      // tempo at the same ticks. The test of p comes first because Below(0) would divide by zero.
      if (p > 0 && Below(4) == 0) {
        parts.push_back(parts[static_cast<std::size_t>(Below(p))]);
      } else {
        parts.push_back(Part(1 + Below(5)));
      }
    }
    return parts;
  }

  // Parts that change the tempo against each other in loops, some of them
  // endless or after an 'L', tick after tick.
  std::vector<test::Records> FightingParts() {
    std::vector<test::Records> parts(static_cast<std::size_t>(1 + Below(kPartCount)));
    // Two to four runs of records, each appended to a part picked at random. A part picked twice
    // holds both, one after the other.
    const int fighting = 2 + Below(3);
    for (int f = 0; f < fighting; ++f) {
      test::Records& part = parts[static_cast<std::size_t>(Below(static_cast<int>(parts.size())))];
      if (Below(3) == 0) part.push_back({kCodeRest, Below(50)});
      if (Below(3) == 0) part.push_back({kCodeL, 0});
      const int depth = 1 + Below(3);
      for (int d = 0; d < depth; ++d) part.push_back({kCodeLoopStart, 0});
      const int items = 1 + Below(3);
      for (int i = 0; i < items; ++i) {
        part.push_back({kCodeTimerB, Pick({100, 200, 230, 254, 255})});
        // With 0 ticks the next tempo change falls on the same tick, and a loop of nothing but
        // zeros takes no time at all.
        part.push_back({Below(2) ? kCodeRest : kCodeFirstNote + 40, Pick({0, 1, 1, 2, 3, 5})});
      }
      // As many ends as starts, so the loops close. Three deep at 255 passes each, the items come
      // round 255 x 255 x 255 = 16,581,375 times, far too many to be worth walking in full.
      for (int d = 0; d < depth; ++d) part.push_back({kCodeLoopEnd, Pick({0, 2, 7, 60, 255})});
    }
    // A part that waits, then changes the tempo once or twice.
    if (Below(2) == 0) {
      test::Records& part = parts[static_cast<std::size_t>(Below(static_cast<int>(parts.size())))];
      for (int i = 0; i < 2; ++i) {
        // Each round inserts at the front, so the second wait stands before the first, and both
        // before what the part already holds. One wait lasts up to 255 x 255 = 65,025 ticks; a
        // count of 0 makes it endless.
        part.insert(part.begin(), {{kCodeLoopStart, 0},
                                   {kCodeRest, 255},
                                   {kCodeLoopEnd, Below(256)},
                                   {kCodeTimerB, Pick({150, 254})}});
      }
    }
    return parts;
  }

  // The bounds go from tight to roomy so that the cut falls in different places: 7 records end a
  // song almost at once, while 20000 let nested loops turn for a while. A fade of 0 comes up one
  // time in four.
  PlayOptions Options() {
    PlayOptions options;
    const double clocks[] = {kDefaultClockHz, 1e5, 7.5e5, 2.2e7, 1e8};
    options.clock_hz = clocks[Below(5)];
    options.loops = 1 + Below(3);
    options.fade_seconds = Below(4) * 0.7;
    const double seconds[] = {0.3, 1.7, 4.1, 23.9};
    options.max_seconds = seconds[Below(4)];
    const std::int64_t records[] = {7, 60, 900, 20000};
    options.max_records = records[Below(4)];
    return options;
  }

  // From 0 to n - 1. n must be above 0, as the modulo has no result otherwise.
  int Below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

 private:
  // Each entry has the same chance, so a value written twice comes up twice as often: in {0, 1, 1,
  // 2, 3, 5} a 1 is drawn two times in six.
  int Pick(std::initializer_list<int> values) {
    return values.begin()[Below(static_cast<int>(values.size()))];
  }

  // Appends one to six draws of the switch to `out`. Loops recurse with one level less and add
  // nothing at depth 0, which ends the recursion. The number of cases sharing a branch is its
  // weight: notes take 3 of 14.
  void Body(int depth, test::Records* out) {
    const int items = 1 + Below(6);
    for (int i = 0; i < items; ++i) {
      const int ticks = Pick({0, 1, 1, 2, 3, 7, 24, 96, 255});
      switch (Below(14)) {
        case 0:
        case 1:
        case 2: out->push_back({kCodeFirstNote + Below(97), ticks}); break;
        case 3: out->push_back({kCodeRest, ticks}); break;
        case 4: out->push_back({kCodeTie, ticks}); break;
        case 5:
        // 200 stands twice: it is also the header's Timer B in two of the tests, so changes to the
        // tempo already in force are met often.
        case 6: out->push_back({kCodeTimerB, Pick({0, 100, 200, 200, 254, 255})}); break;
        case 7:
          out->push_back({Pick({kCodeVolume, kCodePan, kCodeTimbre, kCodeHash}), Below(256)});
          break;
        case 8:
        case 9:
        case 10:
          if (depth > 0) {
            out->push_back({kCodeLoopStart, 0});
            Body(depth - 1, out);
            // The body between the two records may have come out empty or without ticks, which
            // gives the loops of no time.
            out->push_back({kCodeLoopEnd, Pick({0, 0, 1, 2, 3, 5, 255, Below(256)})});
          }
          break;
        case 11: out->push_back({kCodeL, 0}); break;
        case 12:
          // A loop end that no start here belongs to. It may still close a loop opened further
          // out, cutting its body short.
          if (Below(3) == 0) out->push_back({kCodeLoopEnd, Pick({0, 2, 3})});
          break;
        case 13:
          if (Below(3) == 0) out->push_back({kCodeLoopStart, 0});
          break;
      }
    }
  }

  std::mt19937 rng_;
};

std::string Describe(const test::Bytes& yex) {
  std::string out;
  for (int part = 0; part < kPartCount; ++part) {
    const test::Records records = test::PartRecords(yex, part);
    if (records.size() <= 1) continue;
    out += std::string(1, PartLetter(part)) + ":";
    for (const auto& [code, param] : records) {
      char text[16];
      std::snprintf(text, sizeof text, " %02X%02X", code, param);
      out += text;
    }
    out += "\n";
  }
  return out;
}

// Times agree to the last bits of a double: the plan sums Timer B counts
// exactly where the walk would take long, and the walk adds up every event.
void ExpectSameTime(double arithmetic, double walked, const std::string& what) {
  // The tolerance is relative above one second and absolute below it: 2e-8 s for a time of 20 s,
  // 1e-9 s for one of 0.3 s.
  EXPECT_NEAR(arithmetic, walked, 1e-9 * std::max(1.0, std::fabs(walked))) << what;
}

TEST(LoopTree, PlansAsTheWalksDo) {
  RandomSong random(18);
  for (int n = 0; n < 600; ++n) {
    // A quarter of the songs start at 255, where ticks are shortest and the bound on seconds
    // leaves room for the most of them.
    const test::Bytes yex =
        test::MakeYex("T", random.Below(4) == 0 ? 255 : 200 + random.Below(56), random.Parts());
    const YexImage image = test::ImageOf(yex);
    const PlayOptions options = random.Options();
    const SongPlan plan = PlanSong(image, options);
    const SongPlan walked = test::WalkedPlan(image, options);
    const std::string what = Describe(yex) + "max_seconds " + std::to_string(options.max_seconds) +
                             ", max_records " + std::to_string(options.max_records) + ", clock " +
                             std::to_string(options.clock_hz);
    for (int part = 0; part < kPartCount; ++part) {
      const PartShape& a = plan.parts[part];
      const PartShape& b = walked.parts[part];
      EXPECT_EQ(a.plays, b.plays) << what;
      EXPECT_EQ(a.loops, b.loops) << what;
      EXPECT_EQ(a.end_tick, b.end_tick) << what;
      EXPECT_EQ(a.loop_start, b.loop_start) << what;
      EXPECT_EQ(a.loop_ticks, b.loop_ticks) << what;
      EXPECT_EQ(a.cut, b.cut) << what;
      ExpectSameTime(plan.part_seconds[part], walked.part_seconds[part], what);
      ExpectSameTime(plan.loop_seconds[part], walked.loop_seconds[part], what);
    }
    EXPECT_EQ(plan.loops, walked.loops) << what;
    EXPECT_EQ(plan.end_tick, walked.end_tick) << what;
    EXPECT_EQ(plan.cut, walked.cut) << what;
    EXPECT_EQ(plan.first_timer_b, walked.first_timer_b) << what;
    ExpectSameTime(plan.end_seconds, walked.end_seconds, what);
    ExpectSameTime(plan.total_seconds, walked.total_seconds, what);
    ExpectSameTime(plan.fade_start, walked.fade_start, what);
    ExpectSameTime(plan.fade_seconds, walked.fade_seconds, what);
    // The sizes must agree before the loop, which indexes both lists by the plan's length.
    ASSERT_EQ(plan.tempo.size(), walked.tempo.size()) << what;
    for (std::size_t i = 0; i < plan.tempo.size(); ++i) {
      EXPECT_EQ(plan.tempo[i].tick, walked.tempo[i].tick) << what;
      EXPECT_EQ(plan.tempo[i].timer_b, walked.tempo[i].timer_b) << what;
      EXPECT_EQ(plan.tempo[i].part, walked.tempo[i].part) << what;
    }
    EXPECT_EQ(plan.tempo_not_listed, walked.tempo_not_listed) << what;
    ASSERT_EQ(plan.warnings.size(), walked.warnings.size()) << what;
    for (std::size_t i = 0; i < plan.warnings.size(); ++i) {
      EXPECT_EQ(plan.warnings[i].part, walked.warnings[i].part) << what;
      EXPECT_EQ(plan.warnings[i].offset, walked.warnings[i].offset) << what;
      EXPECT_EQ(plan.warnings[i].message, walked.warnings[i].message) << what;
    }
    // The EXPECTs let the test go on, so it stops here after the first song that differs.
    if (HasFailure()) break;
  }
}

// The counts of a song as a SongWalk meets its events, added up exactly.
class WalkedCounts {
 public:
  WalkedCounts(const YexImage& image, const PlayOptions& options)
      : walk_(image, options), timer_b_(image.timer_b) {}

  // Asks must not go back: the walk only moves forward. Events on `tick` itself can wait, since no
  // time passes between them and the tick.
  std::int64_t CountsAt(std::int64_t tick) {
    while (walk_.PeekTick() < tick) Meet();
    return counts_ + (tick - tick_) * CountsPerTick(timer_b_);
  }
  std::int64_t TickAtCounts(std::int64_t counts) {
    // An event that falls exactly on `counts` is met, so that its tempo holds from there. The
    // first condition ends the loop when the walk has no more events, and keeps the product from
    // overflowing.
    while (walk_.PeekTick() != std::numeric_limits<std::int64_t>::max() &&
           counts_ + (walk_.PeekTick() - tick_) * CountsPerTick(timer_b_) <= counts) {
      Meet();
    }
    // Rounds down to the tick under way: at 100 counts a tick, from tick 5 at 500 counts, 730
    // gives 5 + 230 / 100 = 7.
    return tick_ + (counts - counts_) / CountsPerTick(timer_b_);
  }

 private:
  void Meet() {
    SongEvent e;
    walk_.Next(&e);
    // The time up to the event passed at the old tempo, so it is added before timer_b_ changes.
    counts_ += (e.event.tick - tick_) * CountsPerTick(timer_b_);
    tick_ = e.event.tick;
    if (e.event.kind == EventKind::kTempo) timer_b_ = e.event.value;
  }

  SongWalk walk_;
  // tick_ and counts_ are the place of the last event met, and timer_b_ the tempo from there on.
  std::int64_t tick_ = 0;
  std::int64_t counts_ = 0;
  int timer_b_;
};

TEST(LoopTree, SongCountsAreThoseOfTheSongWalk) {
  RandomSong random(1800);
  for (int n = 0; n < 600; ++n) {
    const bool fight = n % 2 == 1;
    const test::Bytes yex =
        test::MakeYex("T", 200, fight ? random.FightingParts() : random.Parts());
    const YexImage image = test::ImageOf(yex);
    PlayOptions options = random.Options();
    // The fighting loops need many more records than Options allows; with its bound they would be
    // cut before the later ticks asked for.
    if (fight) options.max_records = 10'000'000;
    // Taken from the same options the walk gets, so that both sides stop at the same place.
    const WalkBounds bounds{MaxTicks(options), options.max_records};
    std::vector<LoopTree> trees;
    for (const YexPart& part : image.parts) trees.emplace_back(part);
    // A loop of its own, after `trees` is full: growing the vector would move the trees and leave
    // these pointers dangling.
    std::vector<const LoopTree*> parts;
    for (const LoopTree& tree : trees) parts.push_back(&tree);

    // Ticks asked in order, some of them on the tempo changes themselves.
    const int step = fight ? 20000 : 700;
    std::vector<std::int64_t> ticks = {0};
    // A step is 0 at least one time in three, so the same tick is also asked for twice running.
    for (int i = 0; i < 12; ++i)
      ticks.push_back(ticks.back() + random.Below(3) * random.Below(step));
    SongCounts counts(parts, image.timer_b, bounds);
    WalkedCounts walked(image, options);
    for (std::int64_t tick : ticks) {
      ASSERT_EQ(counts.CountsAt(tick), walked.CountsAt(tick)) << Describe(yex) << "tick " << tick;
    }
    // A new pair, because the walk behind `walked` has already gone past the early counts.
    SongCounts to_counts(parts, image.timer_b, bounds);
    WalkedCounts walked_to_counts(image, options);
    std::int64_t at = 0;
    for (int i = 0; i < 12; ++i) {
      at += random.Below(3) * random.Below(fight ? 1'000'000 : 40000);
      ASSERT_EQ(to_counts.TickAtCounts(at), walked_to_counts.TickAtCounts(at))
          << Describe(yex) << "counts " << at;
    }
  }
}

// The tempo track of a MIDI file: at each tick the last 't' met, where it
// changes the tempo, before `end`.
using TempoTrack = std::vector<std::pair<std::int64_t, int>>;

// Reduces what `next` reports to its net changes, so two sources may differ in the repeats they
// report and still compare equal. From a header of 200, the changes 100 and 200 at tick 24 and 150
// at tick 48 leave only (48, 150).
template <typename Next>
TempoTrack TrackOf(int header, Next next) {
  TempoTrack track;
  int written = header;
  int wanted = header;
  std::int64_t wanted_tick = 0;
  auto flush = [&] {
    if (wanted != written) track.emplace_back(wanted_tick, wanted);
    written = wanted;
  };
  std::int64_t tick;
  int value;
  while (next(wanted, &tick, &value)) {
    // Written only once the tick moves on, so the last value on a tick replaces the others.
    if (tick != wanted_tick) flush();
    wanted = value;
    wanted_tick = tick;
  }
  // The last change has no later one to write it out.
  flush();
  return track;
}

TEST(LoopTree, TheSongsTempoChangesAreThoseOfTheSongWalk) {
  RandomSong random(180);
  for (int n = 0; n < 400; ++n) {
    const test::Bytes yex = test::MakeYex("T", 200, random.Parts());
    const YexImage image = test::ImageOf(yex);
    const PlayOptions options = random.Options();
    // Half the songs run to kFar, the rest to an end from 0 to 4999, often in the middle of a
    // loop. At 0 the walk gives no change.
    const std::int64_t end = random.Below(2) ? kFar : random.Below(5000);
    std::vector<LoopTree> trees;
    for (const YexPart& part : image.parts) trees.emplace_back(part);
    std::vector<const LoopTree*> parts;
    for (const LoopTree& tree : trees) parts.push_back(&tree);

    SongTempo tempo(parts, {MaxTicks(options), options.max_records});
    const TempoTrack arithmetic =
        TrackOf(image.timer_b, [&](int timer_b, std::int64_t* tick, int* value) {
          return tempo.NextChange(end, timer_b, tick, value);
        });
    SongWalk walk(image, options);
    const TempoTrack walked = TrackOf(image.timer_b, [&](int, std::int64_t* tick, int* value) {
      SongEvent e;
      // The tick is peeked at before the event is taken, so nothing at or after `end` is reported.
      while (walk.PeekTick() < end && walk.Next(&e)) {
        if (e.event.kind != EventKind::kTempo) continue;
        *tick = e.event.tick;
        *value = e.event.value;
        return true;
      }
      return false;
    });
    ASSERT_EQ(arithmetic, walked) << Describe(yex);
  }
}

}  // namespace
}  // namespace mml2yex::play
