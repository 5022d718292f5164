// A part's records as a tree of its loops, each with the sums of one time
// round, so that where a part's walk goes, how long it lasts and which
// tempo changes it meets are worked out by arithmetic instead of record by
// record: the work is in proportion to the records, not to the song they
// make. The rules are those of PartWalker (timeline.h), which plays the
// records one by one for the render and is the reference for all of this.
//
// Terms:
// - the walk: the records in the order the part plays them, loops expanded.
// - a stretch: a run of the walk, summed (Stretch).
// - a round: one time through a loop's body and its ']'; the song loop's
//   round runs from the record after the first 'L' to the end of the part.
// - counts: Timer B counts, the song's clock. A tick at Timer B value NB
//   lasts 256 - NB counts, and a count 1152 cycles of the chip's clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "output/yex_image.h"

namespace mml2yex::play {

// Past everything a walk can reach: sums saturate here.
constexpr std::int64_t kFar = std::int64_t{1} << 62;

// Timer B counts a tick lasts at Timer B value `nb`.
constexpr int CountsPerTick(int nb) { return 256 - nb; }

// The sums of a stretch of a part's walk. Its 't' records are given
// relative to the stretch's start: the ticks of the first and the last, the
// value of the last, and the counts from the first to the last, each tick
// at the value of the 't' before it.
struct Stretch {
  std::int64_t records = 0;
  std::int64_t ticks = 0;
  std::int64_t tempo = 0;  // 't' records played
  std::int64_t first_tempo = 0;
  std::int64_t last_tempo = 0;
  std::int64_t tempo_counts = 0;
  int last_timer_b = 0;
  bool one_timer_b = true;  // every 't' sets last_timer_b
};

// `a`, then `b`.
Stretch Then(const Stretch& a, const Stretch& b);
// `s` `n` times over (n >= 1).
Stretch Repeat(const Stretch& s, std::int64_t n);

// How the loops of a part pair up as written (record indices). A ']'
// without its '[' repeats from the start of the part, as if a '[' stood
// there; a '[' never closed plays once, as any other record.
struct LoopPairs {
  std::vector<int> unmatched_ends;
  std::vector<int> unclosed_starts;
};
LoopPairs PairLoops(const std::vector<YexRecord>& records, int end);

// What a walk says of the loops it plays otherwise than written.
std::string UnmatchedEndWarning(int count);
std::string UnclosedStartWarning();
std::string EndlessWithoutTimeWarning();
std::string SongLoopWithoutTimeWarning();
std::string TooManyRecordsWarning(std::int64_t max_records, std::int64_t tick);

// The index of a part's first end-of-part record, or the size of its
// stream when it has none: the records before it are the ones it plays.
int PlayedEnd(const YexPart& part);

class LoopTree {
 public:
  explicit LoopTree(const YexPart& part);

  // One item of the walk: a record, a loop with its body, or the part.
  struct Node {
    enum class Kind : std::uint8_t { kRecord, kLoop, kPart };
    Kind kind = Kind::kRecord;
    int first = 0;  // the records it holds, by index, first to last
    int last = -1;
    int open = -1;   // a loop's '['; -1 for one that a ']' without '[' implies
    int close = -1;  // a loop's ']'
    int count = 1;   // a loop's count; 0 repeats for ever
    int kids_begin = 0;
    int kids_end = 0;
    bool body_ends = true;    // a loop's body comes to its ']'
    bool ends = true;         // the walk comes out of it
    std::int64_t rounds = 1;  // a loop's rounds, when it ends
    Stretch once;             // a record: itself; a loop: one round
    Stretch whole;            // everything it plays, when it ends
    // Where the walk first comes to it (kFar where it never does).
    std::int64_t start_records = 0;
    std::int64_t start_tick = 0;
    bool endless() const { return kind == Kind::kLoop && !ends && body_ends; }
  };
  static constexpr int kPart = 0;

  const std::vector<YexRecord>& records() const { return records_; }
  const Node& node(int id) const { return nodes_[static_cast<std::size_t>(id)]; }
  int kid(int k) const { return kids_[static_cast<std::size_t>(k)]; }
  const Node& part() const { return nodes_[kPart]; }
  bool has_tempo() const { return has_tempo_; }

  // The song loop, in a part that comes to its end: the first 'L', the
  // tick where the walk plays it, and the round from there when that takes
  // time. `l_frames` are the part and the loops the 'L' lies in, from the
  // part down, each with the kid the walk goes on at.
  bool has_l() const { return l_record_ >= 0; }
  int l_record() const { return l_record_; }
  std::int64_t l_tick() const { return l_tick_; }
  bool has_round() const { return has_round_; }
  const Stretch& round() const { return round_; }
  const std::vector<std::pair<int, int>>& l_frames() const { return l_frames_; }

