// What the preview writes into: the audio frames of a render and the bytes
// of a file as they come, and the mask of the parts that a render or a file
// holds. The render, the MIDI file and the WAV file all speak these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output/yex_format.h"

namespace mml2yex::play {

// Bit p is part p (0 = A).
constexpr std::uint32_t kAllParts = (1u << kPartCount) - 1;

// Takes the rendered audio as it comes: stereo frames, left and right
// interleaved, each sample in -1 to 1.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual void Write(const float* frames, int count) = 0;
};

// Takes the bytes of a file (MIDI, WAV) as they come.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
};

}  // namespace mml2yex::play
