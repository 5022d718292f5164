#include "dump/svg.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "dump/event_text.h"
#include "dump/text.h"
#include "output/event_codes.h"
#include "output/timer_b.h"
#include "play/timeline.h"

namespace mml2yex {
namespace {

constexpr const char* kPartColours[kPartCount] = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
    "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf",
};

// Layout, in pixels.
constexpr int kLeft = 56;  // the octave names and the lane letters go left of it
constexpr int kRight = 24;
constexpr int kMinWidth = 960;
constexpr int kTitleY = 24;
constexpr int kLegendY = 44;  // the baseline of the legend's first row
constexpr int kLegendRow = 18;
constexpr int kTextRow = 15;       // a row of labels: 11-pixel text with its ascent and descent
constexpr int kBaseline = 11;      // of a label, below the top of its row
constexpr int kTickRow = 6;        // the marks under their labels
constexpr int kRowHeight = 8;      // one pitch on the roll of all parts
constexpr int kLaneRowHeight = 5;  // in a lane, where no other part shares the row
constexpr int kLaneGap = 10;
// The advance of a character of 11-pixel monospace text, 6.6 pixels in the
// usual fonts, rounded up: labels are laid out by it.
constexpr double kCharWidth = 7;
constexpr double kLabelGap = 6;
constexpr double kTargetRollWidth = 2400;
constexpr double kMinScale = 0.25;
constexpr double kMaxScale = 3;
constexpr double kMinBarLineGap = 3;
// Rows of labels, before the rest are left to their tooltips.
constexpr int kMaxTempoRows = 2;
constexpr int kMaxMarkRows = 2;
constexpr int kMaxLoopRows = 6;
// The longest label of the changes at one tick; the tooltip has them all.
constexpr std::size_t kMaxMarkText = 24;

// A number with at most one decimal, whatever the locale.
std::string Num(double value) {
  const long tenths = std::lround(value * 10);
  std::string text = tenths < 0 && tenths > -10 ? "-" : "";
  text += std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(std::labs(tenths % 10));
  return text;
}

// A number with two decimals, whatever the locale: beats per minute.
std::string Fixed2(double value) {
  const long hundredths = std::lround(value * 100);
  const std::string cents = std::to_string(hundredths % 100);
  return std::to_string(hundredths / 100) + "." + (cents.size() < 2 ? "0" : "") + cents;
}

double TextWidth(const std::string& text) { return static_cast<double>(text.size()) * kCharWidth; }

// A note's width: short of its length by a gap, so that repeated notes stay
// apart, and never too thin to see.
double NoteWidth(double pixels) { return std::max(pixels - std::min(2.0, pixels / 4), 1.0); }

// "A-C, F": the parts of a bit set.
std::string PartsText(unsigned parts) {
  std::string text;
  for (int part = 0; part < kPartCount;) {
    if (!(parts >> part & 1)) {
      ++part;
      continue;
    }
    int last = part;
    while (last + 1 < kPartCount && (parts >> (last + 1) & 1)) ++last;
    if (!text.empty()) text += ", ";
    text += PartLetter(part);
    if (last > part) text += std::string(last > part + 1 ? "-" : ", ") + PartLetter(last);
    part = last + 1;
  }
  return text;
}

struct Note {
  int part, code, start, ticks, offset;
  int band = 0, bands = 1;  // its share of the row, where parts sound the same pitch at once
};

struct Loop {
  int start, end;
  std::string label;  // "A ]3", or "A [" for a loop that is never closed
  std::string tip;
};

// The '@', 'v' and 'p' changes of a part at one tick.
struct Mark {
  int tick;
  std::string text;  // "@1 v13 p3"
  std::string tip;
};

struct Tempo {
  int tick, timer_b;
  unsigned parts;  // the parts whose 't' gives it
};

// Where a part goes back to at the end of each time round its loop, as
// played: drawn across its notes.
struct LoopPoint {
  int tick;
  std::string tip;
};

struct Roll {
  std::vector<Note> notes;                      // part by part
  std::size_t first_note[kPartCount + 1] = {};  // of each part, and past the last
  std::vector<Loop> loops[kPartCount];
  std::vector<Mark> marks[kPartCount];
  std::vector<LoopPoint> loop_points[kPartCount];
  std::vector<Tempo> tempo;
  int note_count[kPartCount] = {};
  int low_code[kPartCount] = {};
  int high_code[kPartCount] = {};
  int end_tick = 0;
  bool played = false;
  // As played: where a part that says too much for a picture stops being
  // drawn; -1 for none.
  int drawn_to[kPartCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

  bool Plays(int part) const { return note_count[part] > 0; }
  void AddNote(int part, int code, int start, int ticks, int offset) {
    notes.push_back({part, code, start, ticks, offset});
    low_code[part] = note_count[part] ? std::min(low_code[part], code) : code;
    high_code[part] = std::max(high_code[part], code);
    ++note_count[part];
  }
};

// The command that gave a record, also for a parameter that no command gives.
std::string CommandOf(const YexRecord& r) {
  const CommandText command = ControlCommand(r.code, r.param);
  if (!command.text.empty()) return command.text;
  return std::string(FindEvent(r.code)->command) + "?" + std::to_string(r.param);
}

// An '@', 'v' or 'p' change of `part` at tick `t`: a mark of its own, or
// one more command on the mark of that tick. Offsets are counted from `base`.
void AddMark(Roll& roll, int part, int t, const YexRecord& r, int base) {
  const std::string command = CommandOf(r);
  std::vector<Mark>& marks = roll.marks[part];
  if (!marks.empty() && marks.back().tick == t) {
    std::string& text = marks.back().text;
    if (text.size() <= kMaxMarkText) text += " " + command;
    if (text.size() > kMaxMarkText) text.replace(kMaxMarkText - 3, std::string::npos, "...");
    marks.back().tip += ", " + command;
  } else {
    marks.push_back({t, command,
                     std::string(1, PartLetter(part)) + " at tick " + std::to_string(t) +
                         ", offset " + std::to_string(r.offset - base) + ": " + command});
  }
}

// Walks a part as the driver would meet it, loops not expanded. Offsets
// are counted from `base`.
void AddPart(const YexPart& p, int part, int base, Roll& roll) {
  const std::string letter(1, PartLetter(part));
  roll.first_note[part] = roll.notes.size();
  int t = 0;
  int last_note = -1;  // the note a tie goes on, if the last length was one
  std::vector<int> open;
  for (const YexRecord& r : p.records) {
    if (IsNoteCode(r.code)) {
      last_note = static_cast<int>(roll.notes.size());
      roll.AddNote(part, r.code, t, r.param, r.offset - base);
    } else if (r.code == kCodeTie) {
      if (last_note >= 0) roll.notes[last_note].ticks += r.param;
    } else if (r.code == kCodeRest) {
      last_note = -1;
    } else if (r.code == kCodeLoopStart) {
      open.push_back(t);
    } else if (r.code == kCodeLoopEnd) {
      const int start = open.empty() ? 0 : open.back();
      if (!open.empty()) open.pop_back();
      roll.loops[part].push_back({start, t, letter + " ]" + std::to_string(r.param),
                                  letter + " loop, ticks " + std::to_string(start) + " to " +
                                      std::to_string(t) + ", ]" + std::to_string(r.param) +
                                      " at offset " + std::to_string(r.offset - base)});
    } else if (r.code == kCodeTimbre || r.code == kCodeVolume || r.code == kCodePan) {
      AddMark(roll, part, t, r, base);
    } else if (r.code == kCodeTimerB) {
      roll.tempo.push_back({t, r.param, 1u << part});
    }
    if (HasLengthParam(r.code)) t += r.param;
  }
  while (!open.empty()) {
    roll.loops[part].push_back(
        {open.back(), t, letter + " [",
         letter + " loop from tick " + std::to_string(open.back()) + ", never closed"});
    open.pop_back();
  }
  roll.end_tick = std::max(roll.end_tick, t);
  roll.first_note[part + 1] = roll.notes.size();
}

// The most a part draws as played, whatever its loops: a song of an hour of
// the shortest notes would otherwise be a picture of millions of them.
constexpr int kMaxPlayedNotes = 20000;
constexpr int kMaxPlayedMarks = 2000;
constexpr int kMaxPlayedEvents = 100000;

// A part as the song plays it, up to the song's end (`shape` and `end`,
// from the playback model): its notes where they sound, ties held on, its
// changes where they come, and a bracket over each time round its loop.
void AddPlayedPart(const YexPart& p, int part, const play::PartShape& shape, std::int64_t end,
                   int base, Roll& roll) {
  const std::string letter(1, PartLetter(part));
  roll.first_note[part] = roll.notes.size();
  play::PartWalker walker(p, part, end);
  play::PartEvent e;
  int sounding = -1;  // the note that sounds, and when it began
  std::int64_t since = 0;
  int offset = 0;
  int notes = 0;
  int marks = 0;
  int events = 0;
  const auto note_ends = [&](std::int64_t tick) {
    if (sounding < 0) return;
    roll.AddNote(part, sounding, static_cast<int>(since), static_cast<int>(tick - since), offset);
    sounding = -1;
  };
  while (walker.Next(&e) && e.tick < end) {
    if (++events > kMaxPlayedEvents ||
        (e.kind == play::EventKind::kNoteOn && ++notes > kMaxPlayedNotes)) {
      roll.drawn_to[part] = static_cast<int>(e.tick);
      break;
    }
    switch (e.kind) {
      case play::EventKind::kNoteOn:
        note_ends(e.tick);
        sounding = e.value - play::kMidiKeyOfCodeZero;
        since = e.tick;
        offset = e.offset - base;
        break;
      case play::EventKind::kNoteOff:
      case play::EventKind::kStop: note_ends(e.tick); break;
      case play::EventKind::kVolume:
      case play::EventKind::kPan:
      case play::EventKind::kTimbre: {
        const std::uint8_t code = e.kind == play::EventKind::kVolume ? kCodeVolume
                                  : e.kind == play::EventKind::kPan  ? kCodePan
                                                                     : kCodeTimbre;
        if (++marks <= kMaxPlayedMarks) {
          AddMark(roll, part, static_cast<int>(e.tick),
                  {e.offset, code, static_cast<std::uint8_t>(e.value)}, base);
        }
        break;
      }
      case play::EventKind::kTempo:
        roll.tempo.push_back({static_cast<int>(e.tick), e.value, 1u << part});
        break;
      case play::EventKind::kLoopBack: break;
    }
  }
  note_ends(roll.drawn_to[part] >= 0 ? roll.drawn_to[part] : end);
  roll.first_note[part + 1] = roll.notes.size();
  if (!shape.loops) return;
  // Its 'L' (or ']0'), and each time round from there.
  const int start = static_cast<int>(shape.loop_start);
  const int length = static_cast<int>(shape.loop_ticks);
  const bool endless = std::any_of(p.records.begin(), p.records.end(), [](const YexRecord& r) {
    return r.code == kCodeLoopEnd && r.param == 0;
  });
  const std::string point = endless ? "]0" : "L";
  roll.loop_points[part].push_back({start, letter + " goes back to its " + point + " at tick " +
                                               std::to_string(start) + " every " +
                                               std::to_string(length) + " ticks"});
  for (int round = 1, from = start; from < end; ++round, from += length) {
    const int to = static_cast<int>(std::min<std::int64_t>(from + std::int64_t{length}, end));
    roll.loops[part].push_back(
        {from, to, letter + " " + point + (round > 1 ? " " + std::to_string(round) : ""),
         letter + " loop, time round " + std::to_string(round) + ": ticks " + std::to_string(from) +
             " to " + std::to_string(to)});
    if (round >= kMaxLoopRows * 8) break;  // far more than the labels can show
  }
}

// One mark for each tempo, however many parts give it at that tick.
void MergeTempo(std::vector<Tempo>& tempo) {
  std::stable_sort(tempo.begin(), tempo.end(), [](const Tempo& a, const Tempo& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.timer_b < b.timer_b;
  });
  std::vector<Tempo> merged;
  for (const Tempo& t : tempo) {
    if (!merged.empty() && merged.back().tick == t.tick && merged.back().timer_b == t.timer_b) {
      merged.back().parts |= t.parts;
    } else {
      merged.push_back(t);
    }
  }
  tempo = std::move(merged);
}

// Where notes of several parts sound the same pitch at once, each part gets
// a band of the row, in part order, so that every part stays in sight. The
// bands are shared by every note of a run of notes that overlap one another.
void AssignBands(std::vector<Note>& notes) {
  std::vector<std::size_t> order(notes.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Note& x = notes[a];
    const Note& y = notes[b];
    return x.code != y.code ? x.code < y.code : x.start < y.start;
  });
  for (std::size_t i = 0; i < order.size();) {
    const Note& first = notes[order[i]];
    long end = first.start + first.ticks;
    unsigned parts = 0;
    std::size_t j = i;
    for (; j < order.size(); ++j) {
      const Note& n = notes[order[j]];
      if (j > i && (n.code != first.code || n.start >= end)) break;
      end = std::max(end, static_cast<long>(n.start) + n.ticks);
      parts |= 1u << n.part;
    }
    const int bands = static_cast<int>(std::bitset<kPartCount>(parts).count());
    for (std::size_t k = i; k < j; ++k) {
      Note& n = notes[order[k]];
      n.bands = bands;
      n.band = static_cast<int>(std::bitset<kPartCount>(parts & ((1u << n.part) - 1)).count());
    }
    i = j;
  }
}

// Labels of one kind in rows, so that none overlaps another: each takes the
// first row where it clears the labels to its left, the widest first where
// they start together (a loop above the loops inside it). Past `max_rows`
// rows a label is left out (row -1); its mark is still drawn.
class LabelRows {
 public:
  void Add(double left, double right) { items_.push_back({left, right, -1}); }

