// The preview's own bank of voices, which '@n' chooses from: n modulo the
// bank's size. Voice 0, which a part plays before any '@', is a clean tone
// with a clear pitch. Each voice is four operators of a small FM synth,
// or a square wave.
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
  bool square;  // a band-limited square wave; the operators are not used
  Algorithm algorithm;
  double feedback;  // of operator 3 (of operator 0 when all sound), 0 to 1
  std::array<Operator, 4> ops;
  double gain;  // evens out the voices' loudness
};

constexpr int kVoiceCount = 8;

// Voice `timbre` modulo the bank's size.
const Voice& VoiceOf(int timbre);
inline const char* VoiceName(int timbre) { return VoiceOf(timbre).name; }

}  // namespace mml2yex::play
