// A Standard MIDI File read, and walked through its events in time order.
// Our own reader: it takes the file as bytes in memory or as an open file,
// which it reads a small window per track at a time, checks every length
// against what is left, and reads past what it cannot make sense of with a
// warning, so that no file, however broken, crashes it or makes it wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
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

// Where a file's bytes are: all in memory, or in an open file read with
// pread (a regular file, which must not change while it is imported).
struct MidiBytes {
  const std::uint8_t* data = nullptr;  // the whole file, or null
  int fd = -1;                         // when `data` is null
  std::uint64_t size = 0;
};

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

// A file's header and tracks as read, without their events, which a walk
// (MidiEvents) reads from the file's bytes each time it is asked: a long
// song is never held as events. It reads from the bytes it was read from.
struct MidiFileData {
  MidiBytes bytes;
  int format = 0;
  int division = 0;                   // ticks per quarter note
  int tracks = 0;                     // the track chunks read
  std::string title;                  // the first track's name, if it has one
  std::vector<std::string> warnings;  // what was read past, one line each
  // The tempo and time signature events, in the order a walk meets them.
  std::vector<MidiEvent> tempo_and_meter;
  struct Span {
    std::uint64_t begin, end;  // in the file
  };
  std::vector<Span> spans;  // of each track's events
};

// Throws MidiError for a file that cannot be read.
MidiFileData ReadMidi(const std::uint8_t* data, std::size_t size);
MidiFileData ReadMidi(const MidiBytes& in);

// The events of a file read by ReadMidi, whose bytes it still needs: by
// tick; at one tick in track order, then file order. Each track is read as
// far as ReadMidi read it, past nothing it warned of.
class MidiEvents {
 public:
  explicit MidiEvents(const MidiFileData& file);
  ~MidiEvents();
  MidiEvents(const MidiEvents&) = delete;
  MidiEvents& operator=(const MidiEvents&) = delete;

  // False after the last.
  bool Next(MidiEvent* event);

 private:
  struct Cursor;
  // A cursor's next tick and its number: at one tick the first track first.
  using Key = std::pair<std::uint64_t, std::size_t>;
  // Puts the top of the heap where it belongs.
  void SiftDown();
  std::vector<Cursor> cursors_;  // in track order
  std::vector<Key> heap_;        // of the cursors with an event, the next on top
};

}  // namespace mml2yex::import
