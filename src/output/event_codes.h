// The event code table: every code that can stand in the code byte of an event
// record, the command that yields it and what its parameter byte means. This is
// the only place that spells the codes; the compiler and the tools use the names.
#pragma once

#include <cstdint>
#include <string_view>

namespace mml2yex {

enum EventCode : std::uint8_t {
  kCodeFirstNote = 0x01,      // notes c d e f g a b: 12 x octave + letter + accidental
  kCodeLastNote = 0x61,       // b+ in octave 7
  kCodeRest = 0x80,           // r
  kCodePitchBendDown = 0xF2,  // !-
  kCodeV = 0xF3,              // V
  kCodeL = 0xF4,              // L
  kCodeStar = 0xF5,           // *
  kCodePitchBend = 0xF6,      // !
  kCodeVolume = 0xF7,         // v
  kCodePan = 0xF8,            // p
  kCodeTie = 0xF9,            // &
  kCodeLoopEnd = 0xFA,        // ]
  kCodeLoopStart = 0xFB,      // [
  kCodeTimerB = 0xFC,         // t
  kCodeHash = 0xFD,           // #
  kCodeEndOfPart = 0xFE,      // written once at the end of every part
  kCodeTimbre = 0xFF,         // @
};

// What the parameter byte of a record holds.
enum class ParamKind {
  kLength,     // ticks, 96 to a whole note
  kPitchBend,  // 0 to 99
  kFlag,       // 0 or 1
  kZero,       // always 0
  kVolume,     // 36 - 2 x volume
  kPan,        // 64 x pan digit
  kLoopCount,  // number after ']', 0 when none
  kTimerB,     // Timer B value
  kNumber,     // number after '#'
  kTimbre,     // timbre number
};

struct EventInfo {
  std::uint8_t first_code;  // a range only for the notes
  std::uint8_t last_code;
  const char* command;  // the MML text that yields it ("" for the end of a part)
  const char* name;
  ParamKind param;
};

// The entry for `code`, or nullptr for a code that the compiler never writes.
const EventInfo* FindEvent(std::uint8_t code);

inline bool IsNoteCode(std::uint8_t code) {
  return code >= kCodeFirstNote && code <= kCodeLastNote;
}

// Codes whose parameter is a length in ticks.
inline bool HasLengthParam(std::uint8_t code) {
  return IsNoteCode(code) || code == kCodeRest || code == kCodeTie;
}

// Lengths count in ticks, 96 to a whole note.
constexpr int kTicksPerWholeNote = 96;

// The note letters and their values. A note's code is 12 x octave + the
// letter's value, + 1 for a "+" after the letter (- 1 for a "-", except in
// octave 0).
struct NoteLetter {
  char letter;
  int value;
};
constexpr NoteLetter kNoteLetters[] = {
    {'c', 1}, {'d', 3}, {'e', 5}, {'f', 6}, {'g', 8}, {'a', 10}, {'b', 12},
};
constexpr int kOctaveSteps = 12;  // codes from one octave to the next
constexpr int kMaxOctave = 7;

constexpr int LetterValue(char letter) {
  for (const NoteLetter& n : kNoteLetters) {
    if (n.letter == letter) return n.value;
  }
  return 0;
}

// The fixed lengths that may follow a note, "r" or "&", and their ticks.
// Any other length is written as "%" and the number of ticks.
struct LengthForm {
  const char* text;
  int ticks;
};
constexpr LengthForm kLengthForms[] = {
    {"1", 96}, {"1.", 144}, {"12", 8}, {"16", 6},  {"16.", 9}, {"2", 48}, {"2.", 72},
    {"3", 32}, {"32", 3},   {"4", 24}, {"4.", 36}, {"6", 16},  {"8", 12}, {"8.", 18},
};

// The ticks of the form `text`; 0 for a text that is no form.
constexpr int FormTicks(std::string_view text) {
  for (const LengthForm& f : kLengthForms) {
    if (text == f.text) return f.ticks;
  }
  return 0;
}

// The form that gives `ticks`, or nullptr when there is none.
const char* LengthFormOf(int ticks);

// The commands whose parameter is their number scaled, and their limits.
constexpr int kMaxVolume = 15;
constexpr int VolumeParam(int volume) { return 36 - 2 * volume; }
constexpr int kMaxPan = 3;
constexpr int PanParam(int pan) { return 64 * pan; }
constexpr int kMaxPitchBend = 99;  // two digits

}  // namespace mml2yex