  void Pack(int max_rows) {
    std::vector<std::size_t> order(items_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const Item& x = items_[a];
      const Item& y = items_[b];
      return x.left != y.left ? x.left < y.left : x.right > y.right;
    });
    std::vector<double> ends;  // of the last label in each row
    for (std::size_t i : order) {
      Item& item = items_[i];
      for (std::size_t r = 0; r < ends.size() && item.row < 0; ++r) {
        if (ends[r] + kLabelGap <= item.left) item.row = static_cast<int>(r);
      }
      if (item.row < 0 && static_cast<int>(ends.size()) < max_rows) {
        item.row = static_cast<int>(ends.size());
        ends.push_back(0);
      }
      if (item.row >= 0) ends[static_cast<std::size_t>(item.row)] = item.right;
    }
    rows_ = static_cast<int>(ends.size());
  }

  int row(std::size_t i) const { return items_[i].row; }
  double left(std::size_t i) const { return items_[i].left; }
  int rows() const { return rows_; }

 private:
  struct Item {
    double left, right;
    int row;
  };
  std::vector<Item> items_;
  int rows_ = 0;
};

// The rows of pitches of the roll of all parts, or of one part's lane.
struct PitchArea {
  int part = -1;                  // the lane's part; -1 for the roll of all parts
  int low_row = 0, high_row = 0;  // the codes of the lowest and highest rows
  double top = 0;

