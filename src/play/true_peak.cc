#include "play/true_peak.h"

#include <algorithm>
#include <cmath>

#include "play/kaiser.h"

namespace mml2yex::play {
namespace {

// The coefficients of the three points: a sinc under a Kaiser window, each
// set scaled to pass a constant as it is.
struct Phases {
  Phases() {
    constexpr double kBeta = 7;
    constexpr double kHalf = Interpolator::kTaps / 2;
    bound = 1;
    for (int p = 0; p < 3; ++p) {
      const double phase = (p + 1) / 4.0;
      double c[Interpolator::kTaps];
      double sum = 0;
      for (int i = 0; i < Interpolator::kTaps; ++i) {
        const double t = phase - (i - Interpolator::kBefore);  // from the sample to the point
        const double x = t / kHalf;
        c[i] = std::sin(kPi * t) / (kPi * t) *
               BesselI0(kBeta * std::sqrt(std::max(0.0, 1 - x * x))) / BesselI0(kBeta);
        sum += c[i];
      }
      double l1 = 0;
      for (int i = 0; i < Interpolator::kTaps; ++i) {
        coef[p][i] = static_cast<float>(c[i] / sum);
        l1 += std::fabs(static_cast<double>(coef[p][i]));
      }
      // A little over, for the float sums.
      bound = std::max(bound, static_cast<float>(l1 * (1 + 1e-5)));
    }
  }
  float coef[3][Interpolator::kTaps];
  float bound;
};
const Phases kPhases;

}  // namespace

void Interpolator::Peaks(const float* x, int count, float* peaks) {
  // Point by point over the samples, tap after tap: every point's sum is
  // taken in the same order, and the loop over the points runs in vectors.
  float v[3][kMaxCount];
  for (int p = 0; p < 3; ++p) {
    float* out = v[p];
    std::fill(out, out + count, 0.0f);
    for (int i = 0; i < kTaps; ++i) {
      const float c = kPhases.coef[p][i];
      const float* in = x + i - kBefore;
      for (int k = 0; k < count; ++k) out[k] += c * in[k];
    }
  }
  for (int k = 0; k < count; ++k) {
    const float a = std::max(std::fabs(x[k]), std::fabs(v[0][k]));
    const float b = std::max(std::fabs(v[1][k]), std::fabs(v[2][k]));
    peaks[k] = std::max(peaks[k], std::max(a, b));
  }
}

float Interpolator::Bound() { return kPhases.bound; }

void TruePeakMeter::Add(const float* frames, int count) {
  constexpr int kFirst = Interpolator::kBefore;
  while (count > 0) {
    const int n = std::min(count, kBlock + Interpolator::kAfter - held_);
    for (int i = 0; i < n; ++i) {
      window_[0][kFirst + held_ + i] = frames[2 * i];
      window_[1][kFirst + held_ + i] = frames[2 * i + 1];
    }
    held_ += n;
    frames += 2 * n;
    count -= n;
    if (held_ == kBlock + Interpolator::kAfter) Look(kBlock);
  }
}

// Looks at the first `count` frames not looked at yet, whose neighbours
// are all there, and keeps what the next ones need.
void TruePeakMeter::Look(int count) {
  constexpr int kFirst = Interpolator::kBefore;
  for (int at = 0; at < count; at += Interpolator::kMaxCount) {
    const int n = std::min(Interpolator::kMaxCount, count - at);
    // Audio heard the same on both sides is looked at once.
    const int from = kFirst + at - Interpolator::kBefore,
              to = kFirst + at + n + Interpolator::kAfter;
    const bool same =
        std::equal(window_[0].begin() + from, window_[0].begin() + to, window_[1].begin() + from);
    for (int side = 0; side < (same ? 1 : 2); ++side) {
      const float* x = window_[side].data() + kFirst + at;
      // Only a sample within its bound of the peak found can raise it.
      float largest = 0;
      for (int i = -Interpolator::kBefore; i < n + Interpolator::kAfter; ++i) {
        largest = std::max(largest, std::fabs(x[i]));
      }
      if (largest * Interpolator::Bound() <= peak_) continue;
      float peaks[Interpolator::kMaxCount] = {};
      Interpolator::Peaks(x, n, peaks);
      for (int i = 0; i < n; ++i) peak_ = std::max(peak_, static_cast<double>(peaks[i]));
    }
  }
  for (auto& channel : window_) {
    std::copy(channel.begin() + count, channel.begin() + kFirst + held_, channel.begin());
  }
  held_ -= count;
}

double TruePeakMeter::peak() {
  constexpr int kFirst = Interpolator::kBefore;
  for (auto& channel : window_) {
    std::fill(channel.begin() + kFirst + held_,
              channel.begin() + kFirst + held_ + Interpolator::kAfter, 0.0f);
  }
  Look(held_);
  return peak_;
}

}  // namespace mml2yex::play
