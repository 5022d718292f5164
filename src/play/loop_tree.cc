#include "play/loop_tree.h"

#include <algorithm>
#include <numeric>

#include "output/event_codes.h"

namespace mml2yex::play {
namespace {

using Node = LoopTree::Node;

// Sums held at kFar: two that each reach it would pass what an int64 holds.
std::int64_t Add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return kFar;
  return std::min(sum, kFar);
}

std::int64_t Mul(std::int64_t a, std::int64_t n) {
  if (a == 0 || n == 0) return 0;
  return a > kFar / n ? kFar : std::min(a * n, kFar);
}

Stretch OneRecord() {
  Stretch s;
  s.records = 1;
  return s;
}

Stretch RecordStretch(const YexRecord& r) {
  Stretch s = OneRecord();
  if (HasLengthParam(r.code)) s.ticks = r.param;
  if (r.code == kCodeTimerB) {
    s.tempo = 1;
    s.last_timer_b = r.param;
  }
  return s;
}

// The counts from the last 't' of `a` to the first of what follows it,
// `gap` ticks on.
std::int64_t Gap(const Stretch& a, std::int64_t gap) {
  return Mul(gap, CountsPerTick(a.last_timer_b));
}

}  // namespace

Stretch Then(const Stretch& a, const Stretch& b) {
  Stretch s;
  s.records = Add(a.records, b.records);
  s.ticks = Add(a.ticks, b.ticks);
  s.tempo = Add(a.tempo, b.tempo);
  if (a.tempo > 0 && b.tempo > 0) {
    s.first_tempo = a.first_tempo;
    s.last_tempo = Add(a.ticks, b.last_tempo);
    s.tempo_counts = Add(Add(a.tempo_counts, b.tempo_counts),
                         Gap(a, Add(a.ticks - a.last_tempo, b.first_tempo)));
    s.last_timer_b = b.last_timer_b;
    s.one_timer_b = a.one_timer_b && b.one_timer_b && a.last_timer_b == b.last_timer_b;
  } else if (a.tempo > 0) {
    s.first_tempo = a.first_tempo;
    s.last_tempo = a.last_tempo;
    s.tempo_counts = a.tempo_counts;
    s.last_timer_b = a.last_timer_b;
    s.one_timer_b = a.one_timer_b;
  } else if (b.tempo > 0) {
    s.first_tempo = Add(a.ticks, b.first_tempo);
    s.last_tempo = Add(a.ticks, b.last_tempo);
    s.tempo_counts = b.tempo_counts;
    s.last_timer_b = b.last_timer_b;
    s.one_timer_b = b.one_timer_b;
  }
  return s;
}

Stretch Repeat(const Stretch& s, std::int64_t n) {
  Stretch r = s;
  r.records = Mul(s.records, n);
  r.ticks = Mul(s.ticks, n);
  r.tempo = Mul(s.tempo, n);
  if (s.tempo > 0) {
    r.last_tempo = Add(Mul(s.ticks, n - 1), s.last_tempo);
    // Each round's counts, and from each round's last 't' to the next one's first.
    r.tempo_counts =
        Add(Mul(s.tempo_counts, n), Mul(Gap(s, Add(s.ticks - s.last_tempo, s.first_tempo)), n - 1));
  }
  return r;
}

LoopPairs PairLoops(const std::vector<YexRecord>& records, int end) {
  LoopPairs pairs;
  std::vector<int> open;
  for (int i = 0; i < end; ++i) {
    const std::uint8_t code = records[static_cast<std::size_t>(i)].code;
    if (code == kCodeLoopStart) {
      open.push_back(i);
    } else if (code == kCodeLoopEnd) {
      if (open.empty()) {
        pairs.unmatched_ends.push_back(i);
      } else {
        open.pop_back();
      }
    }
  }
  pairs.unclosed_starts = std::move(open);
  return pairs;
}

std::string UnmatchedEndWarning(int count) {
  return "']" + std::to_string(count) + "' has no '[': it repeats from the start of the part";
}
std::string UnclosedStartWarning() { return "the '[' is never closed: its body plays once"; }
std::string EndlessWithoutTimeWarning() {
  return "the endless loop ']0' holds no time: it is played once";
}
std::string SongLoopWithoutTimeWarning() {
  return "the song loop after 'L' holds no time: the part stops at its end";
}
std::string TooManyRecordsWarning(std::int64_t max_records, std::int64_t tick) {
  return "plays more than " + std::to_string(max_records) + " records; it stops at tick " +
         std::to_string(tick);
}

int PlayedEnd(const YexPart& part) {
  const int size = static_cast<int>(part.records.size());
  for (int i = 0; i < size; ++i) {
    if (part.records[static_cast<std::size_t>(i)].code == kCodeEndOfPart) return i;
  }
  return size;
}

