#include "play/voices.h"

#include <algorithm>
#include <climits>

namespace mml2yex::play {
namespace {

constexpr Operator kOff = {1, 0, {0.01, 1, 0, 0.01}};

// Ratios, levels and envelopes chosen by ear; the gains keep each voice's
// loudest sum of carriers at 1 or below. Every ratio of a modulator to the
// carrier it drives is a whole number or a simple fraction of one, so that
// no sideband of the modulation falls just above 0 Hz, where it would be
// heard as the mix slowly drifting off its centre.
constexpr Voice kBank[kVoiceCount] = {
    {"sine",  // one carrier alone: the clean tone of voice 0
     Source::kFm,
     Algorithm::kAllSound,
     0,
     {{{1, 1, {0.004, 1.2, 0.8, 0.08}}, kOff, kOff, kOff}},
     1.0,
     79},               // Ocarina, the nearest to a plain tone
    {"electric piano",  // both pairs die away as a struck tine does
     Source::kFm,
     Algorithm::kTwoPairs,
     0,
     {{{1, 0.7, {0.002, 6.0, 0, 0.3}},
       {1, 1.2, {0.001, 1.5, 0.15, 0.2}},
       {1, 0.3, {0.002, 3.0, 0, 0.25}},
       {14, 0.6, {0.001, 0.15, 0, 0.1}}}},
     1.0,
     4},  // Electric Piano 1
    {"brass",
     Source::kFm,
     Algorithm::kChain,
     0.3,
     {{{1, 1, {0.04, 0.4, 0.8, 0.12}},
       {1, 1.5, {0.06, 0.3, 0.7, 0.12}},
       {1, 0.8, {0.05, 0.5, 0.8, 0.12}},
       {1, 0.6, {0.05, 0.5, 0.8, 0.12}}}},
     1.0,
     62},  // Synth Brass 1
    {"square",
     Source::kSquare,
     Algorithm::kAllSound,
     0,
     {{{1, 1, {0.003, 0.5, 0.7, 0.05}}, kOff, kOff, kOff}},
     0.6,
     80},  // Lead 1 (square)
    {"bass",
     Source::kFm,
     Algorithm::kThreeToOne,
     0,
     {{{1, 1, {0.002, 0.8, 0.6, 0.08}},
       {1, 1.5, {0.001, 0.25, 0.3, 0.08}},
       {2, 0.5, {0.001, 0.3, 0.2, 0.08}},
       {0.5, 0.3, {0.001, 0.5, 0.4, 0.08}}}},
     1.0,
     38},  // Synth Bass 1
    {"organ",
     Source::kFm,
     Algorithm::kAllSound,
     0,
     {{{1, 0.5, {0.004, 1, 1, 0.06}},
       {2, 0.3, {0.004, 1, 1, 0.06}},
       {3, 0.2, {0.004, 1, 1, 0.06}},
       {4, 0.15, {0.004, 1, 1, 0.06}}}},
     0.85,
     16},  // Drawbar Organ
    {"bell",
     Source::kFm,
     Algorithm::kTwoPairs,
     0,
     {{{1, 0.7, {0.001, 3.0, 0, 0.6}},
       {3.5, 2.0, {0.001, 1.5, 0, 0.6}},
       {2, 0.3, {0.001, 1.0, 0, 0.5}},
       {7.1, 0.5, {0.001, 0.8, 0, 0.5}}}},
     1.0,
     14},        // Tubular Bells
    {"strings",  // two pairs a little apart in pitch, which beat slowly
     Source::kFm,
     Algorithm::kTwoPairs,
     0,
     {{{1, 0.55, {0.025, 1.0, 0.9, 0.35}},
       {1, 0.7, {0.06, 1.0, 0.8, 0.35}},
       {1.003, 0.45, {0.025, 1.0, 0.9, 0.35}},
       {1.003, 0.5, {0.08, 1.0, 0.8, 0.35}}}},
     1.0,
     48},      // String Ensemble 1
    {"drums",  // kick, snare and hat by the key
     Source::kDrums,
     Algorithm::kAllSound,
     0,
     {{kOff, kOff, kOff, kOff}},
     1.6,  // a stroke's peak near a held note's
     -1},  // channel 10 instead
};

constexpr DrumSound kDrums[] = {
    // kick: a thump falling to a low tone, a click of noise on top
    {160, 48, 0.035, 0.75, 0.5, 0.12, 0.03, 1000},
    // snare: a short tone under a burst of bright noise
    {190, 170, 0.02, 0.3, 0.15, 0.45, 0.25, 1200},
    // hat: high noise alone
    {0, 0, 1, 0, 0.01, 1.0, 0.09, 7000},
};

}  // namespace

const Voice& VoiceOf(int timbre) { return kBank[VoiceNumber(timbre)]; }

int VoiceNumber(int timbre) {
  const int n = timbre % kVoiceCount;
  return n < 0 ? n + kVoiceCount : n;
}

int VoiceForProgram(int program) {
  int best = 0;
  int best_rank = INT_MAX;
  for (int v = 0; v < kVoiceCount; ++v) {
    const int p = kBank[v].midi_program;
    if (p < 0) continue;
    const int distance = p > program ? p - program : program - p;
    // Exact first, then the family, then the distance.
    const int rank = (p == program ? 0 : p / 8 == program / 8 ? 1000 : 2000) + distance;
    if (rank < best_rank) {
      best = v;
      best_rank = rank;
    }
  }
  return best;
}

int DrumVoice() {
  for (int v = 0; v < kVoiceCount; ++v) {
    if (kBank[v].source == Source::kDrums) return v;
  }
  return 0;
}

Drum DrumOf(int key) {
  if (key <= 37) return Drum::kKick;
  if (key <= 41) return Drum::kSnare;
  return Drum::kHat;
}

int MidiDrumKey(Drum drum) {
  switch (drum) {
    case Drum::kKick: return 36;
    case Drum::kSnare: return 38;
    case Drum::kHat: break;
  }
  return 42;
}

const DrumSound& DrumSoundOf(Drum drum) { return kDrums[static_cast<int>(drum)]; }

double DrumSeconds(Drum drum) {
  const DrumSound& d = DrumSoundOf(drum);
  return std::max(d.tone_level > 0 ? d.tone_decay : 0.0, d.noise_level > 0 ? d.noise_decay : 0.0);
}

double RingSeconds(const Voice& voice) {
  if (voice.source == Source::kDrums) {
    return std::max({DrumSeconds(Drum::kKick), DrumSeconds(Drum::kSnare), DrumSeconds(Drum::kHat)});
  }
  // The carriers: the operators heard.
  bool carrier[4] = {true, false, false, false};
  if (voice.source == Source::kFm) {
    if (voice.algorithm == Algorithm::kTwoPairs) carrier[2] = true;
    if (voice.algorithm == Algorithm::kAllSound) carrier[1] = carrier[2] = carrier[3] = true;
  }
  double longest = 0;
  for (int k = 0; k < 4; ++k) {
    const Operator& op = voice.ops[k];
    if (carrier[k] && op.level > 0) {
      longest = std::max(longest, std::max(op.envelope.release, kMinReleaseSeconds));
    }
  }
  return longest;
}

}  // namespace mml2yex::play
