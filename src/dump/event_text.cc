/*
 * Goes from the codes and parameters of event records back to the MML that yields them. Where a
 * value was worked out by a formula, the possible inputs are tried in order until one gives it. A
 * parameter that a command cannot give yields a reason in place of the text.
 */
#include "dump/event_text.h"

#include "output/event_codes.h"

namespace mml2yex {

// A code that no spelling gives comes back as the letter '?', so a caller that must tell notes
// from other codes tests for that first.
NoteSpelling SpellNote(std::uint8_t code) {
  // Plain letters first: a code that one gives is spelled without "+" (13 is
  // o1 c, not o0 b+).
  for (int sharp = 0; sharp <= 1; ++sharp) {
    for (int octave = 0; octave <= kMaxOctave; ++octave) {
      for (const NoteLetter& n : kNoteLetters) {
        if (kOctaveSteps * octave + n.value + sharp == code) return {octave, n.letter, sharp == 1};
      }
    }
  }
  return {0, '?', false};  // no note code
}

std::string NoteText(std::uint8_t code) {
  const NoteSpelling n = SpellNote(code);
  std::string text = "o" + std::to_string(n.octave) + " " + n.letter;
  if (n.sharp) text += '+';
  return text;
}

std::string LengthSuffix(int ticks) {
  const char* form = LengthFormOf(ticks);
  return form ? form : "%" + std::to_string(ticks);
}

std::string TicksText(int ticks) {
  const char* form = LengthFormOf(ticks);
  return std::to_string(ticks) + (form ? std::string(" (") + form + ")" : "");
}

// Exactly one of `text` and `why_not` is filled on every path.
CommandText ControlCommand(std::uint8_t code, std::uint8_t param) {
  const EventInfo* info = FindEvent(code);
  if (!info) return {"", "no command yields the code"};
  const std::string command = info->command;
  const std::string quoted = "'" + command + "'";
  const std::string number = std::to_string(param);
  switch (info->param) {
    case ParamKind::kPitchBend:
      if (param <= kMaxPitchBend) return {command + number, ""};
      return {"", quoted + " takes at most 2 digits, so its parameter is 0 to " +
                      std::to_string(kMaxPitchBend)};
    case ParamKind::kFlag:
      if (param <= 1) return {command + number, ""};
      return {"", quoted + " gives only 0 or 1"};
    case ParamKind::kZero:
      // The end of a part has an empty command, so even with the parameter 0 it takes the reason
      // below; otherwise both strings would be empty.
      if (param == 0 && !command.empty()) return {command, ""};
      return {"", command.empty() ? "an end of part has the parameter 0"
                                  : quoted + " always gives the parameter 0"};
    case ParamKind::kVolume:
      // The parameter 10 is found at v = 13, as 36 - 26 = 10; 11 is odd, matches no volume and
      // gets the reason.
      for (int v = 0; v <= kMaxVolume; ++v) {
        if (VolumeParam(v) == param) return {command + std::to_string(v), ""};
      }
      return {"", quoted + " gives only 36 - 2 x volume: the even numbers 6 to 36"};
    case ParamKind::kPan:
      for (int d = 0; d <= kMaxPan; ++d) {
        if (PanParam(d) == param) return {command + std::to_string(d), ""};
      }
      return {"", quoted + " gives only 0, 64, 128 or 192"};
    case ParamKind::kLoopCount:
    case ParamKind::kTimerB:
    case ParamKind::kNumber:
    case ParamKind::kTimbre: return {command + number, ""};
    case ParamKind::kLength: break;
  }
  return {"", "a length takes a note, 'r' or '&'"};
}

}  // namespace mml2yex