LoopTree::LoopTree(const YexPart& part)
    : records_(part.records.begin(), part.records.begin() + PlayedEnd(part)) {
  pairs_ = PairLoops(records_, static_cast<int>(records_.size()));
  Build();
  for (int id = static_cast<int>(nodes_.size()) - 1; id >= 0; --id) Sum(id);
  Starts();
  std::sort(endless_without_time_.begin(), endless_without_time_.end());
  FindRound();
}

void LoopTree::Build() {
  const int end = static_cast<int>(records_.size());
  std::vector<bool> unclosed(records_.size(), false);
  for (int i : pairs_.unclosed_starts) unclosed[static_cast<std::size_t>(i)] = true;

  // Built in walk order, so that a node's kids come after it; each node's
  // parent is noted as it is made, and the kids are then laid out one node
  // after the other, each node's in the order they were made.
  const std::size_t most = records_.size() + pairs_.unmatched_ends.size() + 1;
  nodes_.reserve(most);
  std::vector<int> parent;
  parent.reserve(most);
  nodes_.assign(1, Node{});
  parent.push_back(-1);
  nodes_[kPart].kind = Node::Kind::kPart;
  nodes_[kPart].last = end - 1;
  std::vector<int> open = {kPart};
  auto add = [&](Node node) {
    const int id = static_cast<int>(nodes_.size());
    nodes_.push_back(node);
    parent.push_back(open.back());
    return id;
  };
  auto loop = [](int open_record, int first) {
    Node n;
    n.kind = Node::Kind::kLoop;
    n.open = open_record;
    n.first = first;
    return n;
  };
  // The '[' that the ']' without one imply, outermost first: the first such
  // ']' closes the innermost.
  for (std::size_t i = 0; i < pairs_.unmatched_ends.size(); ++i) open.push_back(add(loop(-1, 0)));
  for (int i = 0; i < end; ++i) {
    const YexRecord& r = records_[static_cast<std::size_t>(i)];
    if (r.code == kCodeTimerB) has_tempo_ = true;
    if (r.code == kCodeL && l_record_ < 0) l_record_ = i;
    if (IsNoteCode(r.code) && r.param > 0 && first_sounding_note_ < 0) first_sounding_note_ = i;
    if (r.code == kCodeLoopStart && !unclosed[static_cast<std::size_t>(i)]) {
      open.push_back(add(loop(i, i)));
    } else if (r.code == kCodeLoopEnd) {
      Node& n = nodes_[static_cast<std::size_t>(open.back())];
      n.close = i;
      n.last = i;
      n.count = r.param;
      open.pop_back();
    } else {
      Node n;
      n.first = n.last = i;
      add(n);
    }
  }
  // Each node's count of kids, then where its kids begin, then the kids.
  for (std::size_t id = 1; id < nodes_.size(); ++id) {
    ++nodes_[static_cast<std::size_t>(parent[id])].kids_end;
  }
  int begin = 0;
  for (Node& n : nodes_) {
    const int count = n.kids_end;
    n.kids_begin = n.kids_end = begin;
    begin += count;
  }
  kids_.resize(nodes_.size() - 1);
  for (std::size_t id = 1; id < nodes_.size(); ++id) {
    Node& p = nodes_[static_cast<std::size_t>(parent[id])];
    kids_[static_cast<std::size_t>(p.kids_end++)] = static_cast<int>(id);
  }
}

void LoopTree::Sum(int id) {
  Node& n = nodes_[static_cast<std::size_t>(id)];
  if (n.kind == Node::Kind::kRecord) {
    n.once = n.whole = RecordStretch(records_[static_cast<std::size_t>(n.first)]);
    return;
  }
  Stretch body;
  for (int k = n.kids_begin; k < n.kids_end && n.body_ends; ++k) {
    const Node& item = node(kid(k));
    if (item.ends) {
      body = Then(body, item.whole);
    } else {
      n.body_ends = false;  // nothing after it plays
    }
  }
  if (n.kind == Node::Kind::kPart) {
    n.ends = n.body_ends;
    n.once = n.whole = body;
    return;
  }
  if (!n.body_ends) {
    n.ends = false;
    return;
  }
  // A body that takes no time plays once: a second time would change nothing.
  n.once = Then(body, OneRecord());
  if (n.count == 0 && body.ticks > 0) {
    n.ends = false;
    n.rounds = kFar;
    return;
  }
  if (n.count == 0) endless_without_time_.push_back(n.close);
  n.rounds = n.count == 0 || body.ticks == 0 ? 1 : n.count;
  n.whole = Then(OneRecord(), Repeat(n.once, n.rounds));
}

void LoopTree::Starts() {
  for (Node& n : nodes_) {
    if (n.kind == Node::Kind::kRecord) continue;
    std::int64_t records = n.start_records;
    std::int64_t tick = n.start_tick;
    if (n.kind == Node::Kind::kLoop) records = Add(records, 1);  // its '['
    for (int k = n.kids_begin; k < n.kids_end; ++k) {
      Node& item = nodes_[static_cast<std::size_t>(kid(k))];
      item.start_records = records;
      item.start_tick = tick;
      if (records < kFar && item.ends) {
        records = Add(records, item.whole.records);
        tick = Add(tick, item.whole.ticks);
      } else {
        records = tick = kFar;
      }
    }
  }
}

