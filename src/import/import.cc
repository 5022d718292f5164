#include "import/import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "output/timer_b.h"
#include "output/yex_format.h"
#include "output/yex_image.h"
#include "play/midi.h"
#include "play/score_lint.h"
#include "play/timeline.h"
#include "play/voices.h"

namespace mml2yex::import {
namespace {

constexpr int kDrumChannel = play::kDrumChannel;
constexpr int kQuarter = kTicksPerQuarter;
// Nothing after this tick is written: some 87,000 bars of 4/4, far past any
// song, and a score that the compiler still reads in a moment.
constexpr std::int64_t kMaxTick = std::int64_t{1} << 23;
// The fastest Timer B that the linter does not call too fast to be meant.
constexpr int kFastestTimerB = 252;
// A part line is about as wide as a terminal.
constexpr std::size_t kLineWidth = 80;
constexpr int kBarsPerComment = 4;
// A note that goes on into the next one of its channel by this much or less
// is played legato: cut there rather than given a voice of its own.
constexpr std::int64_t kLegatoTicks = 3;
// A voice starts as a part does: voice 0, v15, both sides.
constexpr int kStartVolume = kMaxVolume;
constexpr int kBothSides = 3;

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", ms);
  return text;
}

// Where the bars are: a time signature starts a bar of its own length at its
// tick; the bar before it may be short. 4/4 until the first.
class Bars {
 public:
  void Add(std::int64_t tick, int length) {
    if (!segments_.empty() && segments_.back().start == tick) segments_.pop_back();
    if (segments_.empty()) {
      segments_.push_back({tick, length, 0});
      return;
    }
    const Segment& last = segments_.back();
    if (last.length == length && (tick - last.start) % last.length == 0) return;
    const std::int64_t bars = (tick - last.start + last.length - 1) / last.length;
    segments_.push_back({tick, length, last.first_bar + bars});
  }

  // Counted from 0.
  std::int64_t BarOf(std::int64_t tick) const {
    const Segment& s = SegmentOf(tick);
    return s.first_bar + (tick - s.start) / s.length;
  }
  std::int64_t BarStart(std::int64_t bar) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), bar,
                               [](std::int64_t b, const Segment& s) { return b < s.first_bar; });
    const Segment& s = *(it - 1);
    const std::int64_t start = s.start + (bar - s.first_bar) * s.length;
    return it != segments_.end() ? std::min(start, it->start) : start;
  }
  // The end of the bar that `tick` lies in, or `tick` on a bar line.
  std::int64_t BarEnd(std::int64_t tick) const {
    const std::int64_t bar = BarOf(tick);
    return BarStart(bar) == tick ? tick : BarStart(bar + 1);
  }

 private:
  struct Segment {
    std::int64_t start;
    int length;
    std::int64_t first_bar;
  };
  const Segment& SegmentOf(std::int64_t tick) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                               [](std::int64_t t, const Segment& s) { return t < s.start; });
    return *(it - 1);
  }
  std::vector<Segment> segments_{{0, kTicksPerWholeNote, 0}};
};

// The kinds of loss, each counted once.
class Losses {
 public:
  void Add(const std::string& what, std::int64_t bar, std::int64_t count = 1) {
    auto [it, added] = index_.emplace(what, list_.size());
    if (added) list_.push_back({what, 0, bar + 1});
    list_[it->second].count += count;
  }
  std::vector<Loss> Take() { return std::move(list_); }

 private:
  std::map<std::string, std::size_t> index_;
  std::vector<Loss> list_;
};

// Small, as a long file has millions: its channel is that of the notes it
// is kept among.
struct Note {
  std::uint32_t id;         // its index as read, which its changes name
  std::int32_t start, end;  // below kMaxTick
  std::uint8_t key;
  std::uint8_t volume;  // the 'v' number
  std::uint8_t pan;     // the 'p' number
  std::uint8_t voice;   // the '@' number
};

using Notes = std::vector<Note>;

// A change of a note's volume, pan or voice while it sounds.
struct Change {
  std::uint32_t note;  // its id
  std::int32_t tick;
  std::uint8_t volume, pan, voice;
};

struct Tempo {
  std::uint64_t tick;  // in the file
  std::uint32_t us;    // per quarter note
};

int TimerBOf(std::uint32_t us, double clock_hz) {
  const double tick_seconds = us / 1e6 / kQuarter;
  const double nb = std::round(256 - tick_seconds * clock_hz / kTimerBPrescale);
  return static_cast<int>(std::clamp(nb, 0.0, static_cast<double>(kFastestTimerB)));
}

const char* MetaKind(int type) {
  switch (type) {
    case 0x01: return "text events";
    case 0x02: return "copyright notices";
    case 0x03: return "track names";
    case 0x04: return "instrument names";
    case 0x05: return "lyrics";
    case 0x06: return "markers";
    case 0x07: return "cue points";
    case 0x20: return "MIDI channel prefixes";
    case 0x21: return "MIDI port numbers";
    case 0x54: return "SMPTE offsets";
    case 0x59: return "key signatures";
    case 0x7F: return "sequencer-specific events";
    default: return nullptr;
  }
}

// The note's letter and sharp, and octave, of key `key` (12 to 108).
struct Spelled {
  int octave;
  const char* name;
};
Spelled SpellKey(int key) {
  static constexpr const char* kNames[] = {"c",  "c+", "d",  "d+", "e",  "f",
                                           "f+", "g",  "g+", "a",  "a+", "b"};
  const int code = key - play::kMidiKeyOfCodeZero;
  if (code == kCodeLastNote) return {kMaxOctave, "b+"};
  return {(code - 1) / kOctaveSteps, kNames[(code - 1) % kOctaveSteps]};
}

// The length forms, with the ticks each gives. "3" (32 ticks) is left out:
// it leaves the cursor on its digit, and a reader takes it for a slip.
struct Form {
  int ticks;
  const char* text;
};
constexpr Form kForms[] = {{96, "1"},  {144, "1."}, {48, "2"},  {72, "2."}, {24, "4"},
                           {36, "4."}, {12, "8"},   {18, "8."}, {6, "16"},  {9, "16."},
                           {3, "32"},  {16, "6"},   {8, "12"}};

const char* FormText(int ticks) {
  for (const Form& f : kForms) {
    if (f.ticks == ticks) return f.text;
  }
  return nullptr;
}

// The shortest way to write a length as pieces joined by one character ('&'
// for a note, 'r' for a rest), with `dflt` the default length, which needs
// no suffix. Each length is found once per default.
class Speller {
 public:
  // The suffixes of the pieces, longest first.
  const std::vector<int>& Pieces(int ticks, int dflt) {
    Table& t = tables_[dflt];
    if (static_cast<int>(t.cost.size()) <= ticks) Extend(t, ticks, dflt);
    std::vector<int>& pieces = scratch_;
    pieces.clear();
    for (int left = ticks; left > 0;) {
      const int piece = t.choice[static_cast<std::size_t>(left)];
      pieces.push_back(piece);
      left -= piece;
    }
    std::sort(pieces.begin(), pieces.end(), std::greater<int>());
    return pieces;
  }

  const std::string& Suffix(int piece, int dflt) {
    std::vector<std::string>& texts = suffixes_[dflt];
    if (texts.empty()) {
      texts.resize(256);
      for (int n = 1; n < 256; ++n) {
        const char* form = FormText(n);
        texts[static_cast<std::size_t>(n)] = n == dflt ? "" : form ? form : "%" + std::to_string(n);
      }
    }
    return texts[static_cast<std::size_t>(piece)];
  }

 private:
  struct Table {
    std::vector<int> cost;  // characters x 16 + pieces
    std::vector<int> choice;
  };
  void Extend(Table& t, int ticks, int dflt) {
    std::size_t from = t.cost.size();
    if (from == 0) {
      t.cost.push_back(0);
      t.choice.push_back(0);
      from = 1;
    }
    const std::size_t to = static_cast<std::size_t>(std::max(ticks, 2 * kTicksPerWholeNote)) + 1;
    t.cost.resize(to);
    t.choice.resize(to);
    for (std::size_t n = from; n < to; ++n) {
      int best = INT32_MAX;
      int choice = 0;
      const auto consider = [&](int piece) {
        const std::size_t rest = n - static_cast<std::size_t>(piece);
        const int cost = t.cost[rest] + (rest > 0 ? 16 : 0) +
                         static_cast<int>(Suffix(piece, dflt).size()) * 16 + 1;
        if (cost < best) {
          best = cost;
          choice = piece;
        }
      };
      for (const Form& f : kForms) {
        if (static_cast<std::size_t>(f.ticks) <= n) consider(f.ticks);
      }
      if (n <= 255) consider(static_cast<int>(n));
      if (dflt != 0 && static_cast<std::size_t>(dflt) <= n) consider(dflt);
      t.cost[n] = best;
      t.choice[n] = choice;
    }
  }
  std::map<int, Table> tables_;
  std::map<int, std::vector<std::string>> suffixes_;
  std::vector<int> scratch_;
};

