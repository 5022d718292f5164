// The song as a Standard MIDI File (Type 1, 24 ticks to the quarter note,
// so that a YEX tick is a MIDI tick): a conductor track with the title and
// the tempo, then one track per part that plays, each on its own channel
// (its drums on General MIDI's drum channel), each voice on the General
// MIDI program nearest to it.
// Loops are expanded up to the song's end tick; the fade of the audio is not
// in the file. The file is written straight into a sink as it is made:
// every track's length is found first by walking its part once without
// writing, so that nothing holds a whole track however long the song, and
// the file's length is known before it is begun. The conductor's tempo
// changes come from the parts' loops (loop_tree.h), not from a walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "output/yex_image.h"
#include "play/sinks.h"
#include "play/timeline.h"

namespace mml2yex::play {

constexpr int kMidiDivision = kTicksPerQuarter;
constexpr int kNoteVelocity = 100;

// The channel of part `part`: A to I on 0 to 8, J on 10, as General MIDI
// keeps channel index 9 for drums, where every part's drum voice plays.
constexpr int MidiChannel(int part) { return part < 9 ? part : part + 1; }
constexpr int kDrumChannel = 9;

// Microseconds per quarter note at Timer B `nb`, within what a tempo event holds.
std::uint32_t MidiTempo(int nb, double clock_hz);

// CC 7 for an attenuation of `attenuation` 0.75 dB steps, on General MIDI's
// volume curve (40 log10(cc / 127) dB).
int MidiVolume(int attenuation);
// The other way: the attenuation, in 0.75 dB steps and not rounded, that CC 7
// value `cc` (1 to 127) gives on that curve.
double MidiAttenuation(int cc);

constexpr std::uint64_t kNoMidiLimit = UINT64_MAX;

// The file of the song that `plan` (from PlanSong of the same image and
// options) describes, with the tracks of the parts that play and are in
// `part_mask` (bit p is part p). Its tracks are counted when it is made, so
// that its length is known before a byte of it is written; the counting
// stops once the file is longer than `max_bytes`.
class MidiFile {
 public:
  MidiFile(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
           std::uint32_t part_mask, std::uint64_t max_bytes = kNoMidiLimit);

  // Longer than max_bytes: size() is then as far as the counting went.
  bool over() const { return over_; }
  std::uint64_t size() const { return size_; }

  // Writes the whole file; not for one that is over().
  void Write(ByteSink& sink) const;

 private:
  const YexImage& image_;
  const SongPlan& plan_;
  const PlayOptions& options_;
  std::vector<int> parts_;                  // the parts with a track, in order
  std::vector<std::uint64_t> track_bytes_;  // the conductor's, then theirs
  std::uint64_t size_ = 0;
  bool over_ = false;
};

// The whole file into `sink`.
void WriteMidi(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
               std::uint32_t part_mask, ByteSink& sink);

// The whole file in memory, the song planned here: for tests and small songs.
std::vector<std::uint8_t> MidiBytes(const YexImage& image, const PlayOptions& options,
                                    std::uint32_t part_mask = kAllParts);

}  // namespace mml2yex::play