namespace {

// A place in a part's walk, moved on by a guide that says, of each stretch
// the walk comes to, how much of it to take whole; what it does not take is
// gone into, down to single records. A guide has
//   std::int64_t Take(const Cursor&, const Stretch& each, std::int64_t n, bool loops_back):
//     how many of the next `n` stretches `each` to take whole (n is kFar for
//     the rounds of an endless loop or of the song loop, and `loops_back`
//     says that each such round ends by going back);
//   Cursor::Act Play(const Cursor&, const YexRecord* r):
//     the record the walk comes to, when it takes no stretch that holds it
//     (nullptr for a '[' that a ']' without '[' implies).
class Cursor {
 public:
  enum class Act { kPlay, kPlayThenStop, kStopBefore };
  enum class Stop {
    kGuide,     // the guide stopped it
    kLoopBack,  // an endless loop went back for the first time (first time only)
    kEnd,       // the end of the part, not gone round
  };

  explicit Cursor(const LoopTree& tree) : tree_(tree) {
    frames_.push_back({LoopTree::kPart, tree.part().kids_begin, 0, false});
  }

  // At the 'L' of the song loop, as the walk first passes it.
  static Cursor AtL(const LoopTree& tree) {
    Cursor c(tree);
    c.GoRound();
    const Node& l = tree.node(tree.kid(tree.l_frames().back().second - 1));
    c.records_ = l.start_records + 1;
    c.tick_ = l.start_tick;
    return c;
  }

  std::int64_t records() const { return records_; }
  std::int64_t tick() const { return tick_; }
  int reached() const { return reached_; }  // the furthest record played, -1 for none
  // The loop the walk is in.
  const Node& loop() const { return tree_.node(frames_.back().node); }

  // A loop around where the walk is, that goes round whole rounds more: a
  // frame's loop, or (level -1) the song loop once the walk has passed its
  // 'L'. From here to its last round the walk repeats itself every round.
  struct Period {
    int level;
    int node;
    std::int64_t ticks;    // of a round
    std::int64_t records;  // of a round
    std::int64_t left;     // rounds after the one the walk is in
  };
  // Innermost first.
  std::vector<Period> Periods() const {
    std::vector<Period> periods;
    for (std::size_t i = frames_.size() - 1; i > 0; --i) {
      const Frame& f = frames_[i];
      const Node& n = tree_.node(f.node);
      if (!n.body_ends || n.once.ticks == 0) continue;
      const std::int64_t left = n.endless() ? kFar : n.rounds - f.round - 1;
      if (left > 0) {
        periods.push_back({static_cast<int>(i), f.node, n.once.ticks, n.once.records, left});
      }
    }
    if (tree_.has_round() && reached_ >= tree_.l_record()) {
      periods.push_back({-1, -1, tree_.round().ticks, tree_.round().records, kFar});
    }
    return periods;
  }
  // The rounds of a loop of Periods() done so far, where it is still there.
  std::int64_t RoundsDone(const Period& p) const {
    if (p.level < 0) return song_rounds_;
    const std::size_t i = static_cast<std::size_t>(p.level);
    return i < frames_.size() && frames_[i].node == p.node ? frames_[i].round : -1;
  }
  // The same place `rounds` rounds on: the walk in between repeats the
  // round it is in.
  void SkipRounds(const Period& p, std::int64_t rounds) {
    if (p.level >= 0) {
      frames_[static_cast<std::size_t>(p.level)].round += rounds;
    } else {
      song_rounds_ += rounds;
    }
    records_ += rounds * p.records;
    tick_ += rounds * p.ticks;
  }