// Counts the characters of a text rather than writing them.
struct Measure {
  std::size_t n = 0;
  Measure& operator+=(const std::string& text) {
    n += text.size();
    return *this;
  }
  Measure& operator+=(const char* text) {
    n += std::strlen(text);
    return *this;
  }
  Measure& operator+=(char) {
    ++n;
    return *this;
  }
  std::size_t size() const { return n; }
};

// One piece of a part's stream: a note, the tie that carries it on past a
// bar line or a tempo change, or a rest, with the commands before it.
struct Atom {
  enum Kind : std::uint8_t { kNote, kTie, kRest };
  std::int64_t start;
  int ticks;
  Kind kind;
  int key;
  std::string before;
};

// A note as read, with its changes while it sounds, in time order.
struct HeldNote {
  Note note;
  std::vector<Change> changes;
};

// Where the score's text goes, a piece at a time.
using TextOut = std::function<void(const std::string&)>;

class Importer {
 public:
  Importer(const MidiFileData& file, const ImportOptions& options)
      : file_(file), options_(options) {}

  // With `sink`, the score goes there as it is written, and not into the
  // result; without it, into the result.
  ImportResult Run(ScoreSink* sink);

 private:
  class PartWriter;
  class ScoreWriter;
  // What a walk does with each note, once its voice is known.
  enum class Pass { kCount, kCollect, kStream };

  double Exact(std::uint64_t tick) const {
    return static_cast<double>(tick) * kQuarter / file_.division;
  }
  std::int64_t Round(double exact, int grid) const {
    return static_cast<std::int64_t>(std::llround(exact / grid)) * grid;
  }
  void FindTempos();
  void FindBars();
  // Walks the file's events: the notes, each given a voice as soon as its
  // own end and those of the notes before it are known. The first walk
  // counts and tells; the second hands each note to its part.
  void ReadEvents(Pass pass, ScoreWriter* writer);
  void AssignNote(int channel, HeldNote&& held, Pass pass, ScoreWriter* writer);
  // The voices kept and their parts, from what the first walk counted.
  void ChooseParts();
  void PlanTempo();
  // The score from the parts collected; with `loops`, each part's repeated
  // runs of bars as [ ]n, counted into `folded`.
  std::string Write(const std::array<bool, kPartCount>& loops, int* folded);
  void Fold();
  std::string Title() const;
  std::int64_t Bar(std::int64_t tick) const { return bars_.BarOf(std::min(tick, kMaxTick)); }

  // A voice of a channel: none of its notes sound at once.
  struct Voice {
    std::int64_t free_at = 0;
    int last_key = -1;
    std::int64_t last_start = -1;
    std::int64_t sounding = 0;  // ticks
    double key_sum = 0;
    std::int64_t count = 0;  // of its notes
    std::int64_t first_start = 0;
    std::int64_t last_end = 0;
  };

  const MidiFileData& file_;
  const ImportOptions& options_;
  ImportResult result_;
  Losses losses_;
  // Those of the voices, each channel's in the order met, told after the
  // events'.
  std::array<Losses, kMidiChannels> voice_losses_;
  Bars bars_;
  std::vector<Tempo> tempos_;
  std::array<std::vector<Voice>, kMidiChannels> voices_;  // of each channel, as made
  std::array<std::vector<int>, kMidiChannels> part_of_;   // of each voice, -1 if dropped
  // Each part's notes, with the --loops: their changes, note by note.
  struct Collected {
    std::vector<Note> notes;
    std::vector<Change> changes;
  };
  std::vector<Collected> collected_ = std::vector<Collected>(kPartCount);
  std::array<bool, kPartCount> used_{};  // the parts that have notes
  std::int64_t end_ = 0;                 // of the song, on a bar line
  int timer_b_ = 0;
  std::vector<std::pair<std::int64_t, int>> tempo_changes_;  // tick, Timer B
  std::map<int, std::int64_t> programs_;                     // the first bar of each
  std::array<int, kPartCount> channel_of_{};                 // of each part
  Speller speller_;
  std::int64_t records_ = 0;  // of every part, but their ends
};

// The runs of whole bars that a part's atoms repeat back to back, chosen
// from the start: at each bar the run and count that leave the most atoms
// unwritten. A run does not begin with a tie, nor is the bar after it one:
// a loop's body is played whole each time round.
void PlanLoops(const std::vector<Atom>& atoms,
               const std::vector<std::pair<std::size_t, std::size_t>>& bars,
               std::vector<char>& opens, std::vector<int>& closes, std::vector<char>& skipped,
               int* folded) {
  constexpr std::size_t kLongestRun = 16;  // bars in a loop's body
  constexpr int kMostRepeats = 255;        // the count a ']' holds
  // Bars of the same atoms, at the same places in them, share an id.
  std::map<std::vector<std::tuple<std::int64_t, int, int, int, std::string>>, int> ids;
  // `bare`: the same of the bar without the commands before its first atom.
  std::vector<int> id(bars.size()), bare(bars.size());
  std::vector<std::tuple<std::int64_t, int, int, int, std::string>> key;
  for (std::size_t b = 0; b < bars.size(); ++b) {
    key.clear();
    const std::int64_t start = bars[b].first < atoms.size() ? atoms[bars[b].first].start : 0;
    for (std::size_t x = bars[b].first; x < bars[b].second; ++x) {
      const Atom& a = atoms[x];
      key.emplace_back(a.start - start, a.ticks, a.kind, a.key, a.before);
    }
    id[b] = ids.emplace(key, static_cast<int>(ids.size())).first->second;
    if (!key.empty()) std::get<4>(key.front()).clear();
    bare[b] = ids.emplace(key, static_cast<int>(ids.size())).first->second;
  }
  const auto starts_tied = [&](std::size_t b) {
    return b < bars.size() && bars[b].first < bars[b].second &&
           atoms[bars[b].first].kind == Atom::kTie;
  };
  // Whether the bars from `at` repeat those from `b` for `run` bars; with
  // `hoisted`, its first bar as `b`'s would be, were the commands before it
  // written once, before the loop. The records each time round are then
  // those of the bars written out, whose repeats need none of them.
  const auto repeats = [&](std::size_t b, std::size_t at, std::size_t run, bool hoisted) {
    if ((hoisted ? bare[b] : id[b]) != id[at]) return false;
    return std::equal(id.begin() + static_cast<std::ptrdiff_t>(b + 1),
                      id.begin() + static_cast<std::ptrdiff_t>(b + run),
                      id.begin() + static_cast<std::ptrdiff_t>(at + 1));
  };
  for (std::size_t b = 0; b < bars.size();) {
    std::size_t best_run = 0;
    int best_count = 0;
    std::size_t best_saving = 0;
    bool best_hoisted = false;
    for (std::size_t tried = 0; tried < 2 * kLongestRun; ++tried) {
      const std::size_t run = tried / 2 + 1;
      const bool hoisted = tried % 2 == 1;
      if (b + 2 * run > bars.size() || starts_tied(b)) break;
      if (hoisted && bare[b] == id[b]) continue;
      int count = 1;
      while (count < kMostRepeats && b + (count + 1) * run <= bars.size() &&
             repeats(b, b + count * run, run, hoisted)) {
        ++count;
      }
      // The bar after the loop may not carry on a note of its body.
      while (count >= 2 && starts_tied(b + count * run)) --count;
      if (count < 2) continue;
      const std::size_t body = bars[b + run - 1].second - bars[b].first;
      const std::size_t saving = body * static_cast<std::size_t>(count - 1);
      if (saving > best_saving && saving >= 2) {
        best_saving = saving;
        best_run = run;
        best_count = count;
        best_hoisted = hoisted;
      }
    }
    if (best_count < 2) {
      ++b;
      continue;
    }
    opens[b] = best_hoisted ? 2 : 1;
    closes[b + best_run - 1] = best_count;
    const std::size_t end = b + best_run * static_cast<std::size_t>(best_count);
    for (std::size_t k = b + best_run; k < end; ++k) skipped[k] = 1;
    ++*folded;
    b = end;
  }
}

// A part's stream in atoms, taken a note at a time, and its lines, a block
// of bars at a time: only the atoms not yet written are held.
class Importer::PartWriter {
 public:
  PartWriter(Importer& in, int part, bool tempo)
      : in_(in), letter_(PartLetter(part)), tempo_(tempo) {}