  int row_height = kRowHeight;

  double Y(int code) const { return top + (high_row - code) * row_height; }
  double Bottom() const { return top + (high_row - low_row + 1) * row_height; }
};

// Whole octaves about every note of the roll, as on a keyboard.
PitchArea WholeOctaves(const Roll& roll) {
  int low_octave = 4, high_octave = 4;
  int high_code = 0;
  bool any = false;
  for (const Note& n : roll.notes) {
    const int octave = SpellNote(static_cast<std::uint8_t>(n.code)).octave;
    low_octave = any ? std::min(low_octave, octave) : octave;
    high_octave = any ? std::max(high_octave, octave) : octave;
    high_code = std::max(high_code, n.code);
    any = true;
  }
  PitchArea area;
  area.low_row = kOctaveSteps * low_octave + 1;
  area.high_row = std::max(kOctaveSteps * high_octave + kOctaveSteps, high_code);  // o7 b+ too
  return area;
}

// A part's own notes, a row to spare above and below, and at least an
// octave, so that one c line is always there to read the pitches by.
PitchArea OwnRange(const Roll& roll, int part) {
  PitchArea area;
  area.part = part;
  area.row_height = kLaneRowHeight;
  area.low_row = std::max<int>(kCodeFirstNote, roll.low_code[part] - 1);
  area.high_row = std::min<int>(kCodeLastNote, roll.high_code[part] + 1);
  while (area.high_row - area.low_row + 1 < kOctaveSteps) {
    if (area.high_row < kCodeLastNote) ++area.high_row;
    if (area.high_row - area.low_row + 1 < kOctaveSteps && area.low_row > kCodeFirstNote) {
      --area.low_row;
    }
  }
  return area;
}

// The time axis: ticks to pixels, and the picture's width.
struct TimeAxis {
  double scale = 1;  // pixels a tick
  int width = 0;
  int end_tick = 0;

  double X(long tick) const { return kLeft + static_cast<double>(tick) * scale; }
  double Right() const { return X(end_tick); }
  // Where a label that would begin at `x` begins so as to end inside the picture.
  double LabelLeft(double x, const std::string& text) const {
    return std::max<double>(kLeft, std::min(x, width - kRight / 2 - TextWidth(text)));
  }
};

TimeAxis Scale(const Roll& roll, const SvgOptions& options) {
  TimeAxis axis;
  axis.end_tick = roll.end_tick;
  const double ticks = std::max(roll.end_tick, 1);
  if (options.width > 0) {
    axis.width = std::clamp(options.width, kMinSvgWidth, kMaxSvgWidth);
    axis.scale = (axis.width - kLeft - kRight) / ticks;
  } else {
    axis.scale = std::clamp(kTargetRollWidth / ticks, kMinScale, kMaxScale);
    // A song as played can be hours of ticks: it is drawn no wider than a
    // picture may be asked to be.
    if (roll.played) axis.scale = std::min(axis.scale, (kMaxSvgWidth - kLeft - kRight) / ticks);
    axis.width = std::max(kMinWidth, static_cast<int>(std::ceil(axis.Right())) + kRight);
  }
  return axis;
}