  // Moves on until the guide stops it or the part ends. `first_time` stops
  // at the first loop back, as the plan's first time through does; else
  // the walk goes round, as the render's does.
  template <typename Guide>
  Stop Run(Guide& guide, bool first_time) {
    const std::vector<YexRecord>& records = tree_.records();
    for (;;) {
      Frame& f = frames_.back();
      const Node& n = tree_.node(f.node);
      if (f.fresh && n.body_ends) {  // a round begins: whole rounds first
        f.fresh = false;
        const std::int64_t left = n.endless() ? kFar : n.rounds - f.round;
        const std::int64_t k = guide.Take(*this, n.once, left, n.endless());
        if (k > 0) {
          Took(n.once, k, n.close);
          f.round += k;
          if (!n.endless() && f.round >= n.rounds) {
            frames_.pop_back();
            continue;
          }
        }
      }
      if (f.kid < n.kids_end) {
        const int id = tree_.kid(f.kid);
        const Node& item = tree_.node(id);
        if (item.ends && guide.Take(*this, item.whole, 1, false) == 1) {
          Took(item.whole, 1, item.last);
          ++f.kid;
          continue;
        }
        if (item.kind == Node::Kind::kRecord) {
          const Act act = guide.Play(*this, &records[static_cast<std::size_t>(item.first)]);
          if (act == Act::kStopBefore) return Stop::kGuide;
          Took(item.once, 1, item.first);
          ++f.kid;
          if (act == Act::kPlayThenStop) return Stop::kGuide;
          continue;
        }
        const Act act = guide.Play(
            *this, item.open >= 0 ? &records[static_cast<std::size_t>(item.open)] : nullptr);
        if (act == Act::kStopBefore) return Stop::kGuide;
        PlayedOne(item.open);
        ++f.kid;
        frames_.push_back({id, item.kids_begin, 0, true});
        if (act == Act::kPlayThenStop) return Stop::kGuide;
        continue;
      }
      if (n.kind == Node::Kind::kPart) {
        if (first_time || !tree_.has_round()) return Stop::kEnd;
        const std::int64_t k = guide.Take(*this, tree_.round(), kFar, true);
        if (k > 0) Took(tree_.round(), k, -1);
        song_rounds_ += k + 1;
        GoRound();
        continue;
      }
      const Act act = guide.Play(*this, &records[static_cast<std::size_t>(n.close)]);
      if (act == Act::kStopBefore) return Stop::kGuide;
      PlayedOne(n.close);
      ++f.round;
      const bool endless = n.endless();
      if (endless || f.round < n.rounds) {
        f.kid = n.kids_begin;
        f.fresh = true;
      } else {
        frames_.pop_back();
      }
      if (act == Act::kPlayThenStop) return Stop::kGuide;
      if (endless && first_time) return Stop::kLoopBack;
    }
  }

 private:
  struct Frame {
    int node;
    int kid;             // the next kid to play
    std::int64_t round;  // rounds done
    bool fresh;          // at the start of a round, not yet offered to the guide
  };

  void Took(const Stretch& s, std::int64_t n, int last) {
    records_ = Add(records_, Mul(s.records, n));
    tick_ = Add(tick_, Mul(s.ticks, n));
    reached_ = std::max(reached_, last);
  }
  void PlayedOne(int record) {
    records_ = Add(records_, 1);
    reached_ = std::max(reached_, record);
  }
  // Back to the 'L': every loop it lies in at its first round, as the walk
  // first met it.
  void GoRound() {
    frames_.clear();
    for (const auto& [node, kid] : tree_.l_frames()) frames_.push_back({node, kid, 0, false});
  }

  const LoopTree& tree_;
  std::vector<Frame> frames_;
  std::int64_t records_ = 0;
  std::int64_t tick_ = 0;
  int reached_ = -1;
  std::int64_t song_rounds_ = 0;  // of the song loop, begun
};

using Act = Cursor::Act;

// How many of the next `n` stretches `each` the walk plays whole within
// `bounds`: at the end of the last, it is still within them.
std::int64_t Fits(const Cursor& c, const Stretch& each, std::int64_t n, const WalkBounds& bounds) {
  if (bounds.Over(c.tick(), c.records())) return 0;
  // Most often all of them, a single record: no division for it.
  std::int64_t ticks, records;
  if (!__builtin_mul_overflow(each.ticks, n, &ticks) &&
      !__builtin_mul_overflow(each.records, n, &records) && ticks <= kFar && records <= kFar &&
      !bounds.Over(c.tick() + ticks, c.records() + records)) {
    return n;
  }
  std::int64_t k = n;
  if (each.ticks > 0) k = std::min(k, (bounds.max_tick - c.tick()) / each.ticks);
  if (each.records > 0) k = std::min(k, (bounds.max_records - 1 - c.records()) / each.records);
  return std::max<std::int64_t>(k, 0);
}

// Takes everything whole, adding it up: the round of the song loop.
struct Gather {
  std::int64_t Take(const Cursor&, const Stretch& each, std::int64_t n, bool) {
    sum = Then(sum, Repeat(each, n));
    return n;
  }
  Act Play(const Cursor&, const YexRecord* r) {
    sum = Then(sum, r ? RecordStretch(*r) : OneRecord());
    return Act::kPlay;
  }
  Stretch sum;
};

}  // namespace

void LoopTree::FindRound() {
  if (!part().ends || l_record_ < 0) return;
  // The path down to the 'L': at each level, the kid that holds it.
  int id = kPart;
  for (;;) {
    const Node& n = node(id);
    int k = n.kids_begin;
    while (node(kid(k)).last < l_record_) ++k;
    l_frames_.emplace_back(id, k + 1);
    if (node(kid(k)).kind == Node::Kind::kRecord) break;
    id = kid(k);
  }
  const Node& l = node(kid(l_frames_.back().second - 1));
  l_tick_ = l.start_tick;
  if (part().whole.ticks == l_tick_) return;  // a song loop of no time: the part stops
  Cursor c = Cursor::AtL(*this);
  Gather gather;
  c.Run(gather, true);
  round_ = gather.sum;
  has_round_ = true;
}