  // The next note, whose end is known, and the rest before it.
  void Add(const HeldNote& held) {
    Add(held.note, held.changes.data(), held.changes.data() + held.changes.size());
  }
  void Add(const Note& n, const Change* changes, const Change* changes_end) {
    Emit(now_, n.start, Atom::kRest, 0, "");
    std::string before;
    if (n.voice != voice_) before += "@" + std::to_string(voice_ = n.voice);
    if (n.volume != volume_) before += "v" + std::to_string(volume_ = n.volume);
    if (n.pan != pan_) before += "p" + std::to_string(pan_ = n.pan);
    // Its changes while it sounds, each on a tie of its own.
    std::int64_t from = n.start;
    Atom::Kind kind = Atom::kNote;
    for (; changes != changes_end; ++changes) {
      const Change& change = *changes;
      if (change.tick >= n.end) break;
      std::string at;
      if (change.voice != voice_) at += "@" + std::to_string(voice_ = change.voice);
      if (change.volume != volume_) at += "v" + std::to_string(volume_ = change.volume);
      if (change.pan != pan_) at += "p" + std::to_string(pan_ = change.pan);
      if (at.empty() || change.tick <= from) {
        before += at;
        continue;
      }
      Emit(from, change.tick, kind, n.key, before);
      kind = Atom::kTie;
      before = at;
      from = change.tick;
    }
    Emit(from, n.end, kind, n.key, before);
    now_ = n.end;
  }

  // Rests on to `tick`, the end of the song or a bar line before the next
  // note: a rest is cut at bar lines all the same.
  void RestTo(std::int64_t tick) {
    if (tick <= now_) return;
    Emit(now_, tick, Atom::kRest, 0, "");
    now_ = tick;
  }
  std::int64_t now() const { return now_; }

  // The repeated runs of bars, once every atom is in.
  void PlanLoops(int* folded) {
    const std::vector<std::pair<std::size_t, std::size_t>> bars = AllBars();
    opens_.assign(bars.size(), 0);
    skipped_.assign(bars.size(), 0);
    closes_.assign(bars.size(), 0);
    import::PlanLoops(atoms_, bars, opens_, closes_, skipped_, folded);
  }

  // The lines of block `block`, whose atoms are all in; they are then let go.
  void Block(std::int64_t block, std::string& out);

 private:
  // Splits [start, end) at bar lines and tempo changes.
  void Emit(std::int64_t start, std::int64_t end, Atom::Kind kind, int key, std::string before) {
    while (start < end) {
      while (next_bar_tick_ <= start) next_bar_tick_ = in_.bars_.BarStart(++bar_ + 1);
      std::int64_t cut = std::min(end, next_bar_tick_);
      std::string t;
      if (tempo_) {
        const auto& changes = in_.tempo_changes_;
        while (change_ < changes.size() && changes[change_].first < start) ++change_;
        if (change_ < changes.size() && changes[change_].first == start) {
          t = "t" + std::to_string(changes[change_].second);
          ++change_;
        }
        if (change_ < changes.size()) cut = std::min(cut, changes[change_].first);
      }
      atoms_.push_back({start, static_cast<int>(cut - start), kind, key, t + before});
      before.clear();
      if (kind == Atom::kNote) kind = Atom::kTie;
      start = cut;
    }
  }

  // The atoms of every bar, from the first held.
  std::vector<std::pair<std::size_t, std::size_t>> AllBars() const {
    const std::int64_t bar_count = in_.Bar(in_.end_ - 1) + 1;
    std::vector<std::pair<std::size_t, std::size_t>> bars;
    bars.reserve(static_cast<std::size_t>(bar_count));
    for (std::size_t a = first_, b = 0; b < static_cast<std::size_t>(bar_count); ++b) {
      const std::size_t from = a;
      const std::int64_t bar_end = in_.bars_.BarStart(static_cast<std::int64_t>(b) + 1);
      while (a < atoms_.size() && atoms_[a].start < bar_end) ++a;
      bars.emplace_back(from, a);
    }
    return bars;
  }

  // The text of one atom at default length `dflt`, the octave moved from `oct`.
  template <typename Out>
  void Text(const Atom& a, int dflt, int& oct, Out& out, std::int64_t& records) {
    out += a.before;
    for (char c : a.before) records += c >= 'a' || c == '@';  // a record per command
    const char* sep = "&";
    if (a.kind == Atom::kNote) {
      const Spelled s = SpellKey(a.key);
      if (oct >= 0 && s.octave == oct + 1) {
        out += '>';
      } else if (oct >= 0 && s.octave == oct - 1) {
        out += '<';
      } else if (s.octave != oct) {
        out += "o" + std::to_string(s.octave);
      }
      oct = s.octave;
      out += s.name;
    } else if (a.kind == Atom::kTie) {
      out += '&';
    } else {
      out += 'r';
      sep = "r";
    }
    // The same lengths come back all through a song: each is spelled once
    // for each kind and default.
    std::vector<Length>& by_ticks = lengths_[static_cast<std::size_t>(dflt) * 3 + a.kind];
    if (by_ticks.size() <= static_cast<std::size_t>(a.ticks)) {
      by_ticks.resize(static_cast<std::size_t>(a.ticks) + 1);
    }
    Length* const it = &by_ticks[static_cast<std::size_t>(a.ticks)];
    if (it->pieces == 0) {
      const std::vector<int>& spelled = in_.speller_.Pieces(a.ticks, dflt);
      std::vector<int> pieces(spelled.begin(), spelled.end());
      // A bare '&' reads as a slip before a note: every piece after an '&'
      // has its length written, and a note's piece of the default length
      // comes first, where it needs none.
      if (a.kind == Atom::kNote) {
        const auto d = std::find(pieces.begin(), pieces.end(), dflt);
        if (d != pieces.end()) std::rotate(pieces.begin(), d, d + 1);
      }
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) it->text += sep;
        const bool bare_allowed = a.kind == Atom::kRest || (a.kind == Atom::kNote && k == 0);
        it->text += in_.speller_.Suffix(pieces[k], bare_allowed ? dflt : 0);
      }
      it->pieces = static_cast<std::int64_t>(pieces.size());
    }
    records += it->pieces;
    out += it->text;
  }

  char Opens(std::size_t bar) const { return bar < opens_.size() ? opens_[bar] : 0; }
  int Closes(std::size_t bar) const { return bar < closes_.size() ? closes_[bar] : 0; }
  bool Skipped(std::size_t bar) const { return bar < skipped_.size() && skipped_[bar]; }

  // The text of bar `bar`, atoms [from, to), with the loop it opens or
  // closes. Its octaves are the compiler's, not the driver's: a body is
  // compiled once, and the octave after it is the one its end left, as
  // written out.
  template <typename Out>
  void BarText(std::size_t bar, std::size_t from, std::size_t to, int dflt, int& oct, Out& out,
               std::int64_t& records) {
    std::size_t x = from;
    if (Opens(bar) == 2 && x < to) {
      Atom first = atoms_[x++];
      out += first.before;
      for (char c : first.before) records += c >= 'a' || c == '@';
      first.before.clear();
      out += '[';
      Text(first, dflt, oct, out, records);
    } else if (Opens(bar)) {
      out += '[';
    }
    for (; x < to; ++x) Text(atoms_[x], dflt, oct, out, records);
    if (Closes(bar) > 0) {
      out += "]" + std::to_string(Closes(bar));
      records += 2;  // the loop's start and its end
    }
  }

  Importer& in_;
  const char letter_;
  const bool tempo_;  // the part that carries the tempo changes
  std::vector<Atom> atoms_;
  std::size_t first_ = 0;  // the first atom not yet written
  std::int64_t now_ = 0;   // where the atoms end
  std::size_t change_ = 0;
  std::int64_t next_bar_tick_ = 0;
  std::int64_t bar_ = -1;
  int voice_ = 0, volume_ = kStartVolume, pan_ = kBothSides;
  struct Length {
    std::string text;  // after the note's name, the '&' or the 'r'
    std::int64_t pieces = 0;
  };
  // By default and kind, then by ticks: the defaults are lengths of a
  // form, a whole note and a half at most.
  std::array<std::vector<Length>, 3 * (kTicksPerWholeNote * 3 / 2 + 1)> lengths_;
  // The loops: where each opens (2: the commands before its first atom
  // written before it), its count where it closes, the bars that its
  // repeats leave unwritten; empty without loops.
  std::vector<char> opens_, skipped_;
  std::vector<int> closes_;
};

