// The preview's own bank of voices, which '@n' chooses from: n modulo the
// bank's size. Voice 0, which a part plays before any '@', is a clean tone
// with a clear pitch. Each voice is four operators of a small FM synth, a
// square wave, or the drums: noise and a falling tone, struck by the key.
#pragma once

#include <array>

namespace mml2yex::play {

// How the four operators feed each other. Operator 0 always sounds.
enum class Algorithm {
  kChain,       // 3 -> 2 -> 1 -> 0
  kTwoPairs,    // 3 -> 2 and 1 -> 0, both pairs sound
  kThreeToOne,  // 1, 2 and 3 all modulate 0
  kAllSound,    // the four sound side by side
};

// What makes a voice's sound.
enum class Source {
  kFm,      // the four operators
  kSquare,  // a band-limited square wave, on operator 0's envelope
  kDrums,   // a kick, a snare or a hat by the key; the operators are not used
};

struct Envelope {
  double attack;   // seconds from silence to full level
  double decay;    // seconds for the level to fall by 60 dB toward the sustain level
  double sustain;  // level held while the note sounds, 0 to 1
  double release;  // seconds to fall by 60 dB after the note ends
};

struct Operator {
  double ratio;  // of the note's frequency
  double level;  // output level: modulation index for a modulator, loudness for a carrier
  Envelope envelope;
};

struct Voice {
  const char* name;
  Source source;
  Algorithm algorithm;
  double feedback;  // of operator 3 (of operator 0 when all sound), 0 to 1
  std::array<Operator, 4> ops;
  double gain;       // evens out the voices' loudness
  int midi_program;  // the General MIDI program nearest to it, 0 to 127 (drums: none)
};

constexpr int kVoiceCount = 9;

// Voice `timbre` modulo the bank's size, and its number in the bank.
const Voice& VoiceOf(int timbre);
int VoiceNumber(int timbre);
inline const char* VoiceName(int timbre) { return VoiceOf(timbre).name; }

// The other way: the voice of the bank that General MIDI program `program`
// (0 to 127) is played on. The voice whose program it is; else one whose
// program is of the same family of eight (pianos, organs, basses...); else
// the one whose program is nearest in number.
int VoiceForProgram(int program);
// The number of the drum voice in the bank.
int DrumVoice();

// The drums' sounds, and which one a key strikes: the keys of General
// MIDI's drum map, so that a drum part written for it sounds the same in
// both. Up to 37 (o2 c+) the kick, 38 to 41 (o2 d to o2 f) the snare, 42 (o2
// f+) and up the hat.
enum class Drum { kKick, kSnare, kHat };
Drum DrumOf(int key);
// The General MIDI drum key of each sound: 36, 38 and 42.
int MidiDrumKey(Drum drum);

// How each drum is made: a tone that falls from one pitch toward another,
// and noise that keeps what lies above a frequency, each dying away on its
// own from the stroke. The note's length does not matter, as on a drum.
struct DrumSound {
  double tone_from_hz, tone_to_hz;
  double sweep_seconds;           // the time constant of the tone's fall
  double tone_level, tone_decay;  // loudness, and seconds to 60 dB down
  double noise_level, noise_decay;
  double noise_highpass_hz;
};
const DrumSound& DrumSoundOf(Drum drum);
// The longest a drum sounds, from its stroke to 60 dB down, in seconds.
double DrumSeconds(Drum drum);

// No note starts or stops faster than these, so that none clicks.
constexpr double kMinAttackSeconds = 0.002;
constexpr double kMinReleaseSeconds = 0.005;

// The longest that a note of `voice` goes on sounding after its end, to
// 60 dB down.
double RingSeconds(const Voice& voice);

}  // namespace mml2yex::play