namespace {

// The plan's first time through: stops at the bounds, and lists tempo
// changes while it may.
struct FirstTimeGuide {
  std::int64_t Take(const Cursor& c, const Stretch& each, std::int64_t n, bool loops_back) {
    // An endless loop's first round ends the first time through.
    if (loops_back) return 0;
    if (each.tempo > 0 && out->tempo.size() < max_listed) return 0;
    const std::int64_t k = Fits(c, each, n, bounds);
    out->tempo_count += k * each.tempo;
    return k;
  }
  Act Play(const Cursor& c, const YexRecord* r) {
    if (bounds.Over(c.tick(), c.records())) return Act::kStopBefore;
    if (r && r->code == kCodeTimerB) {
      if (out->tempo.size() < max_listed) out->tempo.push_back({c.tick(), r->param});
      ++out->tempo_count;
    }
    return Act::kPlay;
  }
  WalkBounds bounds;
  std::size_t max_listed;
  FirstTime* out;
};

}  // namespace

FirstTime WalkFirstTime(const LoopTree& tree, const WalkBounds& bounds, int max_listed) {
  FirstTime out;
  for (int i : tree.pairs().unmatched_ends) {
    const YexRecord& r = tree.records()[static_cast<std::size_t>(i)];
    out.warnings.emplace_back(r.offset, UnmatchedEndWarning(r.param));
  }
  for (int i : tree.pairs().unclosed_starts) {
    out.warnings.emplace_back(tree.records()[static_cast<std::size_t>(i)].offset,
                              UnclosedStartWarning());
  }

  Cursor c(tree);
  FirstTimeGuide guide{bounds, static_cast<std::size_t>(std::max(max_listed, 0)), &out};
  const Cursor::Stop stop = c.Run(guide, true);
  out.tick = c.tick();
  // What the walk played, it played in record order the first time.
  for (int i : tree.endless_without_time()) {
    if (i > c.reached()) break;
    out.warnings.emplace_back(tree.records()[static_cast<std::size_t>(i)].offset,
                              EndlessWithoutTimeWarning());
  }
  out.plays = tree.first_sounding_note() >= 0 && tree.first_sounding_note() <= c.reached();

  if (stop == Cursor::Stop::kLoopBack) {
    out.looped = true;
    out.loop_ticks = c.loop().once.ticks;
    out.loop_start = c.tick() - out.loop_ticks;
  } else if (stop == Cursor::Stop::kGuide || bounds.Over(c.tick(), c.records())) {
    out.cut = true;
    if (c.records() >= bounds.max_records) {
      out.warnings.emplace_back(-1, TooManyRecordsWarning(bounds.max_records, c.tick()));
    }
  } else if (tree.has_l()) {
    if (tree.has_round()) {
      out.looped = true;
      out.loop_start = tree.l_tick();
      out.loop_ticks = c.tick() - tree.l_tick();
    } else {
      out.warnings.emplace_back(-1, SongLoopWithoutTimeWarning());
    }
  }
  return out;
}

namespace {

// Plays what the bounds allow, all of it whole where it can.
struct WithinGuide {
  std::int64_t Take(const Cursor& c, const Stretch& each, std::int64_t n, bool) {
    return Fits(c, each, n, bounds);
  }
  Act Play(const Cursor& c, const YexRecord*) {
    return bounds.Over(c.tick(), c.records()) ? Act::kStopBefore : Act::kPlay;
  }
  WalkBounds bounds;
};

}  // namespace

std::int64_t RecordsBefore(const LoopTree& tree, const WalkBounds& bounds, std::int64_t tick) {
  Cursor c(tree);
  WithinGuide guide{{std::min(bounds.max_tick, tick), bounds.max_records}};
  c.Run(guide, false);
  return c.records();
}

// One part's 't' records as its walk plays them, round after round until
// its bounds stop it.
class TempoStream {
 public:
  using Clock = SongCounts::Clock;

  TempoStream(const LoopTree& tree, const WalkBounds& bounds) : cursor_(tree), bounds_(bounds) {}

  // The next 't': false when the walk plays no more.
  bool Peek(std::int64_t* tick, int* timer_b) {
    if (!pending_ && !done_) Next();
    if (!pending_) return false;
    *tick = tick_;
    *timer_b = timer_b_;
    return true;
  }
  void Pop() { pending_ = false; }