void Importer::PartWriter::Block(std::int64_t block, std::string& out) {
  const std::int64_t bar_count = in_.Bar(in_.end_ - 1) + 1;
  const std::int64_t first = block * kBarsPerComment;
  const std::int64_t last = std::min(first + kBarsPerComment, bar_count);
  const std::int64_t block_end = in_.bars_.BarStart(last);
  const std::vector<Atom>& atoms = atoms_;
  // The atoms of each bar written in the block, and its number.
  std::vector<std::pair<std::size_t, std::size_t>> bar_atoms;
  std::vector<std::size_t> bar_index;
  std::size_t a = first_;
  for (std::int64_t b = first; b < last; ++b) {
    const std::size_t from = a;
    const std::int64_t bar_end = in_.bars_.BarStart(b + 1);
    while (a < atoms.size() && atoms[a].start < bar_end) ++a;
    if (Skipped(static_cast<std::size_t>(b))) continue;
    bar_atoms.emplace_back(from, a);
    bar_index.push_back(static_cast<std::size_t>(b));
  }
  const std::size_t block_atoms_end = a;
  // Lines of whole bars while they fit; a bar too long for a line is
  // broken between its atoms.
  std::size_t b = 0;
  while (b < bar_atoms.size()) {
    int line_octave = -1;
    for (std::size_t k = bar_atoms[b].first; k < atoms.size() && line_octave < 0; ++k) {
      if (atoms[k].start >= block_end) break;
      if (atoms[k].kind == Atom::kNote) line_octave = SpellKey(atoms[k].key).octave;
    }
    // The defaults worth trying: a quarter, and the two lengths that the
    // line's first bars have most often.
    std::map<int, int> seen;
    for (std::size_t k = bar_atoms[b].first;
         k < bar_atoms[std::min(b + 2, bar_atoms.size() - 1)].second; ++k) {
      if (FormText(atoms[k].ticks)) ++seen[atoms[k].ticks];
    }
    std::vector<std::pair<int, int>> often;  // count, length
    for (const auto& [ticks, count] : seen) often.emplace_back(count, ticks);
    std::sort(often.begin(), often.end(), std::greater<>());
    std::set<int> candidates = {kQuarter};
    for (std::size_t k = 0; k < often.size() && k < 2; ++k) candidates.insert(often[k].second);
    // Each default measured over the bars that fit, the best then written.
    const auto head = [&](int dflt) {
      std::string line(1, letter_);
      if (line_octave >= 0) line += " o" + std::to_string(line_octave);
      return line + " l" + FormText(dflt);
    };
    std::size_t best_size = 0;
    std::size_t best_bars = 0;
    int best_dflt = kQuarter;
    std::int64_t best_records = 0;
    for (int dflt : candidates) {
      std::size_t size = head(dflt).size();
      int oct = line_octave;
      std::size_t fit = 0;
      std::int64_t records = 0;
      for (std::size_t k = b; k < bar_atoms.size(); ++k) {
        Measure piece;
        int o = oct;
        std::int64_t bar_records = 0;
        BarText(bar_index[k], bar_atoms[k].first, bar_atoms[k].second, dflt, o, piece, bar_records);
        if (size + 1 + piece.size() > kLineWidth && fit > 0) break;
        size += 1 + piece.size();
        oct = o;
        records += bar_records;
        ++fit;
        if (size > kLineWidth) break;
      }
      if (fit > best_bars || (fit == best_bars && size < best_size)) {
        best_size = size;
        best_bars = fit;
        best_dflt = dflt;
        best_records = records;
      }
    }
    std::string best_line;
    if (best_size <= kLineWidth || best_bars > 1) {
      best_line = head(best_dflt);
      best_line.reserve(best_size);
      int oct = line_octave;
      std::int64_t records = 0;
      for (std::size_t k = b; k < b + best_bars; ++k) {
        best_line += ' ';
        BarText(bar_index[k], bar_atoms[k].first, bar_atoms[k].second, best_dflt, oct, best_line,
                records);
      }
    }
    if (best_size <= kLineWidth || best_bars > 1) {
      out += best_line + "\n";
      in_.records_ += best_records;
    } else {
      // One bar alone is too long: its atoms over as many lines as it takes.
      const int dflt = best_dflt;
      std::string line;
      int oct = -1;
      const char opened = Opens(bar_index[b]);
      for (std::size_t x = bar_atoms[b].first; x < bar_atoms[b].second; ++x) {
        Atom atom = atoms[x];
        if (x == bar_atoms[b].first && opened) {
          line = std::string(1, letter_) + " l" + FormText(dflt) + " ";
          if (opened == 2) {
            line += atom.before;
            for (char c : atom.before) in_.records_ += c >= 'a' || c == '@';
            atom.before.clear();
          }
          line += '[';
        }
        std::string piece;
        int o = oct;
        std::int64_t records = 0;
        Text(atom, dflt, o, piece, records);
        if (line.empty() || (line.size() + piece.size() > kLineWidth && line.back() != '[')) {
          if (!line.empty()) out += line + "\n";
          line = std::string(1, letter_) + " l" + FormText(dflt) + " ";
          o = -1;
          piece.clear();
        }
        in_.records_ += records;
        if (piece.empty()) Text(atom, dflt, o, piece, records);
        line += piece;
        oct = o;
      }
      if (Closes(bar_index[b]) > 0) {
        line += "]" + std::to_string(Closes(bar_index[b]));
        in_.records_ += 2;
      }
      out += line + "\n";
    }
    b += std::max<std::size_t>(best_bars, 1);
  }
  // The block's atoms are let go; the held ones moved down now and then.
  first_ = block_atoms_end;
  if (first_ > 4096 && first_ * 2 > atoms_.size()) {
    atoms_.erase(atoms_.begin(), atoms_.begin() + static_cast<std::ptrdiff_t>(first_));
    first_ = 0;
  }
}

// The score's text: its title and tempo, then the parts together a block of
// bars at a time, each block written once every part's atoms reach its end.
class Importer::ScoreWriter {
 public:
  ScoreWriter(Importer& in, const std::array<bool, kPartCount>& loops, int* folded, TextOut out)
      : in_(in), loops_(loops), folded_(folded), out_(std::move(out)) {
    in_.records_ = 0;
    bool tempo = true;
    for (int p = 0; p < kPartCount; ++p) {
      if (!in_.used_[static_cast<std::size_t>(p)]) continue;
      parts_[static_cast<std::size_t>(p)].writer = std::make_unique<PartWriter>(in_, p, tempo);
      tempo = false;
    }
    bar_count_ = in_.Bar(in_.end_ - 1) + 1;
    block_count_ = (bar_count_ + kBarsPerComment - 1) / kBarsPerComment;
    out_(in_.Title() + "\n" + std::to_string(in_.timer_b_) + "\n");
  }

  // Part `part`'s next note, whose end may yet be cut (Cut) until the next
  // note or the frontier (Advance) passes it.
  void Take(int part, HeldNote&& held) {
    Part& p = parts_[static_cast<std::size_t>(part)];
    if (p.last) p.writer->Add(*p.last);
    p.last = std::move(held);
  }
  void Cut(int part, std::int64_t tick) {
    Part& p = parts_[static_cast<std::size_t>(part)];
    if (p.last) p.last->note.end = tick;
  }
  // Every part's notes, held: each part's atoms are made, its loops
  // planned and its blocks written in turn, then let go, and the blocks
  // put together.
  void Whole(const std::vector<Collected>& collected) {
    std::vector<std::vector<std::string>> blocks(kPartCount);
    for (std::size_t p = 0; p < parts_.size(); ++p) {
      std::unique_ptr<PartWriter>& writer = parts_[p].writer;
      if (!writer) continue;
      const Collected& part = collected[p];
      std::size_t change = 0;
      for (const Note& n : part.notes) {
        const std::size_t from = change;
        while (change < part.changes.size() && part.changes[change].note == n.id) ++change;
        writer->Add(n, part.changes.data() + from, part.changes.data() + change);
      }
      writer->RestTo(in_.end_);
      if (loops_[p]) writer->PlanLoops(folded_);
      blocks[p].resize(static_cast<std::size_t>(block_count_));
      for (std::int64_t b = 0; b < block_count_; ++b) {
        writer->Block(b, blocks[p][static_cast<std::size_t>(b)]);
      }
      writer.reset();
    }
    for (; block_ < block_count_; ++block_) {
      for (std::size_t p = 0; p < parts_.size(); ++p) {
        texts_[p].clear();
        if (!blocks[p].empty()) texts_[p].swap(blocks[p][static_cast<std::size_t>(block_)]);
      }
      Put();
    }
  }

  // The tick that the walk waits for before the parts are looked at again:
  // blocks are written some at a time, which costs less than one by one
  // and holds little more.
  std::int64_t waiting_for() const {
    return block_ < block_count_ ? in_.bars_.BarStart(BlockEnd(
                                       std::min(block_ + kBlocksAtOnce - 1, block_count_ - 1)))
                                 : INT64_MAX;
  }

  // No note to come starts before `frontier`: the notes that end by it are
  // what they will be, and the rests up to it too; the blocks that every
  // part reaches the end of are written.
  void Advance(std::int64_t frontier) {
    frontier = std::min(frontier, in_.end_);
    for (Part& p : parts_) {
      if (!p.writer) continue;
      if (p.last && p.last->note.end <= frontier) {
        p.writer->Add(*p.last);
        p.last.reset();
      }
      const std::int64_t until =
          p.last ? std::min<std::int64_t>(p.last->note.start, frontier) : frontier;
      if (until > p.writer->now()) p.writer->RestTo(in_.bars_.BarStart(in_.Bar(until)));
    }
    WriteReady();
  }

