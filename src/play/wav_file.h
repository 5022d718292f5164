// The rendered song as a WAV file written by the library itself, for where
// libsndfile is not (the playground in the browser): 16-bit PCM, stereo,
// the title in a LIST INFO chunk. The bytes are those that yexplay writes
// through libsndfile for the same frames and title, down to the header.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "play/sinks.h"

namespace mml2yex::play {

// A sample as 16-bit PCM: held within full scale and rounded half away from
// zero, the same in every file that holds PCM.
inline std::int16_t Pcm16(float sample) {
  const float s = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(s + (s < 0 ? -0.5f : 0.5f));
}

// The header of a WAV file of `frames` stereo frames at `rate`: RIFF, fmt,
// the title's LIST chunk when there is a title, and the data chunk's head.
std::vector<std::uint8_t> WavHeader(int rate, const std::string& title, std::int64_t frames);

// Writes the header for `frames` frames, then every frame given, into
// `out`. The header is written first, with the lengths of the whole song,
// so that nothing is held or written twice.
class WavSink : public AudioSink {
 public:
  WavSink(ByteSink& out, int rate, const std::string& title, std::int64_t frames);
  void Write(const float* frames, int count) override;
  std::int64_t written() const { return written_; }  // frames so far

 private:
  ByteSink& out_;
  std::int64_t written_ = 0;
  std::vector<std::uint8_t> pcm_;
};

}  // namespace mml2yex::play
