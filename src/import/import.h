// A Standard MIDI File made a score of our dialect: each channel's voices
// become parts A to J, the file's ticks become 24 to a quarter, its tempo
// becomes line 2 and 't', its programs '@', its volume and pan 'v' and 'p'.
// What cannot be kept is counted, each kind once, with the bar where it is
// first met; what was changed on the way (the rounding of the times, the
// tempo as Timer B plays it, the voices the programs play on) is told.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/midi_reader.h"
#include "output/timer_b.h"

namespace mml2yex::import {

constexpr int kMidiChannels = 16;

// The parts each channel's voices go to, in order, by --map; a channel with
// no letters is left out. Empty: every channel in order, each voice a part.
struct ChannelMap {
  bool given = false;
  std::array<std::string, kMidiChannels> parts;  // part letters per channel
};

// Reads "1:A,2:BC,10:J" (channels 1 to 16). Empty on success, else why not.
std::string ParseMap(const std::string& text, ChannelMap* map);

// Reads "1/16" or "1/12": the YEX ticks of one step, into `ticks`. Empty on
// success, else why not.
std::string ParseGrid(const std::string& text, int* ticks);

struct ImportOptions {
  ChannelMap map;
  int grid = 1;  // the ticks that starts and ends are rounded to
  double clock_hz = kDefaultClockHz;
  std::string title;  // line 1 when the file names no title
  // Runs of whole bars that a part repeats back to back are written as
  // [ ]n, each part's only where it plays the same as written out.
  bool loops = false;
};

// One kind of event that the score does not keep.
struct Loss {
  std::string what;
  std::int64_t count = 0;
  std::int64_t first_bar = 0;  // counted from 1
};

struct ImportResult {
  std::string mml;                    // unless it went into a ScoreSink
  std::vector<std::string> told;      // what became what, a line each
  std::vector<std::string> warnings;  // what the reader read past
  std::vector<Loss> losses;           // in the order they were first met
  double max_error_ms = 0;            // of a note's start or end, rounded
  double mean_error_ms = 0;
  int parts = 0;
  std::int64_t notes = 0;  // written
  // The length of its YEX file; one over kMaxFileSize cannot be compiled.
  std::int64_t yex_bytes = 0;
};

// Where a score goes as it is written, a piece at a time.
class ScoreSink {
 public:
  virtual ~ScoreSink() = default;
  virtual void Write(std::string_view text) = 0;
};

// Throws MidiError when the file cannot be read or holds no note to write.
ImportResult ImportMidi(const std::uint8_t* data, std::size_t size, const ImportOptions& options);
// The same, the score written into `sink` as it is made, and not into the
// result: the file's events are walked twice, and only the notes of the
// bars being written are held (with --loops, the whole song). A MidiError
// comes before the first piece, but that of a file on the disk that cannot
// be read again.
ImportResult ImportMidi(const MidiBytes& in, const ImportOptions& options, ScoreSink& sink);

}  // namespace mml2yex::import