  // Every note is in.
  void Finish() {
    for (Part& p : parts_) {
      if (!p.writer) continue;
      if (p.last) p.writer->Add(*p.last);
      p.last.reset();
      p.writer->RestTo(in_.end_);
    }
    WriteReady();
  }

 private:
  struct Part {
    std::unique_ptr<PartWriter> writer;  // none for a part without notes
    std::optional<HeldNote> last;
  };
  static constexpr std::int64_t kBlocksAtOnce = 16;
  std::int64_t BlockEnd(std::int64_t block) const {
    return std::min((block + 1) * kBarsPerComment, bar_count_);
  }
  void WriteReady() {
    for (; block_ < block_count_; ++block_) {
      const std::int64_t end = in_.bars_.BarStart(BlockEnd(block_));
      for (const Part& p : parts_) {
        if (p.writer && p.writer->now() < end) return;
      }
      for (std::size_t p = 0; p < parts_.size(); ++p) {
        texts_[p].clear();
        if (parts_[p].writer) parts_[p].writer->Block(block_, texts_[p]);
      }
      Put();
    }
  }
  // Block `block_`, its parts' lines in `texts_`.
  void Put() {
    // A block that loops before it have played through holds nothing.
    if (std::all_of(texts_.begin(), texts_.end(), [](const std::string& t) { return t.empty(); })) {
      return;
    }
    std::string text;
    if (!first_block_) text += "\n";
    first_block_ = false;
    text += "; bar " + std::to_string(block_ * kBarsPerComment + 1) + "\n";
    for (const std::string& t : texts_) text += t;
    out_(text);
  }

  Importer& in_;
  const std::array<bool, kPartCount> loops_;
  int* folded_;
  TextOut out_;
  std::array<Part, kPartCount> parts_;
  std::array<std::string, kPartCount> texts_;
  std::int64_t bar_count_ = 0;
  std::int64_t block_count_ = 0;
  std::int64_t block_ = 0;  // the next to write
  bool first_block_ = true;
};

std::string Importer::Title() const {
  std::string title = file_.title.empty() ? options_.title : file_.title;
  // One line of text that the linter takes as it is: printable ASCII.
  for (char& c : title) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  if (title.size() > 200) title.resize(200);
  return title;
}

std::string Importer::Write(const std::array<bool, kPartCount>& loops, int* folded) {
  std::string mml;
  ScoreWriter writer(*this, loops, folded, [&](const std::string& text) { mml += text; });
  writer.Whole(collected_);
  return mml;
}

void Importer::FindTempos() {
  for (const MidiEvent& e : file_.tempo_and_meter) {
    if (e.status == kStatusMeta && e.a == kMetaTempo) tempos_.push_back({e.tick, e.value});
  }
  if (tempos_.empty() || tempos_.front().tick > 0) tempos_.insert(tempos_.begin(), {0, 500000});
}

void Importer::FindBars() {
  for (const MidiEvent& e : file_.tempo_and_meter) {
    if (e.status != kStatusMeta || e.a != kMetaTimeSignature) continue;
    const std::int64_t tick = Round(Exact(e.tick), 1);
    if (tick >= kMaxTick) break;
    const double whole = e.b < 16 ? kTicksPerWholeNote / std::pow(2.0, e.b) : 0;
    bars_.Add(tick, static_cast<int>(std::max(1.0, std::round(e.value * whole))));
  }
}

