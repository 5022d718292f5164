#include "dump/svg.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dump/event_text.h"
#include "dump/text.h"
#include "output/event_codes.h"

namespace mml2yex {
namespace {

constexpr const char* kPartColours[kPartCount] = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
    "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf",
};

// Layout, in pixels.
constexpr int kLeft = 56;
constexpr int kRight = 24;
constexpr int kMinWidth = 960;
constexpr int kTitleY = 24;
constexpr int kLegendY = 44;
constexpr int kLanesTop = 64;
constexpr int kLaneHeight = 14;
constexpr int kRowHeight = 8;
constexpr int kAxisHeight = 28;
constexpr double kTargetRollWidth = 2400;
constexpr double kMinScale = 0.25;
constexpr double kMaxScale = 3;

// A number with at most one decimal, whatever the locale.
std::string Num(double value) {
  const long tenths = std::lround(value * 10);
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(std::labs(tenths % 10));
  return text;
}

// A note's width: short of its length by a gap, so that repeated notes stay
// apart, and never too thin to see.
double NoteWidth(double pixels) { return std::max(pixels - std::min(2.0, pixels / 4), 1.0); }

struct Note {
  int part, code, start, ticks, offset;
};

struct Loop {
  int part, start, end, depth;
  std::string label;  // "]3", or "[" for a loop that is never closed
};

struct Roll {
  std::vector<Note> notes;
  std::vector<Loop> loops;
  int ticks[kPartCount] = {};
  int note_count[kPartCount] = {};
  int end_tick = 0;
};

// Walks a part as the driver would meet it, loops not expanded.
void AddPart(const YexPart& p, int part, Roll& roll) {
  int t = 0;
  int last_note = -1;  // the note a tie goes on, if the last length was one
  std::vector<int> open;
  for (const YexRecord& r : p.records) {
    if (IsNoteCode(r.code)) {
      last_note = static_cast<int>(roll.notes.size());
      roll.notes.push_back({part, r.code, t, r.param, r.offset});
      ++roll.note_count[part];
    } else if (r.code == kCodeTie) {
      if (last_note >= 0) roll.notes[last_note].ticks += r.param;
    } else if (r.code == kCodeRest) {
      last_note = -1;
    } else if (r.code == kCodeLoopStart) {
      open.push_back(t);
    } else if (r.code == kCodeLoopEnd) {
      const int start = open.empty() ? 0 : open.back();
      if (!open.empty()) open.pop_back();
      roll.loops.push_back(
          {part, start, t, static_cast<int>(open.size()), "]" + std::to_string(r.param)});
    }
    if (HasLengthParam(r.code)) t += r.param;
  }
  while (!open.empty()) {
    roll.loops.push_back({part, open.back(), t, static_cast<int>(open.size()) - 1, "["});
    open.pop_back();
  }
  roll.ticks[part] = t;
  roll.end_tick = std::max(roll.end_tick, t);
}

// Where things go: the pitch rows, the loop lanes and the scale of time.
struct Layout {
  int low_octave = 4, high_octave = 4;  // whole octaves around the notes
  int low_row = 0, high_row = 0;        // the codes of the lowest and highest rows
  int lane_of[kPartCount];              // loop lane of each part, -1 when it has no loops
  double scale = 1;                     // pixels a tick
  int roll_top = 0, roll_bottom = 0;
  double roll_right = 0;
  int width = 0, height = 0;