int BarTicks(const SvgOptions& options) {
  return options.bar_ticks > 0 ? std::min(options.bar_ticks, kMaxBarTicks) : kTicksPerWholeNote;
}

// The smallest of 1, 2, 5, 10, 20, 50... that is at least `n`.
long NiceAtLeast(double n) {
  for (long step = 1;; step *= 10) {
    for (long k : {1L, 2L, 5L}) {
      if (k * step >= n) return k * step;
    }
  }
}

// Everything placed: the rows of every kind of label and the areas of pitches.
struct Layout {
  TimeAxis axis;
  std::vector<PitchArea> areas;  // one for the whole roll, or a lane per part that plays
  LabelRows tempo;
  double tempo_top = 0;
  LabelRows marks[kPartCount];
  LabelRows loops[kPartCount];
  double strip_top[kPartCount] = {};  // the part's marks, then its loops
  std::vector<int> legend_rows;       // the row of each part that plays, in part order
  double bars_top = 0;
  long bar_line_every = 1;  // in bars
  long bar_label_every = 1;
  long tick_label_every = 1;
  int height = 0;
};

double LoopLabelLeft(const TimeAxis& axis, const Loop& loop) {
  return axis.LabelLeft(axis.X(loop.end) + 3, loop.label);
}

double StripHeight(const Layout& l, int part) {
  const int mark_rows = l.marks[part].rows();
  return (mark_rows > 0 ? mark_rows * kTextRow + kTickRow : 0) + l.loops[part].rows() * kTextRow;
}

std::string TempoText(const Tempo& t) {
  return "t" + std::to_string(t.timer_b) + " " +
         Fixed2(BeatsPerMinute(t.timer_b, kDefaultClockHz)) + " bpm";
}

std::string LegendText(const Roll& roll, int part) {
  return std::string(1, PartLetter(part)) + " " + std::to_string(roll.note_count[part]) +
         (roll.note_count[part] == 1 ? " note" : " notes");
}
constexpr double kSwatch = 16;  // the colour swatch before a legend's text
constexpr double kLegendGap = 20;

Layout LayOut(const Roll& roll, const SvgOptions& options) {
  Layout l;
  l.axis = Scale(roll, options);
  const TimeAxis& axis = l.axis;

  // The legend flows over as many rows as the width needs.
  double x = kLeft;
  int row = 0;
  for (int part = 0; part < kPartCount; ++part) {
    if (!roll.Plays(part)) continue;
    const double width = kSwatch + TextWidth(LegendText(roll, part));
    if (x > kLeft && x + width > axis.width - kRight) {
      x = kLeft;
      ++row;
    }
    l.legend_rows.push_back(row);
    x += width + kLegendGap;
  }
  double y = kLegendY + row * kLegendRow + 8;

  for (const Tempo& t : roll.tempo) {
    const double left = axis.LabelLeft(axis.X(t.tick), TempoText(t));
    l.tempo.Add(left, left + TextWidth(TempoText(t)));
  }
  l.tempo.Pack(kMaxTempoRows);
  l.tempo_top = y;
  if (l.tempo.rows() > 0) y += l.tempo.rows() * kTextRow + kTickRow;

  // Bar lines at least a few pixels apart, numbers and tick counts where
  // they fit, on the same bars.
  const int bar = BarTicks(options);
  const double bar_px = bar * axis.scale;
  l.bar_line_every = static_cast<long>(std::ceil(kMinBarLineGap / bar_px));
  const double number_px = TextWidth(std::to_string(roll.end_tick / bar + 1)) + kLabelGap;
  const double ticks_px = TextWidth(std::to_string(roll.end_tick)) + kLabelGap;
  l.bar_label_every = l.bar_line_every * NiceAtLeast(number_px / (bar_px * l.bar_line_every));
  l.tick_label_every = l.bar_line_every * NiceAtLeast(ticks_px / (bar_px * l.bar_line_every));

  // Each part's marks and loops above its notes.
  for (int part = 0; part < kPartCount; ++part) {
    if (!roll.Plays(part)) continue;
    for (const Mark& m : roll.marks[part]) {
      const double left = axis.LabelLeft(axis.X(m.tick), m.text);
      l.marks[part].Add(left, left + TextWidth(m.text));
    }
    l.marks[part].Pack(kMaxMarkRows);
    for (const Loop& loop : roll.loops[part]) {
      const double label = LoopLabelLeft(axis, loop);
      l.loops[part].Add(std::min(axis.X(loop.start), label),
                        std::max(axis.X(loop.end), label + TextWidth(loop.label)));
    }
    l.loops[part].Pack(kMaxLoopRows);
  }

  // The bar numbers above the lanes, or right above the notes of all parts.
  if (options.lanes) {
    l.bars_top = y;
    y += kTextRow;
    for (int part = 0; part < kPartCount; ++part) {
      if (!roll.Plays(part)) continue;
      l.strip_top[part] = y;
      PitchArea area = OwnRange(roll, part);
      area.top = y + StripHeight(l, part);
      y = area.Bottom() + kLaneGap;
      l.areas.push_back(area);
    }
    if (l.areas.empty()) {  // nothing plays: an empty roll, as without lanes
      PitchArea area = WholeOctaves(roll);
      area.top = y;
      l.areas.push_back(area);
    }
  } else {
    for (int part = 0; part < kPartCount; ++part) {
      if (!roll.Plays(part)) continue;
      l.strip_top[part] = y;
      y += StripHeight(l, part);
    }
    l.bars_top = y;
    y += kTextRow;
    PitchArea area = WholeOctaves(roll);
    area.top = y;
    l.areas.push_back(area);
  }
  l.height = static_cast<int>(std::ceil(l.areas.back().Bottom())) + 4 * kTextRow + 6;
  return l;
}

std::string Text(double x, double y, const std::string& text, const std::string& attributes = "") {
  return "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\"" + attributes + ">" + text + "</text>";
}

