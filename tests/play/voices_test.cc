// The voices as heard: each fault that a voice once had is measured here,
// on the samples the render gives, so that it cannot come back.
#include "play/voices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "audio_support.h"
#include "play/render.h"

namespace mml2yex::play {
namespace {

using test::Channel;
using test::Decibels;
using test::Peak;
using test::RenderScore;
using test::Rms;
using test::Slice;

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44100;

std::size_t Frame(double seconds) { return static_cast<std::size_t>(seconds * kRate); }

// The left channel of one note of voice `voice`, in octave and note `note`
// (such as "o4 a"), lasting `length` (an MML length such as "1&1").
std::vector<float> OneNote(int voice, const std::string& note, const std::string& length) {
  return Channel(
      RenderScore("T\n200\nA @" + std::to_string(voice) + " v15 " + note + length + "\n"), 0);
}

TEST(Voices, TimbreNumbersWrapRoundTheBank) {
  EXPECT_STREQ(VoiceName(0), "sine");
  EXPECT_STREQ(VoiceName(3), "square");
  EXPECT_STREQ(VoiceName(8), "drums");
  EXPECT_EQ(&VoiceOf(kVoiceCount), &VoiceOf(0));
  EXPECT_EQ(&VoiceOf(255), &VoiceOf(255 % kVoiceCount));
  EXPECT_EQ(VoiceNumber(255), 255 % kVoiceCount);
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
    if (v.source == Source::kDrums) continue;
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
    if (v.source == Source::kSquare) carriers = level(0);
    EXPECT_LT(std::max(most_modulation, feedback), kPi) << v.name;
    EXPECT_LE(carriers * v.gain, 1.0 + 1e-9) << v.name;
    for (int k = 0; k < 4; ++k) {
      const Envelope& e = op[k].envelope;
      EXPECT_GE(e.sustain, 0) << v.name;
      EXPECT_LE(e.sustain, 1) << v.name;
    }
  }
}

// The mean of `s` from `from` on, over `frames`, under a Blackman-Harris
// window: what lies at 0 Hz, or close enough to it to move the mix off its
// centre, with every tone of a few periods in the window left out.
double Offset(const std::vector<float>& s, std::size_t from, std::size_t frames) {
  double sum = 0, weights = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = 2 * kPi * static_cast<double>(i) / static_cast<double>(frames);
    const double w =
        0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    sum += w * s[from + i];
    weights += w;
  }
  return sum / weights;
}

// The strings' detuned modulator once put a slow wave under every note,
// 18.6 dB down, that ten parts added up to an offset of 0.03.
TEST(Voices, NoVoiceDriftsOffZero) {
  for (int voice = 0; voice < kVoiceCount; ++voice) {
    if (VoiceOf(voice).source == Source::kDrums) continue;
    for (const char* note : {"o2 c", "o3 g", "o5 e"}) {
      const std::vector<float> s = OneNote(voice, note, "1&1&1");
      // Half-second windows through the held note, after its attack.
      double worst = 0;
      for (double at = 0.5; at + 0.5 < 3.5; at += 0.25) {
        worst = std::max(worst, std::fabs(Offset(s, Frame(at), Frame(0.5))) /
                                    Rms(Slice(s, Frame(at), Frame(at + 0.5))));
      }
      EXPECT_LT(Decibels(worst), -70) << VoiceName(voice) << ", " << note;
    }
  }
  // Quiet enough for the limiter to leave them as they are.
  std::string ten = "Strings\n200\n";
  for (char part = 'A'; part <= 'J'; ++part) {
    ten += std::string(1, part) + " @7 v6 o" + std::to_string(2 + (part - 'A') % 4) + " c1&1&1\n";
  }
  const std::vector<float> s = Channel(RenderScore(ten), 0);
  for (double at = 0.5; at + 0.5 < 3.5; at += 0.25) {
    EXPECT_LT(std::fabs(Offset(s, Frame(at), Frame(0.5))), 1e-4) << at << " s";
  }
}

double KeyHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// The square once folded its harmonics above half the rate back down, 27 dB
// under the tone at o7 a. Everything in its spectrum that is not one of its
// odd harmonics must now be 60 dB down, up to the top note.
TEST(Voices, TheSquareHoldsNothingButItsHarmonics) {
  struct Case {
    const char* note;
    int key;
  } cases[] = {{"o2 a", 45}, {"o4 a", 69}, {"o6 c", 84}, {"o7 a", 105}, {"o7 b+", 108}};
  constexpr std::size_t kSize = 16384;
  for (const Case& c : cases) {
    const std::vector<float> s = OneNote(3, c.note, "1&1");
    const std::vector<double> spectrum = test::Spectrum(Slice(s, Frame(1.0), Frame(1.0) + kSize));
    const double bin_hz = static_cast<double>(kRate) / kSize;
    const double f = KeyHz(c.key);
    // The window spreads each line over a few bins on each side.
    std::vector<bool> harmonic(spectrum.size(), false);
    for (int h = 1; h * f < kRate / 2.0; h += 2) {
      const int centre = static_cast<int>(std::lround(h * f / bin_hz));
      for (int k = std::max(0, centre - 6);
           k <= centre + 6 && k < static_cast<int>(harmonic.size()); ++k) {
        harmonic[k] = true;
      }
    }
    const double fundamental = spectrum[static_cast<std::size_t>(std::lround(f / bin_hz))];
    double worst = 0;
    for (std::size_t k = 3; k < spectrum.size(); ++k) {
      if (!harmonic[k]) worst = std::max(worst, spectrum[k]);
    }
    EXPECT_LT(Decibels(worst / fundamental), -60) << c.note;
  }
}

