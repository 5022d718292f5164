// A Standard MIDI File read into its events, in time order. Our own reader:
// it takes the file as bytes already in memory, checks every length against
// what is left, and reads past what it cannot make sense of with a warning,
// so that no file, however broken, crashes it or makes it wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mml2yex::import {

// The file cannot be read at all: it is no MIDI file, or one of a kind that
// is not read (format 2, SMPTE time).
class MidiError : public std::runtime_error {
 public:
  explicit MidiError(const std::string& what, std::vector<std::string> warnings = {})
      : std::runtime_error(what), warnings(std::move(warnings)) {}
  std::vector<std::string> warnings;  // what was read past before
};

constexpr std::uint8_t kStatusSysEx = 0xF0;
constexpr std::uint8_t kStatusMeta = 0xFF;
constexpr std::uint8_t kMetaTrackName = 0x03;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
constexpr std::uint8_t kMetaTempo = 0x51;
constexpr std::uint8_t kMetaTimeSignature = 0x58;

// One event. A channel message has its status (0x80 to 0xEF, a note-on of
// velocity 0 made a note-off) and its one or two data bytes; a meta event
// has status 0xFF, its type in `a` and, for a tempo, the microseconds per
// quarter note in `value`, for a time signature the numerator in `value` and
// the power of two of the denominator in `b`; a SysEx event has status 0xF0.
struct MidiEvent {
  std::uint64_t tick = 0;  // in the file's ticks, from the start of its track
  std::uint32_t value = 0;
  std::uint8_t status = 0;
  std::uint8_t a = 0;
  std::uint8_t b = 0;
};

struct MidiFileData {
  int format = 0;
  int division = 0;                   // ticks per quarter note
  int tracks = 0;                     // the track chunks read
  std::string title;                  // the first track's name, if it has one
  std::vector<MidiEvent> events;      // by tick; at one tick in track order, then file order
  std::vector<std::string> warnings;  // what was read past, one line each
};

// Throws MidiError for a file that cannot be read.
MidiFileData ReadMidi(const std::uint8_t* data, std::size_t size);

}  // namespace mml2yex::import
