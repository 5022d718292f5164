/*
 * Feeds each block of stereo frames to libebur128 and to the peak meter before handing it on, and
 * turns what both have gathered into figures and a line of text.
 */
#include "play/loudness.h"

#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <new>

namespace mml2yex::play {

std::string LoudnessText(const Loudness& loudness) {
  // Comes before the logarithm, which has no finite value at a peak of 0.
  if (loudness.peak <= 0) return "silent";
  char text[64];
  // Full scale is 0 dB, so a peak of 0.5 prints as -6.0.
  const double peak = 20 * std::log10(loudness.peak);
  if (std::isfinite(loudness.lufs)) {
    std::snprintf(text, sizeof text, "%.1f LUFS, peak %.1f dBTP", loudness.lufs, peak);
  } else {
    std::snprintf(text, sizeof text, "too short for a loudness, peak %.1f dBTP", peak);
  }
  return text;
}

struct LoudnessMeter::State {
  explicit State(int rate)
      : meter(ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I)) {
    // Only a failed allocation stops it: two channels at yexplay's rates
    // are what it measures.
    if (!meter) throw std::bad_alloc();
  }
  ~State() { ebur128_destroy(&meter); }
  ebur128_state* meter;
};

LoudnessMeter::LoudnessMeter(int rate, AudioSink* next)
    : state_(std::make_unique<State>(rate)), next_(next) {}

// Defaulted here because unique_ptr needs State complete to delete it.
LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::Write(const float* frames, int count) {
  ebur128_add_frames_float(state_->meter, frames, static_cast<std::size_t>(count));
  peak_.Add(frames, count);
  if (next_) next_->Write(frames, count);
}

Loudness LoudnessMeter::Result() {
  Loudness result;
  if (ebur128_loudness_global(state_->meter, &result.lufs) != EBUR128_SUCCESS) {
    // Not finite, so LoudnessText gives only the peak after a failed measurement too.
    result.lufs = -HUGE_VAL;
  }
  result.peak = peak_.peak();
  return result;
}

}  // namespace mml2yex::play
