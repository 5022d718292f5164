/*
 * Renders a YEX image or a score to samples in memory and measures the result. Samples come as
 * interleaved stereo, so Channel is the step from a rendering to the single-channel series that
 * the level and spectrum helpers are meant to measure.
 */
#include "audio_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "test_support.h"

namespace mml2yex::test {

std::vector<float> Render(const YexImage& image, const play::RenderOptions& render,
                          const play::PlayOptions& options) {
  const play::SongPlan plan = play::PlanSong(image, options);
  Collector sink;
  EXPECT_TRUE(play::RenderSong(image, plan, options, render, sink));
  return sink.samples;
}

std::vector<float> RenderScore(const std::string& score, const play::RenderOptions& render) {
  return Render(CompiledImage(score), render);
}

// Here from and to count stereo frames, with to left out: channel 1 from 2 to 4 takes samples 5
// and 7. A range past the end gives fewer values.
std::vector<float> Channel(const std::vector<float>& samples, int channel, std::size_t from,
                           std::size_t to) {
  std::vector<float> out;
  for (std::size_t i = 2 * from + channel; i < samples.size() && i / 2 < to; i += 2) {
    out.push_back(samples[i]);
  }
  return out;
}

// Nothing is clamped: from must not exceed to, nor to the size.
std::vector<float> Slice(const std::vector<float>& s, std::size_t from, std::size_t to) {
  return std::vector<float>(s.begin() + from, s.begin() + to);
}

float Peak(const std::vector<float>& s) {
  float peak = 0;
  for (float x : s) peak = std::max(peak, std::fabs(x));
  return peak;
}

double Rms(const std::vector<float>& s) {
  double sum = 0;
  for (float x : s) sum += static_cast<double>(x) * x;
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

// Takes a ratio of amplitudes, not powers: 10 gives 20 dB, and 0 gives minus infinity.
double Decibels(double ratio) { return 20 * std::log10(ratio); }

// The length must be a power of two, at least 1. The magnitudes are not scaled by it.
std::vector<double> Spectrum(const std::vector<float>& s) {
  const std::size_t n = s.size();
  constexpr double kPi = 3.14159265358979323846;
  std::vector<std::complex<double>> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = 2 * kPi * static_cast<double>(i) / static_cast<double>(n);
    // A Blackman-Harris window: it fades both ends to nearly 0, so a tone between two bins leaks
    // little into distant ones.
    const double w =
        0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    x[i] = s[i] * w;
  }
  // Radix 2, in place: the bit-reversed order, then the butterflies.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    // Adds one to j with its bits mirrored: for n = 8, j runs 4, 2, 6, 1 and so on. Swapping only
    // when i < j keeps a pair from being swapped back.
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> turn = std::polar(1.0, -2 * kPi / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (std::size_t k = 0; k < len / 2; ++k, w *= turn) {
        const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * w;
        x[i + k] = a + b;
        x[i + k + len / 2] = a - b;
      }
    }
  }
  // For real input the upper half mirrors the lower, so bins 0 to n/2 are enough.
  std::vector<double> magnitude(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) magnitude[k] = std::abs(x[k]);
  return magnitude;
}

}  // namespace mml2yex::test
