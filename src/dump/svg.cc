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

}  // namespace

DumpResult YexToSvg(const YexBytes& bytes) {
  DumpResult result;
  ParsedYex parsed = ParseYex(bytes);
  if (!parsed.ok()) {
    result.errors = std::move(parsed.errors);
    return result;
  }
  const YexImage& image = parsed.image;
  Roll roll;
  for (int part = 0; part < kPartCount; ++part) AddPart(image.parts[part], part, roll);

  // Whole octaves around the notes, o4 when there are none.
  int low_octave = 4, high_octave = 4, high_code = 0;
  if (!roll.notes.empty()) {
    low_octave = kMaxOctave;
    high_octave = 0;
    for (const Note& n : roll.notes) {
      low_octave = std::min(low_octave, SpellNote(n.code).octave);
      high_octave = std::max(high_octave, SpellNote(n.code).octave);
      high_code = std::max(high_code, n.code);
    }
  }
  const int low_row = kOctaveSteps * low_octave + 1;
  const int high_row = std::max(kOctaveSteps * high_octave + kOctaveSteps, high_code);

  // One lane per part that has loops.
  int lane_of[kPartCount];
  int lanes = 0;
  for (int part = 0; part < kPartCount; ++part) {
    lane_of[part] = -1;
    for (const Loop& l : roll.loops) {
      if (l.part == part) {
        lane_of[part] = lanes++;
        break;
      }
    }
  }

  const double scale =
      std::clamp(kTargetRollWidth / std::max(roll.end_tick, 1), kMinScale, kMaxScale);
  const int roll_top = kLanesTop + lanes * kLaneHeight + 8;
  const int roll_height = (high_row - low_row + 1) * kRowHeight;
  const int roll_bottom = roll_top + roll_height;
  const double roll_right = kLeft + roll.end_tick * scale;
  const int width = std::max(kMinWidth, static_cast<int>(std::ceil(roll_right)) + kRight);
  const int height = roll_bottom + kAxisHeight;
  const auto x_of = [scale](int tick) { return Num(kLeft + tick * scale); };
  const auto y_of = [high_row, roll_top](int code) {
    return roll_top + (high_row - code) * kRowHeight;
  };
  const std::string title = image.title.empty() ? "(no title)" : XmlText(image.title);

  std::string& out = result.text;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
         " " + std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  out += "<title>" + title + "</title>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out += "<text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTitleY) +
         "\" font-size=\"16\" font-weight=\"bold\">" + title + "</text>\n";

  // Legend: the part letters in their colours.
  for (int part = 0; part < kPartCount; ++part) {
    const int x = kLeft + part * 90;
    out += "<rect class=\"swatch\" x=\"" + std::to_string(x) + "\" y=\"" +
           std::to_string(kLegendY - 9) + "\" width=\"12\" height=\"10\" fill=\"" +
           kPartColours[part] + "\"/>";
    out += "<text x=\"" + std::to_string(x + 16) + "\" y=\"" + std::to_string(kLegendY) + "\">" +
           PartLetter(part) + " " + std::to_string(roll.note_count[part]) +
           (roll.note_count[part] == 1 ? " note" : " notes") + "</text>\n";
  }

  // Rows of the sharps shaded, octave lines under each c, with their octave.
  out += "<g class=\"grid\">\n";
  for (int code = low_row; code <= high_row; ++code) {
    if (SpellNote(static_cast<std::uint8_t>(code)).sharp) {
      out += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(y_of(code)) +
             "\" width=\"" + Num(roll_right - kLeft) + "\" height=\"" + std::to_string(kRowHeight) +
             "\" fill=\"#f0f0f0\"/>\n";
    }
  }
  for (int octave = low_octave; octave <= high_octave; ++octave) {
    const int c = kOctaveSteps * octave + 1;
    const int y = y_of(c) + kRowHeight;
    out += "<line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
           Num(roll_right) + "\" y2=\"" + std::to_string(y) + "\" stroke=\"#999\"/>";
    out += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + std::to_string(y) +
           "\" text-anchor=\"end\">o" + std::to_string(octave) + " c</text>\n";
  }
  // Whole notes along the time axis, labelled at least 48 pixels apart.
  const int label_every =
      std::max(1, static_cast<int>(std::ceil(48 / (kTicksPerWholeNote * scale))));
  for (int tick = 0, n = 0; tick <= roll.end_tick; tick += kTicksPerWholeNote, ++n) {
    out += "<line x1=\"" + x_of(tick) + "\" y1=\"" + std::to_string(roll_top) + "\" x2=\"" +
           x_of(tick) + "\" y2=\"" + std::to_string(roll_bottom) + "\" stroke=\"#ddd\"/>";
    if (n % label_every == 0) {
      out += "<text x=\"" + x_of(tick) + "\" y=\"" + std::to_string(roll_bottom + 14) +
             "\" text-anchor=\"middle\">" + std::to_string(tick) + "</text>";
    }
    out += "\n";
  }
  out += "<text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(roll_bottom + 26) +
         "\">ticks as written (96 to a whole note; loops not expanded)</text>\n";
  out += "</g>\n";

  // Loop brackets, nested ones lower in their lane.
  out += "<g class=\"loops\" fill=\"none\">\n";
  for (const Loop& l : roll.loops) {
    const int y = kLanesTop + lane_of[l.part] * kLaneHeight + std::min(l.depth, 3) * 2;
    const char* colour = kPartColours[l.part];
    out += "<path class=\"loop\" d=\"M" + x_of(l.start) + " " + std::to_string(y + 8) + "V" +
           std::to_string(y) + "H" + x_of(l.end) + "V" + std::to_string(y + 8) + "\" stroke=\"" +
           colour + "\"" + (l.label == "[" ? " stroke-dasharray=\"4 2\"" : "") + "/>";
    out += "<text x=\"" + x_of(l.end) + "\" y=\"" + std::to_string(y + 8) + "\" dx=\"2\" fill=\"" +
           colour + "\">" + PartLetter(l.part) + " " + l.label + "</text>\n";
  }
  out += "</g>\n";

  out += "<g class=\"notes\" fill-opacity=\"0.75\">\n";
  for (const Note& n : roll.notes) {
    out += "<rect class=\"note\" x=\"" + x_of(n.start) + "\" y=\"" + std::to_string(y_of(n.code)) +
           "\" width=\"" + Num(NoteWidth(n.ticks * scale)) + "\" height=\"" +
           std::to_string(kRowHeight) + "\" fill=\"" + kPartColours[n.part] + "\"><title>" +
           PartLetter(n.part) + " " + NoteText(static_cast<std::uint8_t>(n.code)) + ", " +
           std::to_string(n.ticks) + " ticks at tick " + std::to_string(n.start) + " (offset " +
           std::to_string(n.offset) + ")</title></rect>\n";
  }
  out += "</g>\n</svg>\n";
  return result;
}

}  // namespace mml2yex
