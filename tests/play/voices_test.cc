#include "play/voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace mml2yex::play {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(Voices, TimbreNumbersWrapRoundTheBank) {
  EXPECT_STREQ(VoiceName(0), "sine");
  EXPECT_STREQ(VoiceName(3), "square");
  EXPECT_EQ(&VoiceOf(8), &VoiceOf(0));
  EXPECT_EQ(&VoiceOf(255), &VoiceOf(7));
  // Voice 0 is one operator alone, so that its pitch is clear.
  const Voice& clean = VoiceOf(0);
  EXPECT_EQ(clean.algorithm, Algorithm::kAllSound);
  EXPECT_EQ(clean.feedback, 0);
  EXPECT_GT(clean.ops[0].level, 0);
  for (int k = 1; k < 4; ++k) EXPECT_EQ(clean.ops[k].level, 0);
}

// The synth turns a modulator's output into a 32-bit phase offset, which
// holds +-pi; and the carriers of a voice at full level sum to at most 1.
TEST(Voices, EveryVoiceStaysWithinWhatTheSynthCanHold) {
  for (int n = 0; n < kVoiceCount; ++n) {
    const Voice& v = VoiceOf(n);
    const auto& op = v.ops;
    auto level = [&](int k) { return op[k].level; };
    double most_modulation = 0;
    double carriers = 0;
    const int fed = v.algorithm == Algorithm::kAllSound ? 0 : 3;
    const double feedback = 2 * level(fed) * v.feedback * kPi / 2;
    switch (v.algorithm) {
      case Algorithm::kChain:
        most_modulation = std::max({level(3), level(2), level(1)});
        carriers = level(0);
        break;
      case Algorithm::kTwoPairs:
        most_modulation = std::max(level(3), level(1));
        carriers = level(0) + level(2);
        break;
      case Algorithm::kThreeToOne:
        most_modulation = level(1) + level(2) + level(3);
        carriers = level(0);
        break;
      case Algorithm::kAllSound: carriers = level(0) + level(1) + level(2) + level(3); break;
    }
    if (v.square) carriers = level(0);
    EXPECT_LT(std::max(most_modulation, feedback), kPi) << v.name;
    EXPECT_LE(carriers * v.gain, 1.0 + 1e-9) << v.name;
    for (int k = 0; k < 4; ++k) {
      const Envelope& e = op[k].envelope;
      EXPECT_GE(e.sustain, 0) << v.name;
      EXPECT_LE(e.sustain, 1) << v.name;
    }
  }
}

}  // namespace
}  // namespace mml2yex::play
