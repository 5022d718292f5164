#include "dump/listing.h"

#include <cstdio>

#include "dump/event_text.h"
#include "dump/text.h"
#include "output/event_codes.h"

namespace mml2yex {
namespace {

template <typename... Numbers>
std::string Format(const char* format, Numbers... numbers) {
  char text[64];
  std::snprintf(text, sizeof text, format, numbers...);
  return text;
}

// The command column of a length record, padded so that the lengths line up.
std::string Padded(std::string text) {
  constexpr std::size_t kWidth = 7;
  if (text.size() < kWidth) text.resize(kWidth, ' ');
  return text;
}

std::string Totals(const YexPart& part) {
  const PartTotals t = TotalsOf(part);
  return std::to_string(t.events) + (t.events == 1 ? " event, " : " events, ") +
         std::to_string(t.ticks) + " ticks as written";
}

}  // namespace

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

DumpResult YexListing(const YexBytes& bytes) {
  return RenderYex(bytes, [&bytes](const YexImage& image) {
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
    out += "Title               " + Quoted(image.title) + ", " +
           std::to_string(image.title.size()) + (image.title.size() == 1 ? " byte" : " bytes") +
           "\n";

    for (int part = 0; part < kPartCount; ++part) {
      const YexPart& p = image.parts[part];
      out += "\nPart " + std::string(1, PartLetter(part)) + ", offsets " + std::to_string(p.start) +
             " to " + std::to_string(p.end - 1) + "\n";
      for (const YexRecord& r : p.records) {
        out += Format("%7d  %02X %02X  ", r.offset, r.code, r.param) +
               RecordMeaning(r.code, r.param) + "\n";
      }
      if (p.odd_byte) {
        out += Format("%7d  %02X     a byte left over, no whole record\n", p.end - 1,
                      bytes[p.end - 1]);
      }
      out += "  " + std::string(1, PartLetter(part)) + ": " + Totals(p) + "\n";
    }
    return out;
  });
}

DumpResult YexSummary(const YexBytes& bytes) {
  return RenderYex(bytes, [](const YexImage& image) {
    const int a_ticks = TotalsOf(image.parts[0]).ticks;
    std::string out;
    out += "part  events    ticks  (as written, loops not expanded)\n";
    for (int part = 0; part < kPartCount; ++part) {
      const PartTotals t = TotalsOf(image.parts[part]);
      out += PartLetter(part) + Format("     %6d  %7d", t.events, t.ticks);
      // A part without notes, rests or ties plays nothing: it is not out of step.
      if (part > 0 && t.timed > 0 && t.ticks != a_ticks) {
        const int diff = t.ticks - a_ticks;
        out += "  <- differs from part A by " + std::string(diff > 0 ? "+" : "") +
               std::to_string(diff);
      }
      out += "\n";
    }
    return out;
  });
}

}  // namespace mml2yex