// The notes of the file with the state of their channels when each began,
// rounded to the grid, and every event that cannot be kept counted.
void Importer::ReadEvents(Pass pass, ScoreWriter* writer) {
  struct Sound {
    std::uint8_t volume, pan, voice;
  };
  struct Channel {
    int program = 0;
    int cc7 = 100, cc11 = 127, cc10 = 64;
    std::array<std::int64_t, 128> on;  // the number of the note sounding on each key
    std::array<std::uint8_t, 128> velocity{};
    std::array<Sound, 128> now{};           // how the note on each key plays now
    std::array<double, 128> start_error{};  // in ms, of the note on each key
    // Its notes not yet given a voice, from number `base` on; open while
    // they sound.
    // They are those of `held` from `head` on, `held`'s first numbered `base`.
    std::vector<std::pair<HeldNote, bool>> held;
    std::size_t head = 0;
    std::int64_t base = 0;
    HeldNote& Held(std::int64_t number) {
      return held[static_cast<std::size_t>(number - base)].first;
    }
    bool none_held() const { return head == held.size(); }
    bool drum = false;
    int sounding = 0;
    Channel() { on.fill(-1); }
  };
  std::array<Channel, kMidiChannels> channels;
  for (int c = 0; c < kMidiChannels; ++c)
    channels[static_cast<std::size_t>(c)].drum = c == kDrumChannel;
  // The tick from which each channel's next notes may get their voices.
  std::array<std::int64_t, kMidiChannels> wait;
  wait.fill(INT64_MAX);
  // At most the least of `wait`: before it, no channel is tried.
  std::int64_t soonest = INT64_MAX;
  // The second walk reads as the first did, and tells nothing again.
  Losses untold;
  Losses& losses = pass == Pass::kCount ? losses_ : untold;
  std::uint32_t read = 0;  // the notes
  std::array<double, 128> attenuation_of{};
  for (int cc = 1; cc < 128; ++cc)
    attenuation_of[static_cast<std::size_t>(cc)] = play::MidiAttenuation(cc);
  std::array<std::uint8_t, 128> voice_of{};  // of each program
  for (int program = 0; program < 128; ++program)
    voice_of[static_cast<std::size_t>(program)] =
        static_cast<std::uint8_t>(play::VoiceForProgram(program));
  // The loudness as the preview writes it, on the volume curve: a note at
  // the preview's velocity is as loud as the channel's volume (a drum, whose
  // channel's volume the preview leaves as it is, as loud as its velocity
  // says). The 'v' number.
  const auto loudness = [&](const Channel& ch, int velocity, std::int64_t at) {
    double attenuation = -attenuation_of[play::kNoteVelocity];
    bool silent = false;
    for (int cc : {ch.cc7, ch.cc11, velocity}) {
      if (cc == 0) {
        silent = true;
      } else {
        attenuation += attenuation_of[static_cast<std::size_t>(cc)];
      }
    }
    const double v = std::round((2 * kMaxVolume + 6 - attenuation) / 2);
    if (silent || v < 0) losses.Add("notes quieter than v0 (played at v0)", Bar(at));
    return silent ? 0 : static_cast<int>(std::clamp(v, 0.0, 15.0));
  };
  // The 'p' number: left, both sides, right.
  const auto side = [](const Channel& ch) {
    return ch.cc10 < 43 ? 2 : ch.cc10 > 85 ? 1 : kBothSides;
  };
  std::size_t tempo = 0;
  const int grid = options_.grid;
  double error_sum = 0;
  double max_error_ms = 0;
  std::int64_t error_count = 0;
  std::uint64_t last_tick = 0;
  const std::string shorter =
      grid == 1 ? "notes shorter than a tick" : "notes shorter than the grid";
  const auto end_note = [&](Channel& ch, int key, std::int64_t at, double exact) {
    const std::int64_t number = ch.on[static_cast<std::size_t>(key)];
    ch.on[static_cast<std::size_t>(key)] = -1;
    --ch.sounding;
    wait[static_cast<std::size_t>(&ch - channels.data())] = 0;  // its voices given when next tried
    soonest = 0;
    ch.held[static_cast<std::size_t>(number - ch.base)].second = false;
    Note& n = ch.Held(number).note;
    n.end = static_cast<std::int32_t>(at);
    // A drum sounds as long whatever its note's length: the shortest
    // stroke is kept, a step long.
    if (n.end <= n.start && ch.drum && n.start + grid < kMaxTick) {
      n.end = static_cast<std::int32_t>(n.start + grid);
    }
    if (n.end <= n.start) {
      losses.Add(shorter, Bar(n.start));
      n.end = n.start;  // dropped below
      return;
    }
    const double ms_per_tick = tempos_[tempo].us / 1e3 / kQuarter;
    const double errors[] = {ch.start_error[static_cast<std::size_t>(key)],
                             std::fabs(static_cast<double>(n.end) - exact) * ms_per_tick};
    for (double ms : errors) {
      max_error_ms = std::max(max_error_ms, ms);
      error_sum += ms;
      ++error_count;
    }
  };

  // A channel's notes from its first on to those that start by `at`, at one
  // tick the highest first, each given its voice once its end, and those of
  // the notes before it, are known: a voice's notes that end within
  // kLegatoTicks of a note's start are cut there, and no note to come
  // starts before `at`.
  const auto give_voices = [&](int c, std::int64_t at) {
    Channel& ch = channels[static_cast<std::size_t>(c)];
    wait[static_cast<std::size_t>(c)] = INT64_MAX;
    while (!ch.none_held()) {
      const std::int64_t start = ch.held[ch.head].first.note.start;
      if (start + kLegatoTicks >= at) {
        wait[static_cast<std::size_t>(c)] = start + kLegatoTicks + 1;
        break;
      }
      std::size_t end = ch.head;
      bool open = false;
      while (end < ch.held.size() && ch.held[end].first.note.start == start) {
        open = open || ch.held[end].second;
        ++end;
      }
      if (open) break;  // tried again once a note of the channel ends
      // The highest first, those of one key in the order read.
      for (std::size_t k = ch.head + 1; k < end; ++k) {
        for (std::size_t j = k;
             j > ch.head && ch.held[j - 1].first.note.key < ch.held[j].first.note.key; --j) {
          std::swap(ch.held[j - 1], ch.held[j]);
        }
      }
      for (std::size_t k = ch.head; k < end; ++k) {
        HeldNote& h = ch.held[k].first;
        // A note of no length is dropped.
        if (h.note.end > h.note.start) AssignNote(c, std::move(h), pass, writer);
      }
      ch.head = end;
    }
    // Those given their voices are let go now and then.
    if (ch.head > 64 && ch.head * 2 > ch.held.size()) {
      ch.held.erase(ch.held.begin(), ch.held.begin() + static_cast<std::ptrdiff_t>(ch.head));
      ch.base += static_cast<std::int64_t>(ch.head);
      ch.head = 0;
    }
  };
  // No note to come starts before this tick.
  const auto frontier = [&](std::int64_t at) {
    for (const Channel& ch : channels) {
      if (!ch.none_held()) at = std::min<std::int64_t>(at, ch.held[ch.head].first.note.start);
    }
    return at;
  };
  // The first bar that each program plays in.
  std::array<bool, 128> program_played{};
  const auto played = [&](int program, std::int64_t at) {
    if (program_played[static_cast<std::size_t>(program)]) return;
    program_played[static_cast<std::size_t>(program)] = true;
    programs_.emplace(program, Bar(at));
  };
  std::int64_t given_at = -1;
  MidiEvents events(file_);
  // Read some at a time, which keeps each of the two loops quick.
  std::vector<MidiEvent> batch(512);
  std::size_t batch_size = 0, next = 0;
  bool timed = false;  // `exact` and `at` are those of `last_tick`
  double exact = 0;
  std::int64_t at = 0;
  for (;;) {
    if (next == batch_size) {
      batch_size = 0;
      next = 0;
      while (batch_size < batch.size() && events.Next(&batch[batch_size])) ++batch_size;
      if (batch_size == 0) break;
    }
    const MidiEvent& e = batch[next++];
    while (tempo + 1 < tempos_.size() && tempos_[tempo + 1].tick <= e.tick) ++tempo;
    // Many events share a tick: its time is worked out once.
    if (e.tick != last_tick || !timed) {
      last_tick = e.tick;
      timed = true;
      exact = Exact(e.tick);
      at = Round(exact, grid);
    }
    if (at != given_at) {
      given_at = at;
      if (at >= soonest) {
        soonest = INT64_MAX;
        for (int c = 0; c < kMidiChannels; ++c) {
          if (at >= wait[static_cast<std::size_t>(c)]) give_voices(c, at);
          soonest = std::min(soonest, wait[static_cast<std::size_t>(c)]);
        }
      }
      if (writer && at >= writer->waiting_for()) writer->Advance(frontier(at));
    }
    const int kind = e.status & 0xF0;
    Channel& ch = channels[e.status & 0x0F];
    const int c = e.status & 0x0F;
    if (at >= kMaxTick && !(kind == 0x80 && e.status < 0xF0)) {
      losses.Add("events past bar " + std::to_string(Bar(kMaxTick) + 1), Bar(kMaxTick));
      continue;
    }
    if (e.status == kStatusMeta) {
      if (e.a == kMetaTempo || e.a == kMetaTimeSignature) continue;
      const char* what = MetaKind(e.a);
      losses.Add(what ? what : "meta events of type " + std::to_string(e.a), Bar(at));
      continue;
    }
    if (e.status == kStatusSysEx) {
      losses.Add("SysEx", Bar(at));
      continue;
    }
    switch (kind) {
      case 0x90: {
        if (options_.map.given && options_.map.parts[static_cast<std::size_t>(c)].empty()) {
          losses.Add("notes on channels that --map leaves out", Bar(at));
          break;
        }
        if (ch.on[e.a] >= 0) {
          losses.Add("notes struck again while they sound (the first cut there)", Bar(at));
          end_note(ch, e.a, at, exact);
        }
        int key = e.a;
        const int lowest = play::MidiKey(kCodeFirstNote);
        const int highest = play::MidiKey(kCodeLastNote);
        if (key < lowest || key > highest) {
          losses.Add("notes outside o0 c to o7 b+ (moved by octaves into it)", Bar(at));
          while (key < lowest) key += kOctaveSteps;
          while (key > highest) key -= kOctaveSteps;
        }
        const bool drum = c == kDrumChannel;
        const int volume = loudness(ch, e.b, at);
        const int pan = side(ch);
        ch.velocity[e.a] = e.b;
        int voice = play::DrumVoice();
        if (!drum) {
          voice = voice_of[static_cast<std::size_t>(ch.program)];
          if (pass == Pass::kCount) played(ch.program, at);
        }
        ch.now[e.a] = {static_cast<std::uint8_t>(volume), static_cast<std::uint8_t>(pan),
                       static_cast<std::uint8_t>(voice)};
        ch.on[e.a] = ch.base + static_cast<std::int64_t>(ch.held.size());
        wait[static_cast<std::size_t>(c)] =
            std::min(wait[static_cast<std::size_t>(c)], at + kLegatoTicks + 1);
        soonest = std::min(soonest, at + kLegatoTicks + 1);
        ++ch.sounding;
        ch.held.emplace_back(
            HeldNote{{read++, static_cast<std::int32_t>(at), static_cast<std::int32_t>(at),
                      static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(volume),
                      static_cast<std::uint8_t>(pan), static_cast<std::uint8_t>(voice)},
                     {}},
            true);
        ch.start_error[e.a] =
            std::fabs(static_cast<double>(at) - exact) * tempos_[tempo].us / 1e3 / kQuarter;
        break;
      }
      case 0x80:
        if (ch.on[e.a] >= 0) end_note(ch, e.a, std::min(at, kMaxTick), exact);
        break;
      case 0xB0: {
        int* value = e.a == 7 ? &ch.cc7 : e.a == 11 ? &ch.cc11 : e.a == 10 ? &ch.cc10 : nullptr;
        if (value) {
          const bool changed = *value != e.b;
          *value = e.b;
          // The notes that sound take it from its tick, tied across it.
          for (int key = 0; changed && ch.sounding > 0 && key < 128; ++key) {
            const std::int64_t number = ch.on[static_cast<std::size_t>(key)];
            if (number < 0) continue;
            HeldNote& held = ch.Held(number);
            Note& n = held.note;
            const int volume = loudness(ch, ch.velocity[static_cast<std::size_t>(key)], at);
            const int pan = side(ch);
            Sound& now = ch.now[static_cast<std::size_t>(key)];
            now.volume = static_cast<std::uint8_t>(volume);
            now.pan = static_cast<std::uint8_t>(pan);
            if (at <= n.start) {
              n.volume = now.volume;
              n.pan = now.pan;
            } else if (pass != Pass::kCount) {
              held.changes.push_back(
                  {n.id, static_cast<std::int32_t>(at), now.volume, now.pan, now.voice});
            }
          }
        } else if (e.a == 64) {
          losses.Add("sustain pedal (control change 64)", Bar(at));
        } else {
          losses.Add("control change " + std::to_string(e.a), Bar(at));
        }
        break;
      }
      case 0xC0:
        if (c == kDrumChannel) {
          losses.Add("program changes on the drum channel", Bar(at));
        } else {
          ch.program = e.a;
          // The notes that sound take the voice from its tick, tied across
          // it, as the preview writes a voice changed inside a tied note; at
          // a note's first tick it is the next note's.
          const std::uint8_t voice = voice_of[e.a];
          for (int key = 0; ch.sounding > 0 && key < 128; ++key) {
            const std::int64_t number = ch.on[static_cast<std::size_t>(key)];
            if (number < 0) continue;
            HeldNote& held = ch.Held(number);
            const Note& n = held.note;
            Sound& now = ch.now[static_cast<std::size_t>(key)];
            if (at <= n.start || now.voice == voice) continue;
            now.voice = voice;
            if (pass == Pass::kCount) {
              played(e.a, at);
            } else {
              held.changes.push_back(
                  {n.id, static_cast<std::int32_t>(at), now.volume, now.pan, voice});
            }
          }
        }
        break;
      case 0xE0:
        if ((e.b << 7 | e.a) != 0x2000) losses.Add("pitch bend", Bar(at));
        break;
      case 0xA0: losses.Add("key pressure", Bar(at)); break;
      case 0xD0: losses.Add("channel pressure", Bar(at)); break;
      default: break;
    }
  }
  // Notes still sounding end with the file.
  exact = Exact(last_tick);
  for (Channel& ch : channels) {
    for (int key = 0; key < 128; ++key) {
      if (ch.on[static_cast<std::size_t>(key)] < 0) continue;
      losses.Add("notes without an end (ended with the file)",
                 Bar(ch.Held(ch.on[static_cast<std::size_t>(key)]).note.start));
      end_note(ch, key, std::min(Round(exact, grid), kMaxTick), exact);
    }
  }
  wait.fill(0);
  for (int c = 0; c < kMidiChannels; ++c) give_voices(c, INT64_MAX);
  if (pass != Pass::kCount) return;
  result_.max_error_ms = max_error_ms;
  if (error_count > 0) result_.mean_error_ms = error_sum / static_cast<double>(error_count);
}