  // The loops around the next 't' (peeked), as Cursor::Periods.
  std::vector<Cursor::Period> Periods() const { return cursor_.Periods(); }
  std::int64_t RoundsDone(const Cursor::Period& p) const { return cursor_.RoundsDone(p); }
  std::int64_t records() const { return cursor_.records(); }
  std::int64_t tick() const { return cursor_.tick(); }
  const WalkBounds& bounds() const { return bounds_; }
  // The same place `rounds` rounds of `p` on, the peeked 't' too.
  void SkipRounds(const Cursor::Period& p, std::int64_t rounds) {
    cursor_.SkipRounds(p, rounds);
    tick_ += rounds * p.ticks;
  }

  // Meets every 't' before `until` whose tick `clock` reaches within
  // `limit` counts, as the one part that changes the tempo until then.
  void Fold(std::int64_t until, std::int64_t limit, Clock* clock) {
    if (pending_) {
      if (tick_ >= until || clock->CountsAt(tick_) > limit) return;
      *clock = {tick_, clock->CountsAt(tick_), timer_b_};
      pending_ = false;
    }
    if (done_) return;
    FoldGuide guide{this, until, limit, clock};
    if (cursor_.Run(guide, false) == Cursor::Stop::kEnd) done_ = true;
  }

  // Passes over every 't' before `until` that sets `timer_b`, to the first
  // that sets another value.
  void Skip(std::int64_t until, int timer_b) {
    if (pending_) {
      if (tick_ >= until || timer_b_ != timer_b) return;
      pending_ = false;
    }
    if (done_) return;
    SkipGuide guide{this, until, timer_b};
    if (cursor_.Run(guide, false) == Cursor::Stop::kEnd) done_ = true;
  }

 private:
  struct NextGuide {
    std::int64_t Take(const Cursor& c, const Stretch& each, std::int64_t n, bool) {
      return each.tempo > 0 ? 0 : Fits(c, each, n, s->bounds_);
    }
    Act Play(const Cursor& c, const YexRecord* r) {
      if (s->bounds_.Over(c.tick(), c.records())) {
        s->done_ = true;
        return Act::kStopBefore;
      }
      if (!r || r->code != kCodeTimerB) return Act::kPlay;
      s->pending_ = true;
      s->tick_ = c.tick();
      s->timer_b_ = r->param;
      return Act::kPlayThenStop;
    }
    TempoStream* s;
  };

  struct FoldGuide {
    std::int64_t Take(const Cursor& c, const Stretch& each, std::int64_t n, bool) {
      std::int64_t k = Fits(c, each, n, s->bounds_);
      if (k == 0 || each.tempo == 0) return k;
      // Round j's last 't' is at start + (j - 1) ticks + last, with the counts
      // of the first round there, and those of a round and a gap for each more.
      const std::int64_t start = c.tick();
      const std::int64_t last = start + each.last_tempo;
      if (last >= until) return 0;
      if (each.ticks > 0) k = std::min(k, (until - 1 - last) / each.ticks + 1);
      const std::int64_t first_counts =
          clock->CountsAt(start + each.first_tempo) + each.tempo_counts;
      if (first_counts > limit) return 0;
      const std::int64_t more =
          each.tempo_counts +
          (each.ticks - each.last_tempo + each.first_tempo) * CountsPerTick(each.last_timer_b);
      if (more > 0) k = std::min(k, (limit - first_counts) / more + 1);
      *clock = {last + (k - 1) * each.ticks, first_counts + (k - 1) * more, each.last_timer_b};
      return k;
    }
    Act Play(const Cursor& c, const YexRecord* r) {
      if (s->bounds_.Over(c.tick(), c.records())) {
        s->done_ = true;
        return Act::kStopBefore;
      }
      if (!r || r->code != kCodeTimerB) return Act::kPlay;
      const std::int64_t t = c.tick();
      if (t >= until || clock->CountsAt(t) > limit) return Act::kStopBefore;
      *clock = {t, clock->CountsAt(t), r->param};
      return Act::kPlay;
    }
    TempoStream* s;
    std::int64_t until;
    std::int64_t limit;
    Clock* clock;
  };

  struct SkipGuide {
    std::int64_t Take(const Cursor& c, const Stretch& each, std::int64_t n, bool) {
      std::int64_t k = Fits(c, each, n, s->bounds_);
      if (k == 0 || each.tempo == 0) return k;
      if (!each.one_timer_b || each.last_timer_b != timer_b) return 0;
      const std::int64_t last = c.tick() + each.last_tempo;
      if (last >= until) return 0;
      if (each.ticks > 0) k = std::min(k, (until - 1 - last) / each.ticks + 1);
      return k;
    }
    Act Play(const Cursor& c, const YexRecord* r) {
      if (s->bounds_.Over(c.tick(), c.records())) {
        s->done_ = true;
        return Act::kStopBefore;
      }
      if (!r || r->code != kCodeTimerB) return Act::kPlay;
      return c.tick() < until && r->param == timer_b ? Act::kPlay : Act::kStopBefore;
    }
    TempoStream* s;
    std::int64_t until;
    int timer_b;
  };