  std::string X(int tick) const { return Num(kLeft + tick * scale); }
  int Y(int code) const { return roll_top + (high_row - code) * kRowHeight; }
};

Layout LayOut(const Roll& roll) {
  Layout l;
  if (!roll.notes.empty()) {
    l.low_octave = kMaxOctave;
    l.high_octave = 0;
  }
  int high_code = 0;
  for (const Note& n : roll.notes) {
    l.low_octave = std::min(l.low_octave, SpellNote(n.code).octave);
    l.high_octave = std::max(l.high_octave, SpellNote(n.code).octave);
    high_code = std::max(high_code, n.code);
  }
  l.low_row = kOctaveSteps * l.low_octave + 1;
  l.high_row = std::max(kOctaveSteps * l.high_octave + kOctaveSteps, high_code);  // o7 b+ too

  int lanes = 0;
  for (int part = 0; part < kPartCount; ++part) {
    l.lane_of[part] = -1;
    for (const Loop& loop : roll.loops) {
      if (loop.part == part) {
        l.lane_of[part] = lanes++;
        break;
      }
    }
  }
  l.scale = std::clamp(kTargetRollWidth / std::max(roll.end_tick, 1), kMinScale, kMaxScale);
  l.roll_top = kLanesTop + lanes * kLaneHeight + 8;
  l.roll_bottom = l.roll_top + (l.high_row - l.low_row + 1) * kRowHeight;
  l.roll_right = kLeft + roll.end_tick * l.scale;
  l.width = std::max(kMinWidth, static_cast<int>(std::ceil(l.roll_right)) + kRight);
  l.height = l.roll_bottom + kAxisHeight;
  return l;
}

// The title, then the part letters in their colours.
void WriteLegend(const std::string& title, const Roll& roll, std::string& out) {
  out += "<text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTitleY) +
         "\" font-size=\"16\" font-weight=\"bold\">" + title + "</text>\n";
  for (int part = 0; part < kPartCount; ++part) {
    const int x = kLeft + part * 90;
    out += "<rect class=\"swatch\" x=\"" + std::to_string(x) + "\" y=\"" +
           std::to_string(kLegendY - 9) + "\" width=\"12\" height=\"10\" fill=\"" +
           kPartColours[part] + "\"/>";
    out += "<text x=\"" + std::to_string(x + 16) + "\" y=\"" + std::to_string(kLegendY) + "\">" +
           PartLetter(part) + " " + std::to_string(roll.note_count[part]) +
           (roll.note_count[part] == 1 ? " note" : " notes") + "</text>\n";
  }
}

// The rows of the sharps shaded, a line under each c with its octave, and
// the whole notes along the time axis.
void WriteGrid(const Roll& roll, const Layout& l, std::string& out) {
  out += "<g class=\"grid\">\n";
  for (int code = l.low_row; code <= l.high_row; ++code) {
    if (!SpellNote(static_cast<std::uint8_t>(code)).sharp) continue;
    out += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(l.Y(code)) +
           "\" width=\"" + Num(l.roll_right - kLeft) + "\" height=\"" + std::to_string(kRowHeight) +
           "\" fill=\"#f0f0f0\"/>\n";
  }
  for (int octave = l.low_octave; octave <= l.high_octave; ++octave) {
    const int y = l.Y(kOctaveSteps * octave + 1) + kRowHeight;
    out += "<line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
           Num(l.roll_right) + "\" y2=\"" + std::to_string(y) + "\" stroke=\"#999\"/>";
    out += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + std::to_string(y) +
           "\" text-anchor=\"end\">o" + std::to_string(octave) + " c</text>\n";
  }
  // Labels at least 48 pixels apart.
  const int label_every =
      std::max(1, static_cast<int>(std::ceil(48 / (kTicksPerWholeNote * l.scale))));
  for (int tick = 0, n = 0; tick <= roll.end_tick; tick += kTicksPerWholeNote, ++n) {
    out += "<line x1=\"" + l.X(tick) + "\" y1=\"" + std::to_string(l.roll_top) + "\" x2=\"" +
           l.X(tick) + "\" y2=\"" + std::to_string(l.roll_bottom) + "\" stroke=\"#ddd\"/>";
    if (n % label_every == 0) {
      out += "<text x=\"" + l.X(tick) + "\" y=\"" + std::to_string(l.roll_bottom + 14) +
             "\" text-anchor=\"middle\">" + std::to_string(tick) + "</text>";
    }
    out += "\n";
  }
  out += "<text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(l.roll_bottom + 26) +
         "\">ticks as written (96 to a whole note; loops not expanded)</text>\n";
  out += "</g>\n";
}

// A bracket over each loop in its part's lane, nested ones lower; a loop
// that is never closed is dashed.
void WriteLoops(const Roll& roll, const Layout& l, std::string& out) {
  out += "<g class=\"loops\" fill=\"none\">\n";
  for (const Loop& loop : roll.loops) {
    const int y = kLanesTop + l.lane_of[loop.part] * kLaneHeight + std::min(loop.depth, 3) * 2;
    const char* colour = kPartColours[loop.part];
    out += "<path class=\"loop\" d=\"M" + l.X(loop.start) + " " + std::to_string(y + 8) + "V" +
           std::to_string(y) + "H" + l.X(loop.end) + "V" + std::to_string(y + 8) + "\" stroke=\"" +
           colour + "\"" + (loop.label == "[" ? " stroke-dasharray=\"4 2\"" : "") + "/>";
    out += "<text x=\"" + l.X(loop.end) + "\" y=\"" + std::to_string(y + 8) +
           "\" dx=\"2\" fill=\"" + colour + "\">" + PartLetter(loop.part) + " " + loop.label +
           "</text>\n";
  }
  out += "</g>\n";
}

// One rect a note, with its pitch, length and place as a tooltip.
void WriteNotes(const Roll& roll, const Layout& l, std::string& out) {
  out += "<g class=\"notes\" fill-opacity=\"0.75\">\n";
  for (const Note& n : roll.notes) {
    out += "<rect class=\"note\" x=\"" + l.X(n.start) + "\" y=\"" + std::to_string(l.Y(n.code)) +
           "\" width=\"" + Num(NoteWidth(n.ticks * l.scale)) + "\" height=\"" +
           std::to_string(kRowHeight) + "\" fill=\"" + kPartColours[n.part] + "\"><title>" +
           PartLetter(n.part) + " " + NoteText(static_cast<std::uint8_t>(n.code)) + ", " +
           std::to_string(n.ticks) + " ticks at tick " + std::to_string(n.start) + " (offset " +
           std::to_string(n.offset) + ")</title></rect>\n";
  }
  out += "</g>\n";
}

}  // namespace

std::string YexToSvg(const YexImage& image) {
  Roll roll;
  for (int part = 0; part < kPartCount; ++part) AddPart(image.parts[part], part, roll);
  const Layout layout = LayOut(roll);
  const std::string title = image.title.empty() ? "(no title)" : XmlText(image.title);
  const std::string width = std::to_string(layout.width);
  const std::string height = std::to_string(layout.height);

  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
         "\" viewBox=\"0 0 " + width + " " + height +
         "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  out += "<title>" + title + "</title>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  WriteLegend(title, roll, out);
  WriteGrid(roll, layout, out);
  WriteLoops(roll, layout, out);
  WriteNotes(roll, layout, out);
  out += "</svg>\n";
  return out;
}

DumpResult YexToSvg(const YexBytes& bytes) {
  return RenderYex(bytes, [](const YexImage& image) { return YexToSvg(image); });
}

}  // namespace mml2yex