// The title, then the parts that play in their colours.
void WriteLegend(const std::string& title, const Roll& roll, const Layout& l, std::string& out,
                 const std::string& title_attributes = "") {
  out +=
      Text(kLeft, kTitleY, title,
           " font-family=\"sans-serif\" font-size=\"16\" font-weight=\"bold\"" + title_attributes) +
      "\n";
  out += "<g class=\"legend\">\n";
  double x = kLeft;
  int row = 0;
  std::size_t i = 0;
  for (int part = 0; part < kPartCount; ++part) {
    if (!roll.Plays(part)) continue;
    const std::string text = LegendText(roll, part);
    if (l.legend_rows[i] != row) {
      row = l.legend_rows[i];
      x = kLeft;
    }
    ++i;
    const double y = kLegendY + row * kLegendRow;
    out += "<rect class=\"swatch\" x=\"" + Num(x) + "\" y=\"" + Num(y - 9) +
           "\" width=\"12\" height=\"10\" fill=\"" + kPartColours[part] + "\"/>";
    out += Text(x + kSwatch, y, text) + "\n";
    x += kSwatch + TextWidth(text) + kLegendGap;
  }
  if (i == 0) out += Text(kLeft, kLegendY, "no part plays a note") + "\n";
  out += "</g>\n";
}

// The rows of an area that hold a note.
std::bitset<kCodeLastNote + 1> RowsWithNotes(const Roll& roll, const PitchArea& area) {
  std::bitset<kCodeLastNote + 1> rows;
  for (const Note& n : roll.notes) {
    if (area.part < 0 || area.part == n.part) rows.set(static_cast<std::size_t>(n.code));
  }
  return rows;
}

// A row's name ("e", "f+") is smaller type than a c's ("o4 c"), and drawn
// only where it clears the names drawn before it.
constexpr int kRowNameSize = 8;
constexpr double kRowNameGap = 13;  // between two baselines

// An area's rows of the sharps shaded, a line under each c with its octave,
// and in a lane, the part's letter. As played, the rows that hold a note
// are named too, where there is room.
void WriteGridArea(const Roll& roll, const TimeAxis& axis, const PitchArea& area,
                   std::string& out) {
  const std::string width = Num(axis.Right() - kLeft);
  const std::string band = "h" + width + "v" + std::to_string(area.row_height) + "h-" + width + "z";
  out += "<path class=\"sharps\" fill=\"#f0f0f0\" d=\"";
  for (int code = area.low_row; code <= area.high_row; ++code) {
    if (!SpellNote(static_cast<std::uint8_t>(code)).sharp) continue;
    out += "M" + std::to_string(kLeft) + " " + Num(area.Y(code)) + band;
  }
  out += "\"/>\n";
  std::vector<double> named;  // the baselines of the names drawn
  for (int code = area.low_row; code <= area.high_row; ++code) {
    const NoteSpelling n = SpellNote(static_cast<std::uint8_t>(code));
    if (n.letter != 'c' || n.sharp) continue;
    const std::string y = Num(area.Y(code) + area.row_height);
    out += "<line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + y + "\" x2=\"" + Num(axis.Right()) +
           "\" y2=\"" + y + "\" stroke=\"#999\"/>";
    out += Text(kLeft - 6, area.Y(code) + area.row_height, "o" + std::to_string(n.octave) + " c",
                " text-anchor=\"end\"") +
           "\n";
    named.push_back(area.Y(code) + area.row_height);
  }
  if (roll.played) {
    const std::bitset<kCodeLastNote + 1> rows = RowsWithNotes(roll, area);
    for (int code = area.low_row; code <= area.high_row; ++code) {
      const NoteSpelling n = SpellNote(static_cast<std::uint8_t>(code));
      if (!rows[static_cast<std::size_t>(code)] || (n.letter == 'c' && !n.sharp)) continue;
      const double y = area.Y(code) + area.row_height;
      const bool room = std::all_of(named.begin(), named.end(), [&](double other) {
        return std::fabs(other - y) >= kRowNameGap;
      });
      if (!room) continue;
      named.push_back(y);
      out += Text(kLeft - 6, y - 1, std::string(1, n.letter) + (n.sharp ? "+" : ""),
                  " text-anchor=\"end\" font-size=\"" + std::to_string(kRowNameSize) +
                      "\" fill=\"#666\"") +
             "\n";
    }
  }
  if (area.part >= 0) {
    out += Text(6, (area.top + area.Bottom()) / 2 + 5, std::string(1, PartLetter(area.part)),
                std::string(" font-size=\"14\" font-weight=\"bold\" fill=\"") +
                    kPartColours[area.part] + "\"") +
           "\n";
  }
}

void WriteGrid(const Roll& roll, const Layout& l, std::string& out) {
  out += "<g class=\"grid\">\n";
  for (const PitchArea& area : l.areas) WriteGridArea(roll, l.axis, area, out);
  out += "</g>\n";
}

// The bar lines across an area, one path.
void WriteBarLines(const Roll& roll, const Layout& l, int bar, const PitchArea& area,
                   std::string& out) {
  out += "<path class=\"bar-lines\" stroke=\"#ccc\" d=\"";
  const std::string down = "V" + Num(area.Bottom());
  for (long n = 0; n * bar <= roll.end_tick; n += l.bar_line_every) {
    out += "M" + Num(l.axis.X(n * bar)) + " " + Num(area.top) + down;
  }
  out += "\"/>\n";
}