// A channel's note into a voice, none of which plays two at once: it goes
// to the free voice whose last note is nearest to it, so that each line
// moves as little as it can, and a voice is added only when none is free.
// The notes come in the time order they were read in; at one tick the
// highest first.
void Importer::AssignNote(int channel, HeldNote&& held, Pass pass, ScoreWriter* writer) {
  const Note& n = held.note;
  std::vector<Voice>& voices = voices_[static_cast<std::size_t>(channel)];
  Losses untold;
  Losses& losses = pass == Pass::kCount ? voice_losses_[static_cast<std::size_t>(channel)] : untold;
  const std::size_t most =
      options_.map.given ? options_.map.parts[static_cast<std::size_t>(channel)].size() : SIZE_MAX;
  // The part that the voice's notes go to, on the second walk.
  const auto part = [&](std::size_t voice) {
    // A voice the first walk did not make (the file changed between the
    // walks) has no part.
    const std::vector<int>& parts = part_of_[static_cast<std::size_t>(channel)];
    return pass == Pass::kCount || voice >= parts.size() ? -1 : parts[voice];
  };
  std::size_t best = SIZE_MAX;
  int best_distance = INT32_MAX;
  for (std::size_t k = 0; k < voices.size(); ++k) {
    const Voice& v = voices[k];
    if (v.free_at > n.start) continue;
    const int distance = v.last_key < 0 ? 1000 : std::abs(v.last_key - n.key);
    if (distance < best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  if (best == SIZE_MAX) {
    for (std::size_t k = 0; k < voices.size(); ++k) {
      Voice& v = voices[k];
      if (v.free_at - n.start <= kLegatoTicks && v.last_start < n.start) {
        losses.Add("notes overlapping in one voice (cut where the next begins)", Bar(n.start));
        v.sounding -= v.free_at - n.start;
        v.last_end = n.start;
        v.free_at = n.start;
        const int p = part(k);
        if (p >= 0) {
          if (pass == Pass::kStream) {
            writer->Cut(p, n.start);
          } else {
            std::vector<Note>& notes = collected_[static_cast<std::size_t>(p)].notes;
            if (!notes.empty()) notes.back().end = n.start;
          }
        }
        best = k;
        break;
      }
    }
  }
  if (best == SIZE_MAX && voices.size() < most) {
    voices.emplace_back();
    best = voices.size() - 1;
  }
  if (best == SIZE_MAX) {
    losses.Add("notes overlapping in one voice (more than --map gives parts for)", Bar(n.start));
    return;
  }
  Voice& v = voices[best];
  v.free_at = n.end;
  v.last_key = n.key;
  v.last_start = n.start;
  v.sounding += n.end - n.start;
  v.key_sum += n.key;
  if (v.count++ == 0) v.first_start = n.start;
  v.last_end = n.end;
  const int p = part(best);
  if (p < 0) return;
  if (pass == Pass::kStream) {
    writer->Take(p, std::move(held));
  } else {
    Collected& part = collected_[static_cast<std::size_t>(p)];
    part.notes.push_back(held.note);
    part.changes.insert(part.changes.end(), held.changes.begin(), held.changes.end());
  }
}

void Importer::ChooseParts() {
  for (Losses& l : voice_losses_) {
    for (const Loss& loss : l.Take()) losses_.Add(loss.what, loss.first_bar - 1, loss.count);
  }
  // Each channel's voices, the highest first.
  struct Kept {
    int channel;
    std::size_t voice;
  };
  std::vector<Kept> kept;
  for (int channel = 0; channel < kMidiChannels; ++channel) {
    const std::vector<Voice>& voices = voices_[static_cast<std::size_t>(channel)];
    part_of_[static_cast<std::size_t>(channel)].assign(voices.size(), -1);
    std::vector<std::size_t> order(voices.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      return voices[x].key_sum / static_cast<double>(voices[x].count) >
             voices[y].key_sum / static_cast<double>(voices[y].count);
    });
    for (std::size_t k : order) kept.push_back({channel, k});
  }
  const auto voice = [&](const Kept& k) -> const Voice& {
    return voices_[static_cast<std::size_t>(k.channel)][k.voice];
  };
  const auto into = [&](const Kept& k, int part) {
    part_of_[static_cast<std::size_t>(k.channel)][k.voice] = part;
    channel_of_[static_cast<std::size_t>(part)] = k.channel;
    used_[static_cast<std::size_t>(part)] = true;
    const Voice& v = voice(k);
    ++result_.parts;
    result_.notes += v.count;
    end_ = std::max(end_, v.last_end);
  };
  if (options_.map.given) {
    std::array<std::size_t, kMidiChannels> next{};
    for (const Kept& k : kept) {
      const std::string& letters = options_.map.parts[static_cast<std::size_t>(k.channel)];
      into(k, letters[next[static_cast<std::size_t>(k.channel)]++] - 'A');
    }
  } else {
    if (kept.size() > kPartCount) {
      std::vector<std::size_t> order(kept.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return voice(kept[x]).sounding > voice(kept[y]).sounding;
      });
      std::vector<bool> keep(kept.size());
      for (std::size_t k = 0; k < kPartCount; ++k) keep[order[k]] = true;
      std::vector<Kept> ten;
      for (std::size_t k = 0; k < kept.size(); ++k) {
        if (keep[k]) {
          ten.push_back(kept[k]);
        } else {
          losses_.Add("voices over ten (their notes dropped)", Bar(voice(kept[k]).first_start),
                      voice(kept[k]).count);
        }
      }
      kept = std::move(ten);
    }
    for (std::size_t k = 0; k < kept.size(); ++k) into(kept[k], static_cast<int>(k));
  }
  // The second walk makes the voices again, as the first did.
  for (std::vector<Voice>& voices : voices_) voices.clear();
}

// Line 2 from the first tempo, a 't' for each later one that Timer B plays
// otherwise; each told with the bpm it plays at.
void Importer::PlanTempo() {
  constexpr std::size_t kMostTold = 20;
  std::size_t told = 0;
  double worst = 0;
  std::size_t untold = 0;
  for (std::size_t k = 0; k < tempos_.size(); ++k) {
    const Tempo& t = tempos_[k];
    const std::int64_t at = Round(Exact(t.tick), 1);
    if (at >= end_) break;
    if (k + 1 < tempos_.size() && Round(Exact(tempos_[k + 1].tick), 1) == at) continue;
    const int nb = TimerBOf(t.us, options_.clock_hz);
    const double file_bpm = 60e6 / t.us;
    const double played = BeatsPerMinute(nb, options_.clock_hz);
    if (at == 0) {
      timer_b_ = nb;
    } else if (nb != (tempo_changes_.empty() ? timer_b_ : tempo_changes_.back().second)) {
      tempo_changes_.emplace_back(at, nb);
    }
    if (told < kMostTold) {
      ++told;
      result_.told.push_back("tempo: bar " + std::to_string(Bar(at) + 1) + ": " +
                             BpmText(file_bpm) + " bpm in the file, plays at " + BpmText(played) +
                             " (" + (at == 0 ? "line 2: " : "t") + std::to_string(nb) + ")");
    } else {
      ++untold;
      worst = std::max(worst, std::fabs(played - file_bpm));
    }
  }
  if (untold > 0) {
    result_.told.push_back("tempo: and " + std::to_string(untold) + " more, none more than " +
                           BpmText(worst) + " bpm off");
  }
}

