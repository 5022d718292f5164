// Helpers of the preview's tests: a song rendered in memory, its channels,
// and the measures the tests take of them (peak, RMS, spectrum).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/yex_image.h"
#include "play/render.h"
#include "play/timeline.h"

namespace mml2yex::test {

// Keeps every sample: the songs of the tests last seconds.
class Collector : public play::AudioSink {
 public:
  void Write(const float* frames, int count) override {
    samples.insert(samples.end(), frames, frames + 2 * count);
  }
  std::vector<float> samples;  // left, right, left, right...
};

// The song rendered with `render`'s parts, rate and gain.
std::vector<float> Render(const YexImage& image, const play::RenderOptions& render = {},
                          const play::PlayOptions& options = {});
// The same for a score.
std::vector<float> RenderScore(const std::string& score, const play::RenderOptions& render = {});

// One channel (0 left, 1 right) of interleaved frames, frames `from` to `to`.
std::vector<float> Channel(const std::vector<float>& samples, int channel, std::size_t from = 0,
                           std::size_t to = SIZE_MAX);
std::vector<float> Slice(const std::vector<float>& s, std::size_t from, std::size_t to);

float Peak(const std::vector<float>& s);
double Rms(const std::vector<float>& s);
double Decibels(double ratio);

// The magnitudes of the spectrum of `s` (its length a power of two) under
// a Blackman-Harris window, whose side lobes are 92 dB down: bins 0 to
// size/2, bin k at k * rate / size.
std::vector<double> Spectrum(const std::vector<float>& s);

}  // namespace mml2yex::test
