/*
 * Works back from compiled bytes to MML: a record's code to its command and parameter kind, a tick
 * count to its length text. Both lookups scan constant tables and return pointers to static data,
 * or nullptr.
 */
#include "output/event_codes.h"

namespace mml2yex {
namespace {

// The code ranges do not overlap, so the order of the rows does not change what FindEvent gives.
constexpr EventInfo kTable[] = {
    {kCodeFirstNote, kCodeLastNote, "cdefgab", "note", ParamKind::kLength},
    {kCodeRest, kCodeRest, "r", "rest", ParamKind::kLength},
    {kCodePitchBendDown, kCodePitchBendDown, "!-", "pitch bend down", ParamKind::kPitchBend},
    {kCodeV, kCodeV, "V", "V", ParamKind::kFlag},
    {kCodeL, kCodeL, "L", "L", ParamKind::kZero},
    {kCodeStar, kCodeStar, "*", "*", ParamKind::kFlag},
    {kCodePitchBend, kCodePitchBend, "!", "pitch bend", ParamKind::kPitchBend},
    {kCodeVolume, kCodeVolume, "v", "volume", ParamKind::kVolume},
    {kCodePan, kCodePan, "p", "pan", ParamKind::kPan},
    {kCodeTie, kCodeTie, "&", "tie", ParamKind::kLength},
    {kCodeLoopEnd, kCodeLoopEnd, "]", "loop end", ParamKind::kLoopCount},
    {kCodeLoopStart, kCodeLoopStart, "[", "loop start", ParamKind::kZero},
    {kCodeTimerB, kCodeTimerB, "t", "Timer B", ParamKind::kTimerB},
    {kCodeHash, kCodeHash, "#", "#", ParamKind::kNumber},
    {kCodeEndOfPart, kCodeEndOfPart, "", "end of part", ParamKind::kZero},
    {kCodeTimbre, kCodeTimbre, "@", "timbre", ParamKind::kTimbre},
};

}  // namespace

const EventInfo* FindEvent(std::uint8_t code) {
  for (const EventInfo& e : kTable) {
    // Both bounds are inclusive: 0x61 is still a note, while 0x62 matches no row.
    if (code >= e.first_code && code <= e.last_code) return &e;
  }
  return nullptr;
}

const char* LengthFormOf(int ticks) {
  for (const LengthForm& f : kLengthForms) {
    // No two forms share a tick count: 36 gives "4.", while 10 has no form.
    if (f.ticks == ticks) return f.text;
  }
  return nullptr;
}

}  // namespace mml2yex