// Each part's events as it plays them: what is compared, loops expanded.
std::array<std::vector<std::tuple<std::int64_t, int, int>>, kPartCount> PlayedEvents(
    const std::vector<std::uint8_t>& yex) {
  std::array<std::vector<std::tuple<std::int64_t, int, int>>, kPartCount> events;
  const ParsedYex parsed = ParseYex(yex);
  if (!parsed.ok()) return events;
  for (int p = 0; p < kPartCount; ++p) {
    play::PartWalker walker(parsed.image.parts[static_cast<std::size_t>(p)], p,
                            play::MaxTicks(play::PlayOptions{}));
    play::PartEvent e;
    while (walker.Next(&e)) {
      events[static_cast<std::size_t>(p)].emplace_back(e.tick, static_cast<int>(e.kind), e.value);
    }
  }
  return events;
}

// The score with its repeats as loops, each part's kept only where the
// compiled score plays that part's events as the score written out does,
// and no warning of a kind the score written out has not.
void Importer::Fold() {
  const auto lint = [](const std::string& mml) { return play::LintScoreText(mml, "import.mml"); };
  const auto kinds = [](const play::LintedScore& s) {
    std::set<WarningKind> k;
    for (const Diagnostic& d : s.diagnostics) k.insert(d.kind);
    return k;
  };
  int folded = 0;
  const std::string plain = Write({}, &folded);
  const std::int64_t plain_records = records_;
  // A score written out that no YEX file holds plays nothing to check
  // loops against.
  if (kHeaderSize + kRecordSize * (records_ + kPartCount) > kMaxFileSize) {
    result_.mml = plain;
    result_.told.push_back("loops: none written: the score written out is too long to check them");
    return;
  }
  const play::LintedScore plain_lint = lint(plain);
  const std::set<WarningKind> plain_kinds = kinds(plain_lint);
  const auto plain_events =
      PlayedEvents(plain_lint.outcome.yex ? *plain_lint.outcome.yex : std::vector<std::uint8_t>());
  std::array<bool, kPartCount> loops;
  loops.fill(true);
  // Twice at most: the parts that played otherwise are written out again.
  for (int round = 0; round < 2; ++round) {
    folded = 0;
    std::string mml = Write(loops, &folded);
    if (folded == 0) break;
    const play::LintedScore linted = lint(mml);
    if (!linted.outcome.yex || !plain_lint.outcome.yex) break;
    const std::set<WarningKind> found = kinds(linted);
    const bool new_kind = std::any_of(found.begin(), found.end(),
                                      [&](WarningKind k) { return plain_kinds.count(k) == 0; });
    if (new_kind) break;
    const auto events = PlayedEvents(*linted.outcome.yex);
    bool same = true;
    for (int p = 0; p < kPartCount; ++p) {
      if (events[static_cast<std::size_t>(p)] != plain_events[static_cast<std::size_t>(p)]) {
        loops[static_cast<std::size_t>(p)] = false;
        same = false;
      }
    }
    if (!same) continue;
    result_.mml = std::move(mml);
    result_.told.push_back("loops: " + std::to_string(folded) +
                           (folded == 1 ? " run of bars" : " runs of bars") +
                           " written as [ ]n, each played as written out");
    return;
  }
  result_.mml = plain;
  records_ = plain_records;
  result_.told.push_back("loops: none written");
}

ImportResult Importer::Run(ScoreSink* sink) {
  FindTempos();
  FindBars();
  ReadEvents(Pass::kCount, nullptr);
  ChooseParts();
  if (result_.notes == 0) {
    throw MidiError("the file holds no note that a score can play", file_.warnings);
  }
  end_ = bars_.BarEnd(end_);
  PlanTempo();

  // What went where.
  std::string where;
  for (int channel = 0; channel < kMidiChannels; ++channel) {
    std::string letters;
    for (int p = 0; p < kPartCount; ++p) {
      if (used_[static_cast<std::size_t>(p)] &&
          channel_of_[static_cast<std::size_t>(p)] == channel) {
        letters += std::string(letters.empty() ? "" : " ") + PartLetter(p);
      }
    }
    if (letters.empty()) continue;
    where += std::string(where.empty() ? "" : ", ") + "channel " + std::to_string(channel + 1) +
             (channel == kDrumChannel ? " (drums)" : "") + " to " + letters;
  }
  result_.told.insert(result_.told.begin(),
                      std::to_string(result_.notes) + (result_.notes == 1 ? " note" : " notes") +
                          " into " + std::to_string(result_.parts) +
                          (result_.parts == 1 ? " part: " : " parts: ") + where);
  const std::string grid =
      options_.grid == 1 ? "the tick (" + std::to_string(kQuarter) + " a quarter, the file has " +
                               std::to_string(file_.division) + ")"
                         : "a grid of 1/" + std::to_string(kTicksPerWholeNote / options_.grid) +
                               " (" + std::to_string(options_.grid) + " ticks)";
  result_.told.insert(result_.told.begin() + 1, "timing: starts and ends rounded to " + grid +
                                                    ": largest error " + Ms(result_.max_error_ms) +
                                                    ", mean " + Ms(result_.mean_error_ms));
  for (const auto& [program, bar] : programs_) {
    const int voice = play::VoiceForProgram(program);
    const play::Voice& v = play::VoiceOf(voice);
    result_.told.push_back(
        "voices: program " + std::to_string(program) + " (bar " + std::to_string(bar + 1) +
        ") plays on @" + std::to_string(voice) + ", " + v.name +
        (v.midi_program == program ? ""
                                   : " (General MIDI's " + std::to_string(v.midi_program) + ")"));
  }
  if (options_.loops) {
    // The loops are checked against the whole song, written out and
    // compiled: its notes are held.
    ReadEvents(Pass::kCollect, nullptr);
    Fold();
    if (sink) {
      sink->Write(result_.mml);
      std::string().swap(result_.mml);
    }
  } else {
    int folded = 0;
    ScoreWriter writer(*this, {}, &folded, [&](const std::string& text) {
      if (sink) {
        sink->Write(text);
      } else {
        result_.mml += text;
      }
    });
    ReadEvents(Pass::kStream, &writer);
    writer.Finish();
  }
  // As the compiler lays the file out: the header, the title and its 0,
  // the parts each with its end, the byte of the user timbres.
  result_.yex_bytes = kHeaderSize + static_cast<std::int64_t>(Title().size()) + 1 +
                      kRecordSize * (records_ + kPartCount) + 1;
  result_.losses = losses_.Take();
  result_.warnings = file_.warnings;
  if (result_.yex_bytes > kMaxFileSize) {
    result_.warnings.push_back("the score would make a YEX file of " +
                               std::to_string(result_.yex_bytes) + " bytes, over the " +
                               std::to_string(kMaxFileSize) +
                               " that one holds: mml2yex refuses it; import fewer parts "
                               "(--map) or a shorter song");
  }
  return std::move(result_);
}

}  // namespace

std::string ParseMap(const std::string& text, ChannelMap* map) {
  ChannelMap m;
  m.given = true;
  std::set<char> used;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    const std::string item = text.substr(pos, comma - pos);
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == item.size()) {
      return "--map takes CHANNEL:PARTS items joined by commas, as in 1:A,2:BC,10:J; not '" + item +
             "'";
    }
    const std::string number = item.substr(0, colon);
    if (number.size() > 2 || number.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(number) < 1 || std::stoi(number) > kMidiChannels) {
      return "--map: '" + number + "' is no MIDI channel: the channels are 1 to 16";
    }
    std::string& parts = m.parts[static_cast<std::size_t>(std::stoi(number) - 1)];
    if (!parts.empty()) return "--map names channel " + number + " twice";
    for (char c : item.substr(colon + 1)) {
      if (c < 'A' || c > 'J') return "--map: '" + std::string(1, c) + "' is no part: A to J";
      if (!used.insert(c).second) return "--map gives part " + std::string(1, c) + " twice";
      parts += c;
    }
    pos = comma + 1;
  }
  *map = m;
  return "";
}

std::string ParseGrid(const std::string& text, int* ticks) {
  const std::string why = "--grid takes a note length 1/N that a whole note's " +
                          std::to_string(kTicksPerWholeNote) + " ticks divide, as in 1/16 or 1/12";
  if (text.rfind("1/", 0) != 0 || text.size() < 3 || text.size() > 4 ||
      text.find_first_not_of("0123456789", 2) != std::string::npos) {
    return why;
  }
  const int n = std::stoi(text.substr(2));
  if (n <= 0 || kTicksPerWholeNote % n != 0) return why;
  *ticks = kTicksPerWholeNote / n;
  return "";
}

ImportResult ImportMidi(const std::uint8_t* data, std::size_t size, const ImportOptions& options) {
  const MidiFileData file = ReadMidi(data, size);
  return Importer(file, options).Run(nullptr);
}

ImportResult ImportMidi(const MidiBytes& in, const ImportOptions& options, ScoreSink& sink) {
  const MidiFileData file = ReadMidi(in);
  return Importer(file, options).Run(&sink);
}

}  // namespace mml2yex::import
