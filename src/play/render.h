// The song as audio: the playback model's events played on the preview
// synth, block by block, into a sink. Nothing holds the whole song.
#pragma once

#include <csignal>
#include <cstdint>

#include "output/yex_image.h"
#include "play/timeline.h"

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

struct RenderOptions {
  int rate = 44100;
  std::uint32_t parts = kAllParts;  // the parts heard; the others are silent
};

// The frames a song of `seconds` fills at `rate`.
std::int64_t FramesOf(double seconds, int rate);

// Renders the song that `plan` describes into `sink`. Checks `*stop`, when
// given, between blocks, and returns false as soon as it is set; true when
// the song is done.
bool RenderSong(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
                const RenderOptions& render, AudioSink& sink,
                const volatile std::sig_atomic_t* stop = nullptr);

}  // namespace mml2yex::play