// The sine was read from its table without looking between the entries,
// 72 dB clean. Held at its sustain, it must be within 100 dB of the tone it
// is: the sine of its own phase steps, fitted for its level and phase.
TEST(Voices, TheSineIsCleanTo100Decibels) {
  for (const auto& [note, key] :
       {std::pair{"o4 a", 69}, std::pair{"o2 e", 40}, std::pair{"o6 f+", 90}}) {
    const std::vector<float> s = OneNote(0, note, "1&1&1&1");
    // Past 3 s the decay toward the sustain level is below the float's step.
    const std::size_t from = Frame(3.0), count = Frame(0.5);
    const std::uint32_t step =
        static_cast<std::uint32_t>(std::llround(std::fmod(KeyHz(key) / kRate, 1.0) * 4294967296.0));
    // Least squares on the sine and cosine of the phase.
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    std::uint32_t phase = static_cast<std::uint32_t>(step * from);
    std::vector<double> sines(count), cosines(count);
    for (std::size_t i = 0; i < count; ++i, phase += step) {
      const double a = 2 * kPi * phase / 4294967296.0;
      sines[i] = std::sin(a);
      cosines[i] = std::cos(a);
      const double x = s[from + i];
      ss += sines[i] * sines[i];
      cc += cosines[i] * cosines[i];
      sc += sines[i] * cosines[i];
      xs += x * sines[i];
      xc += x * cosines[i];
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double error = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const double e = s[from + i] - (a * sines[i] + b * cosines[i]);
      error += e * e;
    }
    const double amplitude = std::hypot(a, b);
    EXPECT_GT(amplitude, 0.1) << note;
    EXPECT_LT(Decibels(std::sqrt(2 * error / count) / amplitude), -100) << note;
  }
}

// The level of `s` over the 10 ms from `seconds` on.
double LevelAt(const std::vector<float>& s, double seconds) {
  return Rms(Slice(s, Frame(seconds), Frame(seconds + 0.01)));
}

// The electric piano held its level like an organ; a struck tine dies away.
TEST(Voices, TheElectricPianoDiesAway) {
  for (const char* note : {"o3 c", "o4 a", "o6 e"}) {
    const std::vector<float> s = OneNote(1, note, "1&1&1");
    const double early = LevelAt(s, 0.2), later = LevelAt(s, 1.5), late = LevelAt(s, 3.0);
    EXPECT_LT(Decibels(later / early), -6) << note;
    EXPECT_LT(Decibels(late / later), -6) << note;
  }
}

// The strings took 106 ms to speak, so that a sixteenth note (97 ms at
// Timer B 200) never did. Within 30 ms of its start a note must be within
// 3 dB of the loudest it gets.
TEST(Voices, TheStringsSpeakAtOnce) {
  for (const char* note : {"o3 c", "o4 a", "o5 e"}) {
    const std::vector<float> s = OneNote(7, note, "2");
    double loudest = 0;
    for (double at = 0; at < 0.5; at += 0.005) loudest = std::max(loudest, LevelAt(s, at));
    EXPECT_GT(Decibels(LevelAt(s, 0.025) / loudest), -3) << note;
  }
}

// The drums: a tone that falls under noise for the kick, noise with a
// short tone for the snare, high noise alone for the hat, each struck once
// and dying away on its own, whatever the note's length.
TEST(Voices, TheDrumsAreStruckNoise) {
  struct Case {
    const char* note;  // in its range of keys
    Drum drum;
    double low_hz, high_hz;  // where most of its sound lies
  } cases[] = {
      {"o1 c", Drum::kKick, 30, 200},     {"o2 c", Drum::kKick, 30, 200},
      {"o2 d", Drum::kSnare, 120, 22050}, {"o2 f+", Drum::kHat, 4000, 22050},
      {"o5 c", Drum::kHat, 4000, 22050},
  };
  constexpr std::size_t kSize = 8192;
  for (const Case& c : cases) {
    const std::vector<float> quick = OneNote(8, c.note, "16 r1");
    const std::vector<float> held = OneNote(8, c.note, "1");
    ASSERT_GT(Peak(quick), 0.05f) << c.note;
    // The same stroke, however long the note.
    for (std::size_t i = 0; i < Frame(0.05); ++i) ASSERT_EQ(quick[i], held[i]) << c.note;
    EXPECT_LT(LevelAt(held, DrumSeconds(c.drum)), 2e-3 * Peak(held)) << c.note;
    // Most of its energy where the drum's sound is.
    const std::vector<double> spectrum = test::Spectrum(Slice(held, 0, kSize));
    const double bin_hz = static_cast<double>(kRate) / kSize;
    double inside = 0, all = 0;
    for (std::size_t k = 1; k < spectrum.size(); ++k) {
      const double e = spectrum[k] * spectrum[k];
      all += e;
      if (k * bin_hz >= c.low_hz && k * bin_hz <= c.high_hz) inside += e;
    }
    EXPECT_GT(inside / all, 0.8) << c.note;
    // Noise: no single line stands far out, as a pitched tone's would.
    if (c.drum == Drum::kHat) {
      const double loudest = *std::max_element(spectrum.begin(), spectrum.end());
      EXPECT_LT(loudest * loudest, 0.01 * all) << c.note;
    }
  }
  EXPECT_EQ(DrumOf(37), Drum::kKick);
  EXPECT_EQ(DrumOf(38), Drum::kSnare);
  EXPECT_EQ(DrumOf(41), Drum::kSnare);
  EXPECT_EQ(DrumOf(42), Drum::kHat);
}

}  // namespace
}  // namespace mml2yex::play
