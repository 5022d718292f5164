// The song as a Standard MIDI File (Type 1, 24 ticks to the quarter note,
// so that a YEX tick is a MIDI tick): a conductor track with the title and
// the tempo, then one track per part that plays, each on its own channel.
// Loops are expanded up to the song's end tick; the fade of the audio is not
// in the file. The file is written straight into a sink as it is made: a
// track's length is found by walking its part once without writing, so
// nothing holds a whole track however long the song.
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
// keeps channel index 9 for drums.
constexpr int MidiChannel(int part) { return part < 9 ? part : part + 1; }

// Microseconds per quarter note at Timer B `nb`, within what a tempo event holds.
std::uint32_t MidiTempo(int nb, double clock_hz);

// CC 7 for an attenuation of `attenuation` 0.75 dB steps, on General MIDI's
// volume curve (40 log10(cc / 127) dB).
int MidiVolume(int attenuation);

// Writes the song that `plan` (from PlanSong of the same image and options)
// describes, with the tracks of the parts that play and are in `part_mask`
// (bit p is part p).
void WriteMidi(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
               std::uint32_t part_mask, ByteSink& sink);

// The whole file in memory, the song planned here: for tests and small songs.
std::vector<std::uint8_t> MidiBytes(const YexImage& image, const PlayOptions& options,
                                    std::uint32_t part_mask = kAllParts);

}  // namespace mml2yex::play