// The bar numbers above the areas into `numbers`, and the tick counts and
// the captions below `bottom` into `ticks`, which may be the same text.
void WriteBarLabels(const Roll& roll, const Layout& l, int bar,
                    const std::vector<std::string>& captions, double bottom, std::string& numbers,
                    std::string& ticks) {
  const TimeAxis& axis = l.axis;
  for (long n = 0; n * bar <= roll.end_tick; n += l.bar_line_every) {
    if (n % l.bar_label_every == 0 && (n * bar < roll.end_tick || n == 0)) {
      const std::string number = std::to_string(n + 1);
      if (axis.X(n * bar) + 2 + TextWidth(number) <= axis.width) {
        numbers +=
            Text(axis.X(n * bar) + 2, l.bars_top + kBaseline, number, " fill=\"#666\"") + "\n";
      }
    }
    if (n % l.tick_label_every == 0) {
      const std::string count = std::to_string(n * bar);
      if (axis.X(n * bar) + TextWidth(count) / 2 <= axis.width) {
        ticks += Text(axis.X(n * bar), bottom + 14, count, " text-anchor=\"middle\"") + "\n";
      }
    }
  }
  for (std::size_t i = 0; i < captions.size(); ++i) {
    ticks += Text(kLeft, bottom + 14 + kTextRow * (i + 1.0), captions[i]) + "\n";
  }
}

// The bar lines across every area, one path an area, the bar numbers
// above, and the tick counts and the captions below.
void WriteBars(const Roll& roll, const Layout& l, int bar, const std::vector<std::string>& captions,
               std::string& out) {
  out += "<g class=\"bars\">\n";
  for (const PitchArea& area : l.areas) WriteBarLines(roll, l, bar, area, out);
  WriteBarLabels(roll, l, bar, captions, l.areas.back().Bottom(), out, out);
  out += "</g>\n";
}

// A short line under each label's row, and the labels that found a row.
void WriteTempo(const Roll& roll, const Layout& l, std::string& out) {
  if (roll.tempo.empty()) return;
  const TimeAxis& axis = l.axis;
  const double tick_top = l.tempo_top + l.tempo.rows() * kTextRow;
  out += "<g class=\"tempo\">\n";
  for (std::size_t i = 0; i < roll.tempo.size(); ++i) {
    const Tempo& t = roll.tempo[i];
    const std::string text = TempoText(t);
    const std::string x = Num(axis.X(t.tick));
    out += "<path class=\"tempo-mark\" d=\"M" + x + " " + Num(tick_top) + "v" +
           std::to_string(kTickRow) + "\" stroke=\"#000\"><title>t" + std::to_string(t.timer_b) +
           " at tick " + std::to_string(t.tick) + ", parts " + PartsText(t.parts) + ": " +
           Fixed2(BeatsPerMinute(t.timer_b, kDefaultClockHz)) + " beats per minute</title></path>";
    if (l.tempo.row(i) >= 0) {
      out += Text(l.tempo.left(i), l.tempo_top + l.tempo.row(i) * kTextRow + kBaseline, text);
    }
    out += "\n";
  }
  out += "</g>\n";
}

// A part's marks from `strip_top` down, a short line each with its label
// above where it found a row, then a bracket over each loop; a loop that is
// never closed is dashed. A loop that found no row is drawn in the last,
// without its label.
void WriteStrip(const Roll& roll, const Layout& l, int part, double strip_top, std::string& out) {
  const TimeAxis& axis = l.axis;
  const char* colour = kPartColours[part];
  const std::string fill = std::string(" fill=\"") + colour + "\"";
  const LabelRows& marks = l.marks[part];
  const double tick_top = strip_top + marks.rows() * kTextRow;
  // On the roll of all parts each strip is named; a lane has its letter.
  if (l.areas.front().part < 0 && StripHeight(l, part) > 0) {
    out += Text(6, strip_top + kBaseline, std::string(1, PartLetter(part)),
                std::string(" font-weight=\"bold\"") + fill) +
           "\n";
  }
  for (std::size_t i = 0; i < roll.marks[part].size(); ++i) {
    const Mark& m = roll.marks[part][i];
    out += "<path class=\"mark\" d=\"M" + Num(axis.X(m.tick)) + " " + Num(tick_top) + "v" +
           std::to_string(kTickRow) + "\" stroke=\"" + colour + "\"><title>" + m.tip +
           "</title></path>";
    if (marks.row(i) >= 0) {
      out += Text(marks.left(i), strip_top + marks.row(i) * kTextRow + kBaseline, m.text, fill);
    }
    out += "\n";
  }
  const LabelRows& loops = l.loops[part];
  const double loops_top = tick_top + (marks.rows() > 0 ? kTickRow : 0);
  for (std::size_t i = 0; i < roll.loops[part].size(); ++i) {
    const Loop& loop = roll.loops[part][i];
    const int row = loops.row(i) >= 0 ? loops.row(i) : loops.rows() - 1;
    const double y = loops_top + row * kTextRow + 3;
    out += "<path class=\"loop\" d=\"M" + Num(axis.X(loop.start)) + " " + Num(y + 9) + "V" +
           Num(y) + "H" + Num(axis.X(loop.end)) + "V" + Num(y + 9) + "\" stroke=\"" + colour +
           "\"" + (loop.label.back() == '[' ? " stroke-dasharray=\"4 2\"" : "") + "><title>" +
           loop.tip + "</title></path>";
    if (loops.row(i) >= 0) {
      out +=
          Text(LoopLabelLeft(axis, loop), loops_top + row * kTextRow + kBaseline, loop.label, fill);
    }
    out += "\n";
  }
}

const char kStripsGroup[] = "<g class=\"strips\" fill=\"none\">\n";
const char kNotesGroup[] =
    "<g class=\"notes\" stroke=\"#000\" stroke-opacity=\"0.6\" stroke-width=\"0.5\">\n";

void WriteStrips(const Roll& roll, const Layout& l, std::string& out) {
  out += kStripsGroup;
  for (int part = 0; part < kPartCount; ++part) {
    if (roll.Plays(part)) WriteStrip(roll, l, part, l.strip_top[part], out);
  }
  out += "</g>\n";
}

