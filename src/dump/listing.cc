/*
 * Renders a parsed YEX image as text in two ways: a listing, record by record with offsets, and a
 * summary of how the song plays. The listing walks the image's parts and has RecordMeaning word
 * each record. The summary goes in two steps, first from the image and its play plan to the plain
 * numbers of a SongSummary, then from those to aligned columns, so the numbers can be had without
 * the text. The versions that take only bytes leave the parsing to RenderYex.
 */
#include "dump/listing.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "dump/event_text.h"
#include "dump/text.h"
#include "output/event_codes.h"
#include "play/timeline.h"

namespace mml2yex {
namespace {

// The arguments pass through C varargs, so each must match its conversion exactly; that is why the
// long tick counts are cast for %lld. Text past 127 characters is cut, so titles and other text of
// open length are joined as strings instead.
template <typename... Numbers>
std::string Format(const char* format, Numbers... numbers) {
  char text[128];
  std::snprintf(text, sizeof text, format, numbers...);
  return text;
}

// The command column of a length record, padded so that the lengths line up.
std::string Padded(std::string text) {
  // A least width, never a cut: "o4 c+" has 5 characters and gets two blanks, "r" gets six.
  constexpr std::size_t kWidth = 7;
  if (text.size() < kWidth) text.resize(kWidth, ' ');
  return text;
}

std::string Totals(const YexPart& part) {
  const PartTotals t = TotalsOf(part);
  return std::to_string(t.events) + (t.events == 1 ? " event, " : " events, ") +
         std::to_string(t.ticks) + " ticks as written";
}

// Parts as "A-J", "A, C" or "A, B, D-G".
std::string PartList(const std::vector<int>& parts) {
  std::string out;
  std::size_t i = 0;
  while (i < parts.size()) {
    std::size_t last = i;
    while (last + 1 < parts.size() && parts[last + 1] == parts[last] + 1) ++last;
    if (!out.empty()) out += ", ";
    out += PartLetter(parts[i]);
    // A dash needs a run of three. For A, B, D, E, F, G the run A to B is too short, so A is
    // written alone and the scan moves on to B; D to G is written as one piece and passed over
    // whole.
    if (last - i >= 2) {
      out += std::string("-") + PartLetter(parts[last]);
      i = last + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// The header's tempo, then each 't' as the song meets it; a change that
// several parts make at the same tick is one row.
std::vector<TempoSummary> TempoRows(const play::SongPlan& plan, const play::PlayOptions& options) {
  const auto bpm = [&](int timer_b) { return BeatsPerMinute(timer_b, options.clock_hz); };
  std::vector<TempoSummary> rows = {{0, plan.first_timer_b, bpm(plan.first_timer_b), {}}};
  // Starting past the header's row gives a 't' at tick 0 a row of its own, even with the same
  // Timer B. The header's row thus keeps its empty part list, by which SummaryText knows it, and
  // back() below never meets an empty list.
  std::size_t tick_start = rows.size();  // the first row at the current tick
  for (const play::TempoChange& change : plan.tempo) {
    // Relies on the changes of one tick standing together in the plan; a value set again at a
    // later tick gets a new row.
    if (tick_start < rows.size() && rows[tick_start].tick != change.tick) {
      tick_start = rows.size();
    }
    // If A and B set 200 at tick 96 and C sets 180 there, two rows result: 200 with A and B, and
    // 180 with C.
    auto same = std::find_if(rows.begin() + static_cast<std::ptrdiff_t>(tick_start), rows.end(),
                             [&](const TempoSummary& g) { return g.timer_b == change.timer_b; });
    if (same == rows.end()) {
      rows.push_back({change.tick, change.timer_b, bpm(change.timer_b), {change.part}});
    } else if (same->parts.back() != change.part) {
      same->parts.push_back(change.part);
    }
  }
  return rows;
}

}  // namespace

// Lengths and the end of a part are settled before ControlCommand is asked, since it has no text
// for them. A known code whose parameter no command gives is shown by its name, with the reason.
std::string RecordMeaning(std::uint8_t code, std::uint8_t param) {
  if (IsNoteCode(code)) return Padded(NoteText(code)) + TicksText(param);
  if (code == kCodeRest) return Padded("r") + TicksText(param);
  if (code == kCodeTie) return Padded("&") + TicksText(param);
  if (code == kCodeEndOfPart) {
    return param == 0 ? "end of part"
                      : "end of part, parameter " + std::to_string(param) + " (it should be 0)";
  }
  const EventInfo* info = FindEvent(code);
  if (!info) return "no event code";
  const CommandText command = ControlCommand(code, param);
  if (!command.text.empty()) return command.text;
  return std::string(info->name) + ", parameter " + std::to_string(param) + " (" + command.why_not +
         ")";
}

std::string YexListing(const YexBytes& bytes, const YexImage& image) {
  std::string out;
  out += "YEX file of " + std::to_string(image.size) +
         " bytes; offsets in decimal, bytes in hexadecimal\n\n";
  out += "Header\n  part starts       ";
  for (int part = 0; part < kPartCount; ++part) {
    out += std::string(part ? ", " : "") + PartLetter(part) + " " +
           std::to_string(image.part_start[part]);
  }
  out += "\n  reserved byte     " + std::to_string(image.reserved);
  out += "\n  Timer B           " + std::to_string(image.timer_b);
  out += "\n  user timbre area  " + std::to_string(image.user_timbre_offset) + "\n";
  out += "Title               " + Quoted(image.title) + ", " + std::to_string(image.title.size()) +
         (image.title.size() == 1 ? " byte" : " bytes") + "\n";

  for (int part = 0; part < kPartCount; ++part) {
    const YexPart& p = image.parts[part];
    out += "\nPart " + std::string(1, PartLetter(part)) + ", offsets " + std::to_string(p.start) +
           " to " + std::to_string(p.end - 1) + "\n";
    for (const YexRecord& r : p.records) {
      out += Format("%7d  %02X %02X  ", r.offset, r.code, r.param) +
             RecordMeaning(r.code, r.param) + "\n";
    }
    if (p.odd_byte) {
      out +=
          Format("%7d  %02X     a byte left over, no whole record\n", p.end - 1, bytes[p.end - 1]);
    }
    out += "  " + std::string(1, PartLetter(part)) + ": " + Totals(p) + "\n";
  }
  return out;
}

// `options` must be those the plan was made with, since the bpm and the number of loops are worked
// out from them here and not read from the plan.
SongSummary SummarizeSong(const YexImage& image, const play::SongPlan& plan,
                          const play::PlayOptions& options) {
  SongSummary summary;
  summary.reference = play::ReferencePart(plan.parts);
  for (int part = 0; part < kPartCount; ++part) {
    const PartTotals t = TotalsOf(image.parts[part]);
    const play::PartShape& shape = plan.parts[part];
    PartSummary& p = summary.parts[part];
    p.events = t.events;
    p.ticks = t.ticks;
    p.played_ticks = shape.end_tick;
    p.played_seconds = plan.part_seconds[part];
    p.plays = shape.plays;
    p.loops = shape.loops;
    p.loop_ticks = shape.loop_ticks;
    p.loop_seconds = plan.loop_seconds[part];
    p.cut = shape.cut;
    p.differs_by = play::LengthAgainstReference(plan.parts, part);
  }
  summary.total_seconds = plan.total_seconds;
  summary.tail_seconds = plan.tail_seconds;
  summary.loops = plan.loops;
  summary.loop_times = std::max(options.loops, 1);
  summary.cut = plan.cut;
  summary.fade_seconds = plan.fade_seconds;
  summary.tempo = TempoRows(plan, options);
  summary.tempo_not_listed = plan.tempo_not_listed;
  return summary;
}

std::string PartMark(const SongSummary& summary, int part) {
  const PartSummary& p = summary.parts[part];
  if (p.cut) return "not followed to its end";
  if (p.differs_by == 0) return "";
  return std::string("differs from part ") + PartLetter(summary.reference) + " by " +
         (p.differs_by > 0 ? "+" : "") + std::to_string(p.differs_by);
}

std::string TotalLine(const SongSummary& summary) {
  // The ring-out is taken off the total and told apart: without a loop, 65.5 s with a tail of 1.5
  // s reads 64.00 s, then 1.50 s more.
  std::string line =
      "total " + Format("%.2f", summary.total_seconds - summary.tail_seconds) + " s: ";
  const std::string fade = Format("%g", summary.fade_seconds) + " s fade";
  if (summary.cut) return line + "the song plays longer and is cut there, with a " + fade;
  if (!summary.loops) {
    line += "no part loops, so the song stops at its end";
    if (summary.tail_seconds > 0) {
      line += "; its last notes ring out " + Format("%.2f", summary.tail_seconds) + " s more";
    }
    return line;
  }
  const int loops = summary.loop_times;
  return line + "intro, then the loop played " +
         (loops == 1 ? std::string("once") : std::to_string(loops) + " times") + ", then a " + fade;
}

std::string SummaryText(const SongSummary& summary) {
  std::string out;
  out += "           as written      played once               loop\n";
  out += "part  events    ticks      ticks    seconds      ticks    seconds\n";
  for (int part = 0; part < kPartCount; ++part) {
    const PartSummary& p = summary.parts[part];
    std::string line =
        PartLetter(part) + Format("     %6d  %7d   %8lld  %9.2f", p.events, p.ticks,
                                  static_cast<long long>(p.played_ticks), p.played_seconds);
    const std::string mark = PartMark(summary, part);
    if (p.loops) {
      line += Format("   %8lld  %9.2f", static_cast<long long>(p.loop_ticks), p.loop_seconds);
    } else if (!mark.empty()) {
      // These are the widths and gaps of the two loop columns above, 22 characters in all; a
      // change to that format must be made here too.
      line.resize(line.size() + 3 + 8 + 2 + 9, ' ');  // the marks line up
    }
    if (!mark.empty()) line += "  <- " + mark;
    out += line + "\n";
  }
  out += "\n" + TotalLine(summary) + "\n\n";
  out += "tempo    at tick  Timer B      bpm\n";
  for (const TempoSummary& t : summary.tempo) {
    out += Format("%-6s  %8lld  %7d  %7.2f", t.parts.empty() ? "header" : "t",
                  static_cast<long long>(t.tick), t.timer_b, t.bpm);
    if (!t.parts.empty()) {
      out += (t.parts.size() == 1 ? "  part " : "  parts ") + PartList(t.parts);
    }
    out += "\n";
  }
  if (summary.tempo_not_listed > 0) {
    out += "and " + std::to_string(summary.tempo_not_listed) + " more changes\n";
  }
  return out;
}

// One options object serves both the plan and the summary, as SummarizeSong needs.
std::string YexSummary(const YexImage& image) {
  const play::PlayOptions options;
  return SummaryText(SummarizeSong(image, play::PlanSong(image, options), options));
}

// The bytes go along with the image because a byte left over belongs to no record and is read from
// them.
DumpResult YexListing(const YexBytes& bytes) {
  return RenderYex(bytes, [&bytes](const YexImage& image) { return YexListing(bytes, image); });
}

DumpResult YexSummary(const YexBytes& bytes) {
  return RenderYex(bytes, [](const YexImage& image) { return YexSummary(image); });
}

}  // namespace mml2yex