  void Next() {
    NextGuide guide{this};
    if (cursor_.Run(guide, false) == Cursor::Stop::kEnd) done_ = true;
  }

  Cursor cursor_;
  WalkBounds bounds_;
  bool done_ = false;
  bool pending_ = false;
  std::int64_t tick_ = 0;
  int timer_b_ = 0;
};

namespace {

// The parts' streams of 't' records, in part order. A later part with the
// same records meets the same 't' at the same ticks, and has the last word
// at each: the earlier one is left out.
std::vector<std::unique_ptr<TempoStream>> TempoStreams(const std::vector<const LoopTree*>& parts,
                                                       const WalkBounds& bounds) {
  std::vector<std::unique_ptr<TempoStream>> streams;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (!parts[p]->has_tempo()) continue;
    auto same = [&](const LoopTree* other) {
      const std::vector<YexRecord>& a = parts[p]->records();
      const std::vector<YexRecord>& b = other->records();
      return a.size() == b.size() &&
             std::equal(a.begin(), a.end(), b.begin(), [](const YexRecord& x, const YexRecord& y) {
               return x.code == y.code && x.param == y.param;
             });
    };
    if (std::any_of(parts.begin() + static_cast<std::ptrdiff_t>(p) + 1, parts.end(), same)) {
      continue;
    }
    streams.push_back(std::make_unique<TempoStream>(*parts[p], bounds));
  }
  return streams;
}

// The stream whose 't' the song meets next (the first in part order at the
// lowest tick), its tick, and the lowest tick of another stream: -1 when
// none has one.
int Earliest(const std::vector<std::unique_ptr<TempoStream>>& streams, std::int64_t* first_tick,
             std::int64_t* other_tick) {
  int first = -1;
  *first_tick = *other_tick = kFar;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    std::int64_t t;
    int timer_b;
    if (!streams[i]->Peek(&t, &timer_b)) continue;
    if (t < *first_tick) {
      *other_tick = *first_tick;
      *first_tick = t;
      first = static_cast<int>(i);
    } else if (t < *other_tick) {
      *other_tick = t;
    }
  }
  return first;
}

}  // namespace

SongCounts::SongCounts(const std::vector<const LoopTree*>& parts, int header_timer_b,
                       const WalkBounds& bounds)
    : streams_(TempoStreams(parts, bounds)) {
  clock_.timer_b = header_timer_b;
}

SongCounts::~SongCounts() = default;

void SongCounts::Advance(std::int64_t until, std::int64_t limit) {
  for (;;) {
    std::int64_t t1, t2;
    const int first = Earliest(streams_, &t1, &t2);
    if (first < 0 || t1 >= until || clock_.CountsAt(t1) > limit) return;
    if (t2 > t1) {  // one part alone until t2
      streams_[static_cast<std::size_t>(first)]->Fold(std::min(until, t2), limit, &clock_);
      continue;
    }
    if (++turns_ >= next_try_) {
      turns_ = 0;
      next_try_ = SkipPeriods(until, limit) ? kFirstTry : std::min(2 * next_try_, 1 << 20);
      continue;
    }
    // Several parts at one tick: each in turn, the last one's value holding.
    for (const std::unique_ptr<TempoStream>& s : streams_) {
      std::int64_t t;
      int timer_b;
      while (s->Peek(&t, &timer_b) && t == t1) {
        clock_ = {t1, clock_.CountsAt(t1), timer_b};
        s->Pop();
      }
    }
  }
}

namespace {

std::int64_t Lcm(std::int64_t a, std::int64_t b) {
  const std::int64_t g = std::gcd(a, b);
  return Mul(a / g, b);
}

}  // namespace