// One opaque rect a note with a thin outline, in its band of the row, with
// its pitch, length and place as a tooltip, and its part and the offset of
// its record as data for a script.
// Its ticks and offset are counted from `tick` and `offset`, and it is
// drawn as far left as that tick is.
void WriteNote(const Note& n, const PitchArea& area, const TimeAxis& axis, std::string& out,
               int tick = 0, int from_offset = 0) {
  // Appended a piece at a time: a song has tens of thousands of them.
  const double band = static_cast<double>(area.row_height) / n.bands;
  const char letter = PartLetter(n.part);
  const std::string offset = std::to_string(n.offset - from_offset);
  out += "<rect class=\"note\" data-part=\"";
  out += letter;
  out += "\" data-offset=\"";
  out += offset;
  out += "\" x=\"";
  out += Num(axis.X(n.start - tick));
  out += "\" y=\"";
  out += Num(area.Y(n.code) + n.band * band);
  out += "\" width=\"";
  out += Num(NoteWidth(n.ticks * axis.scale));
  out += "\" height=\"";
  out += Num(band);
  out += "\" fill=\"";
  out += kPartColours[n.part];
  out += "\"><title>";
  out += letter;
  out += ' ';
  out += NoteText(static_cast<std::uint8_t>(n.code));
  out += ", ";
  out += std::to_string(n.ticks);
  out += " ticks at tick ";
  out += std::to_string(n.start - tick);
  out += " (offset ";
  out += offset;
  out += ")</title></rect>\n";
}

// As played: a dashed line across a part's notes where it goes back to at
// the end of each time round its loop.
void WriteLoopPoints(const Roll& roll, const TimeAxis& axis, const PitchArea& area,
                     std::string& out) {
  out += "<g class=\"loop-points\" stroke-dasharray=\"6 3\">\n";
  for (int part = 0; part < kPartCount; ++part) {
    if (area.part >= 0 && area.part != part) continue;
    for (const LoopPoint& p : roll.loop_points[part]) {
      out += "<path class=\"loop-point\" d=\"M" + Num(axis.X(p.tick)) + " " + Num(area.top) + "V" +
             Num(area.Bottom()) + "\" stroke=\"" + kPartColours[part] + "\"><title>" + p.tip +
             "</title></path>\n";
    }
  }
  out += "</g>\n";
}

void WriteNotes(const Roll& roll, const Layout& l, std::string& out) {
  const PitchArea* area_of[kPartCount] = {};
  for (const PitchArea& area : l.areas) {
    for (int part = 0; part < kPartCount; ++part) {
      if (area.part < 0 || area.part == part) area_of[part] = &area;
    }
  }
  out += kNotesGroup;
  for (const Note& n : roll.notes) WriteNote(n, *area_of[n.part], l.axis, out);
  out += "</g>\n";
}

std::vector<std::string> Captions(const YexImage& image, const Roll& roll, int bar) {
  std::vector<std::string> captions = {
      roll.played ? "ticks as played, loops expanded, to the end of the song"
                  : "ticks as written, loops not expanded",
      "96 ticks to a whole note, " + std::to_string(bar) + " to a bar",
      "Timer B " + std::to_string(image.timer_b) +
          " in the header: " + Fixed2(BeatsPerMinute(image.timer_b, kDefaultClockHz)) + " bpm"};
  for (int part = 0; part < kPartCount; ++part) {
    if (roll.drawn_to[part] < 0) continue;
    captions.push_back(std::string(1, PartLetter(part)) + " is drawn up to tick " +
                       std::to_string(roll.drawn_to[part]) +
                       " only: more is more than a picture holds");
  }
  return captions;
}

// The parts' notes and changes: as written (offsets counted from the start
// of the file, or with `from_part_starts` from each part's), or as the song
// plays.
void AddParts(const YexImage& image, bool played, bool from_part_starts, Roll& roll) {
  if (!played) {
    for (int part = 0; part < kPartCount; ++part) {
      AddPart(image.parts[part], part, from_part_starts ? image.parts[part].start : 0, roll);
    }
    return;
  }
  const play::SongPlan plan = play::PlanSong(image, play::PlayOptions{});
  roll.played = true;
  roll.end_tick = static_cast<int>(plan.end_tick);
  for (int part = 0; part < kPartCount; ++part) {
    AddPlayedPart(image.parts[part], part, plan.parts[part], plan.end_tick,
                  from_part_starts ? image.parts[part].start : 0, roll);
  }
}

}  // namespace

std::string YexToSvg(const YexImage& image, const SvgOptions& options) {
  Roll roll;
  AddParts(image, options.played, false, roll);
  MergeTempo(roll.tempo);
  if (!options.lanes) AssignBands(roll.notes);
  const Layout layout = LayOut(roll, options);
  const int bar = BarTicks(options);
  const std::string title = image.title.empty() ? "(no title)" : XmlText(image.title);
  const std::string width = std::to_string(layout.axis.width);
  const std::string height = std::to_string(layout.height);

  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
         "\" viewBox=\"0 0 " + width + " " + height +
         "\" font-family=\"monospace\" font-size=\"11\">\n";
  out += "<title>" + title + "</title>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  WriteLegend(title, roll, layout, out);
  WriteGrid(roll, layout, out);
  WriteBars(roll, layout, bar, Captions(image, roll, bar), out);
  WriteTempo(roll, layout, out);
  WriteStrips(roll, layout, out);
  if (roll.played) {
    for (const PitchArea& area : layout.areas) WriteLoopPoints(roll, layout.axis, area, out);
  }
  WriteNotes(roll, layout, out);
  out += "</svg>\n";
  return out;
}

struct SvgLanes::Drawing {
  Roll roll;
  Layout layout;
  int bar = kTicksPerWholeNote;
  std::vector<std::string> captions;

  const PitchArea& Area(int lane) const { return layout.areas[static_cast<std::size_t>(lane)]; }
};

SvgLanes::SvgLanes(const YexImage& image, SvgOptions options) : d_(std::make_unique<Drawing>()) {
  options.lanes = true;
  Roll& roll = d_->roll;
  AddParts(image, options.played, true, roll);
  MergeTempo(roll.tempo);
  d_->layout = LayOut(roll, options);
  d_->bar = BarTicks(options);
  d_->captions = Captions(image, roll, d_->bar);
}

SvgLanes::~SvgLanes() = default;

int SvgLanes::width() const { return d_->layout.axis.width; }
int SvgLanes::height() const { return d_->layout.height; }
double SvgLanes::scale() const { return d_->layout.axis.scale; }
double SvgLanes::bottom() const { return d_->layout.areas.back().Bottom(); }
int SvgLanes::lanes() const { return static_cast<int>(d_->layout.areas.size()); }
int SvgLanes::part(int lane) const { return d_->Area(lane).part; }

