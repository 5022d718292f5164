// The true peak of audio: the highest the waveform rises between its
// samples too, where a converter's output goes, found at four times the
// rate. The limiter holds the mix under a ceiling of it, and the report
// gives it.
#pragma once

#include <array>
#include <cstdint>

namespace mml2yex::play {

// The values at a quarter, a half and three quarters of the way from one
// sample to the next, from the 16 samples around them.
class Interpolator {
 public:
  static constexpr int kTaps = 16;
  static constexpr int kBefore = kTaps / 2 - 1;  // samples read before the first of the two
  static constexpr int kAfter = kTaps / 2;       // ... and after it
  static constexpr int kMaxCount = 64;

  // For each of `count` (at most kMaxCount) samples from x[0] on, the
  // largest magnitude of the sample and of the three points between it and
  // the next, into `peaks` where it is larger than what is there. `x`
  // reaches kBefore samples before the first and kAfter after the last.
  static void Peaks(const float* x, int count, float* peaks);

  // No point between samples is more than this many times the largest
  // sample among the 16 around it.
  static float Bound();
};

// The true peak of everything it is given, in full-scale units (1 is 0 dBTP).
class TruePeakMeter {
 public:
  // Stereo frames, left and right interleaved.
  void Add(const float* frames, int count);
  // The peak, the last frames given followed by silence: for the end.
  double peak();

 private:
  void Look(int count);

  // Silence before the first frame, then the frames given: those looked at
  // (the last kBefore of them, for their neighbours), then those not yet.
  static constexpr int kBlock = 4 * Interpolator::kMaxCount;
  static constexpr int kSize = Interpolator::kBefore + kBlock + Interpolator::kAfter;
  std::array<std::array<float, kSize>, 2> window_{};
  int held_ = 0;  // frames not looked at yet
  double peak_ = 0;
};

}  // namespace mml2yex::play