  // The first note that sounds (1 tick or more), -1 for none; the ']0'
  // around no time, which play once, by record index.
  int first_sounding_note() const { return first_sounding_note_; }
  const std::vector<int>& endless_without_time() const { return endless_without_time_; }
  const LoopPairs& pairs() const { return pairs_; }

 private:
  void Build();
  void Sum(int id);
  void Starts();
  void FindRound();

  std::vector<YexRecord> records_;
  LoopPairs pairs_;
  std::vector<Node> nodes_;
  std::vector<int> kids_;
  bool has_tempo_ = false;
  int l_record_ = -1;
  std::int64_t l_tick_ = 0;
  std::vector<std::pair<int, int>> l_frames_;
  bool has_round_ = false;
  Stretch round_;
  int first_sounding_note_ = -1;
  std::vector<int> endless_without_time_;
};

// How far the walk of a part may go: it stops once its tick has passed
// `max_tick`, or once it has played `max_records` records.
struct WalkBounds {
  std::int64_t max_tick = 0;
  std::int64_t max_records = 0;
  bool Over(std::int64_t tick, std::int64_t records) const {
    return tick > max_tick || records >= max_records;
  }
};

// A part's first time through, as the plan takes it: to its end, to where
// it first goes back round, or to where its bounds cut it.
struct FirstTime {
  bool looped = false;
  std::int64_t loop_start = 0;
  std::int64_t loop_ticks = 0;
  std::int64_t tick = 0;  // where it stopped, or first went back
  bool cut = false;
  bool plays = false;  // a note sounded
  struct Tempo {
    std::int64_t tick;
    int timer_b;
  };
  std::vector<Tempo> tempo;  // its first `max_listed` 't' records
  std::int64_t tempo_count = 0;
  // What the walk said, in order, with the offset of the record concerned
  // (-1 for the part); the loops paired as written come first.
  std::vector<std::pair<int, std::string>> warnings;
};
FirstTime WalkFirstTime(const LoopTree& tree, const WalkBounds& bounds, int max_listed);

// The records a part's walk plays, going on round within `bounds`, before
// its tick passes `tick`.
std::int64_t RecordsBefore(const LoopTree& tree, const WalkBounds& bounds, std::int64_t tick);

class TempoStream;

// The Timer B counts of the song from its start, every part's walk going on
// round within `bounds`, as SongWalk meets the 't' records (by tick, then
// part A to J). Worked out a loop at a time where one part alone changes
// the tempo for a while, and 't' by 't' where several take turns.
class SongCounts {
 public:
  SongCounts(const std::vector<const LoopTree*>& parts, int header_timer_b,
             const WalkBounds& bounds);
  ~SongCounts();
  SongCounts(const SongCounts&) = delete;
  SongCounts& operator=(const SongCounts&) = delete;

  // The counts from the start to `tick`, the 't' records of `tick` not yet
  // met. Calls go forward: `tick` never below the one before.
  std::int64_t CountsAt(std::int64_t tick);
  // The last tick by which no more than `counts` have passed, every 't'
  // met whose tick that many reach. Calls go forward.
  std::int64_t TickAtCounts(std::int64_t counts);

  // The tempo as the song has met it: the last 't', where and its value.
  struct Clock {
    std::int64_t tick = 0;
    std::int64_t counts = 0;  // at that tick
    int timer_b = 0;
    std::int64_t CountsAt(std::int64_t t) const {
      return counts + (t - tick) * CountsPerTick(timer_b);
    }
  };

 private:
  void Advance(std::int64_t until, std::int64_t limit);
  bool SkipPeriods(std::int64_t until, std::int64_t limit);

  std::vector<std::unique_ptr<TempoStream>> streams_;
  Clock clock_;
  // Ticks met several parts at a time since the last try at periods, and
  // how many to meet before the next.
  int turns_ = 0;
  int next_try_ = kFirstTry;
  static constexpr int kFirstTry = 16;
};

// The 't' records of the song in the order SongWalk meets them, each
// part's walk going on round within `bounds`: its tempo track.
class SongTempo {
 public:
  SongTempo(const std::vector<const LoopTree*>& parts, const WalkBounds& bounds);
  ~SongTempo();
  SongTempo(const SongTempo&) = delete;
  SongTempo& operator=(const SongTempo&) = delete;

  // The next 't' before `until` that sets another value than `timer_b`,
  // those that set it again passed over (a loop at a time where one part
  // alone has them): they change nothing. False when there is none.
  bool NextChange(std::int64_t until, int timer_b, std::int64_t* tick, int* value);

 private:
  std::vector<std::unique_ptr<TempoStream>> streams_;
};

}  // namespace mml2yex::play