double SvgLanes::top(int lane) const {
  const PitchArea& area = d_->Area(lane);
  return area.part >= 0 ? d_->layout.strip_top[area.part] : area.top;
}

int SvgLanes::StripWidth(int lane) const {
  const Drawing& d = *d_;
  const int part = d.Area(lane).part;
  if (part < 0) return 0;
  const TimeAxis& axis = d.layout.axis;
  for (const Mark& m : d.roll.marks[part]) {
    if (axis.LabelLeft(axis.X(m.tick), m.text) != axis.X(m.tick)) return width();
  }
  for (const Loop& loop : d.roll.loops[part]) {
    if (LoopLabelLeft(axis, loop) != axis.X(loop.end) + 3) return width();
  }
  return 0;
}

std::string SvgLanes::Legend() const {
  std::string out;
  WriteLegend("", d_->roll, d_->layout, out, " class=\"title\"");
  return out;
}

std::string SvgLanes::Top() const {
  const Drawing& d = *d_;
  std::string out, ticks;
  WriteTempo(d.roll, d.layout, out);
  out += "<g class=\"bars\">\n";
  WriteBarLabels(d.roll, d.layout, d.bar, d.captions, bottom(), out, ticks);
  out += "</g>\n";
  return out;
}

std::string SvgLanes::Bottom() const {
  const Drawing& d = *d_;
  std::string numbers, out = "<g class=\"bars\">\n";
  WriteBarLabels(d.roll, d.layout, d.bar, d.captions, 0, numbers, out);
  out += "</g>\n";
  return out;
}

std::array<double, 6> SvgLanes::BackKey(int lane) const {
  const Drawing& d = *d_;
  const PitchArea& area = d.Area(lane);
  return {static_cast<double>(area.low_row),
          static_cast<double>(area.high_row),
          area.top - top(lane),
          static_cast<double>(d.roll.end_tick),
          d.layout.axis.scale,
          static_cast<double>(d.layout.bar_line_every)};
}

std::string SvgLanes::Back(int lane) const {
  const Drawing& d = *d_;
  PitchArea area = d.Area(lane);
  area.top -= top(lane);
  std::string out = "<g class=\"grid\">\n";
  WriteGridArea(d.roll, d.layout.axis, area, out);
  out += "</g>\n<g class=\"bars\">\n";
  WriteBarLines(d.roll, d.layout, d.bar, area, out);
  out += "</g>\n";
  return out;
}

std::string SvgLanes::Strip(int lane) const {
  const Drawing& d = *d_;
  const int part = d.Area(lane).part;
  if (part < 0) return "";
  std::string out = kStripsGroup;
  WriteStrip(d.roll, d.layout, part, 0, out);
  out += "</g>\n";
  // As played, the lane's loop point goes with its loops.
  if (d.roll.played) {
    PitchArea area = d.Area(lane);
    area.top -= top(lane);
    WriteLoopPoints(d.roll, d.layout.axis, area, out);
  }
  return out;
}

namespace {

// Where a run of notes begins: once it has kMinRun notes, at a note that
// with the one before it mixes to a multiple of 32, then as the run grows
// of 8, then of 2, and at the latest after kMaxRun notes. So a tune that
// repeats a phrase begins its runs at the same place in the phrase, and a
// note put in or taken out moves no run after its own.
constexpr std::size_t kMinRun = 16;
constexpr std::size_t kMaxRun = 128;

bool BeginsRun(const Note& before, const Note& n, std::size_t run) {
  if (run < kMinRun) return false;
  if (run >= kMaxRun) return true;
  std::uint64_t z = static_cast<std::uint64_t>(n.code) | static_cast<std::uint64_t>(n.ticks) << 8 |
                    static_cast<std::uint64_t>(before.code) << 24 |
                    static_cast<std::uint64_t>(n.start - before.start) << 32;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  const std::uint64_t every = run < 48 ? 32 : run < 96 ? 8 : 2;
  return z % every == 0;
}

template <typename T>
void AddBytes(std::string& key, T value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

std::vector<SvgNoteRun> SvgLanes::NoteRuns(int lane) const {
  const Drawing& d = *d_;
  const PitchArea& area = d.Area(lane);
  std::vector<SvgNoteRun> runs;
  if (area.part < 0) return runs;
  const std::vector<Note>& notes = d.roll.notes;
  const std::size_t end = d.roll.first_note[area.part + 1];
  for (std::size_t i = d.roll.first_note[area.part]; i < end; ++i) {
    const Note& n = notes[i];
    if (runs.empty() || BeginsRun(notes[i - 1], n, runs.back().count)) {
      SvgNoteRun run;
      run.tick = n.start;
      run.offset = n.offset;
      run.x = n.start * d.layout.axis.scale;
      run.first = i - d.roll.first_note[area.part];
      AddBytes(run.key, area.low_row);
      AddBytes(run.key, area.high_row);
      AddBytes(run.key, area.top - top(lane));
      AddBytes(run.key, d.layout.axis.scale);
      runs.push_back(std::move(run));
    }
    SvgNoteRun& run = runs.back();
    ++run.count;
    for (int value : {n.code, n.ticks, n.start - run.tick, n.offset - run.offset}) {
      AddBytes(run.key, value);
    }
  }
  return runs;
}

std::string SvgLanes::NoteRunText(int lane, const SvgNoteRun& run) const {
  const Drawing& d = *d_;
  PitchArea area = d.Area(lane);
  area.top -= top(lane);
  std::string out = kNotesGroup;
  const std::size_t first = d.roll.first_note[area.part] + run.first;
  for (std::size_t i = first; i < first + run.count; ++i) {
    WriteNote(d.roll.notes[i], area, d.layout.axis, out, run.tick, run.offset);
  }
  out += "</g>\n";
  return out;
}

DumpResult YexToSvg(const YexBytes& bytes, const SvgOptions& options) {
  return RenderYex(bytes, [&](const YexImage& image) { return YexToSvg(image, options); });
}

}  // namespace mml2yex