// Where every part that has 't' to come goes round a loop, the song's tempo
// goes round too, every least common multiple of their rounds: two such
// periods are met 't' by 't', and as many more as the loops hold taken at
// once, each with the counts of the second. The loops are chosen, from the
// innermost out, to hold many periods; a part whose next 't' comes after
// them all waits. False when it took nothing at once; the song has then
// been met 't' by 't' as far as it went.
bool SongCounts::SkipPeriods(std::int64_t until, std::int64_t limit) {
  struct Choice {
    TempoStream* stream;
    std::vector<Cursor::Period> periods;
    std::size_t at = 0;  // the chosen one
    std::int64_t next = 0;
    std::int64_t rounds = 0;  // done, before the two periods
  };
  std::vector<Choice> parts;
  std::int64_t start = kFar;
  for (const std::unique_ptr<TempoStream>& s : streams_) {
    std::int64_t t;
    int timer_b;
    if (!s->Peek(&t, &timer_b)) continue;
    parts.push_back({s.get(), s->Periods(), 0, t, 0});
    start = std::min(start, t);
  }
  // Widen the period of the part that holds the fewest until it can be
  // widened no more, and keep the loops that hold the most of the song to
  // come (up to `until`), in periods enough.
  constexpr std::int64_t kPeriodsAtLeast = 8;
  if (parts.empty()) return false;
  const std::int64_t to_come = std::min(until, parts[0].stream->bounds().max_tick + 1) - start;
  std::int64_t period = 0;
  std::int64_t span = 0;
  std::vector<std::size_t> best;
  for (;;) {
    std::int64_t lcm = 1;
    std::int64_t held = kFar;
    std::size_t fewest = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Choice& c = parts[i];
      const std::int64_t holds =
          c.at < c.periods.size() ? Mul(c.periods[c.at].left, c.periods[c.at].ticks) : 0;
      if (c.at < c.periods.size()) lcm = Lcm(lcm, c.periods[c.at].ticks);
      // A part in no loop waits, its next 't' after them all.
      const std::int64_t reach = c.at < c.periods.size() ? holds : c.next - start;
      if (reach < held) {
        held = reach;
        fewest = i;
      }
    }
    held = std::min(held, to_come);
    if (lcm < kFar / kPeriodsAtLeast && held >= kPeriodsAtLeast * lcm && held > span) {
      period = lcm;
      span = held;
      best.clear();
      for (const Choice& c : parts) best.push_back(c.at);
    }
    Choice& c = parts[fewest];
    if (c.at + 1 >= c.periods.size()) break;
    ++c.at;
  }
  if (period == 0) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    parts[i].at = best[i];
    if (parts[i].at < parts[i].periods.size()) {
      parts[i].rounds = parts[i].stream->RoundsDone(parts[i].periods[parts[i].at]);
    }
  }

  // Two periods 't' by 't': the counts of the second are those of every one after.
  const std::int64_t once = start + period;
  const std::int64_t twice = once + period;
  if (twice > until) return false;
  Advance(once, limit);
  const Clock first = clock_;
  const std::int64_t first_counts = clock_.CountsAt(once);
  Advance(twice, limit);
  if (clock_.CountsAt(twice) > limit || clock_.timer_b != first.timer_b) return false;
  const std::int64_t counts = clock_.CountsAt(twice) - first_counts;

  // How many more the loops hold, and the bounds of the song and the walks.
  std::int64_t more = (until - twice) / period - 1;
  if (counts > 0) more = std::min(more, (limit - clock_.CountsAt(twice)) / counts - 1);
  for (const Choice& c : parts) {
    std::int64_t t;
    int timer_b;
    const bool has_next = c.stream->Peek(&t, &timer_b);
    if (c.at >= c.periods.size()) {
      if (has_next) more = std::min(more, (t - twice) / period - 1);
      continue;
    }
    const Cursor::Period& p = c.periods[c.at];
    const std::int64_t per = period / p.ticks;  // rounds in a period
    // Still in the same loop, two periods on, its next 't' two periods on.
    if (!has_next || t != c.next + 2 * period || c.stream->RoundsDone(p) != c.rounds + 2 * per) {
      return false;
    }
    if (p.left < kFar) more = std::min(more, (p.left - 2 * per) / per - 1);
    const WalkBounds& b = c.stream->bounds();
    more = std::min(more, (b.max_tick - c.stream->tick()) / period - 1);
    if (p.records > 0) {
      more = std::min(more, (b.max_records - 1 - c.stream->records()) / (per * p.records) - 1);
    }
  }
  if (more < 1) return false;
  for (const Choice& c : parts) {
    if (c.at < c.periods.size()) {
      const Cursor::Period& p = c.periods[c.at];
      c.stream->SkipRounds(p, more * (period / p.ticks));
    }
  }
  clock_ = {twice + more * period, clock_.CountsAt(twice) + more * counts, clock_.timer_b};
  return true;
}

std::int64_t SongCounts::CountsAt(std::int64_t tick) {
  Advance(tick, kFar);
  return clock_.CountsAt(tick);
}

std::int64_t SongCounts::TickAtCounts(std::int64_t counts) {
  Advance(kFar, counts);
  return clock_.tick + (counts - clock_.counts) / CountsPerTick(clock_.timer_b);
}

SongTempo::SongTempo(const std::vector<const LoopTree*>& parts, const WalkBounds& bounds)
    : streams_(TempoStreams(parts, bounds)) {}

SongTempo::~SongTempo() = default;

bool SongTempo::NextChange(std::int64_t until, int timer_b, std::int64_t* tick, int* value) {
  for (;;) {
    std::int64_t t1, t2;
    const int first = Earliest(streams_, &t1, &t2);
    if (first < 0 || t1 >= until) return false;
    TempoStream& s = *streams_[static_cast<std::size_t>(first)];
    int v = 0;
    s.Peek(&t1, &v);
    if (v != timer_b) {
      s.Pop();
      *tick = t1;
      *value = v;
      return true;
    }
    if (t2 > t1) {  // one part alone until t2
      s.Skip(std::min(until, t2), timer_b);
    } else {
      s.Pop();
    }
  }
}

}  // namespace mml2yex::play
