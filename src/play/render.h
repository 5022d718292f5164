// The song as audio: the playback model's events played on the preview
// synth, block by block, into a sink. The mix goes through a gain and the
// limiter, then the song's end: the fade of a looping song, or the ramp at
// the end of the last notes' tail, each down to exactly 0. Nothing holds
// the whole song.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "output/yex_image.h"
#include "play/sinks.h"
#include "play/timeline.h"

namespace mml2yex::play {

struct RenderOptions {
  int rate = 44100;
  std::uint32_t parts = kAllParts;  // the parts heard; the others are silent
  double gain_db = 0;               // of the whole mix, before the limiter
  // RenderSong starts here (SongRenderer::SkipTo), for a passage of the song.
  std::int64_t from_frame = 0;
};

// The frames a song of `seconds` fills at `rate`.
std::int64_t FramesOf(double seconds, int rate);

// The song that `plan` describes, rendered a block at a time as the caller
// asks for it: for a player that pulls its audio. The blocks, and so every
// sample, are those RenderSong gives.
class SongRenderer {
 public:
  SongRenderer(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
               const RenderOptions& render);
  ~SongRenderer();
  SongRenderer(const SongRenderer&) = delete;
  SongRenderer& operator=(const SongRenderer&) = delete;

  // Writes the next block, at most kMaxBlock stereo frames, into `frames`
  // (left and right interleaved) and returns its length; 0 once the song is done.
  int Next(float* frames);
  // Goes on at `frame` without rendering what comes before it: the events
  // up to there still take effect, and the notes they start sound from
  // there. For playing from the middle of a song; a frame already passed
  // is not gone back to.
  void SkipTo(std::int64_t frame);

  bool done() const;
  std::int64_t frame() const;  // the first frame that the next block holds
  std::int64_t total() const;  // the song's frames
  // Frames so far that the limiter brought down.
  std::int64_t limited() const;

  static constexpr int kMaxBlock = 256;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Renders the song that `plan` describes into `sink`. Checks `*stop`, when
// given, between blocks, and returns false as soon as it is set; true when
// the song is done.
bool RenderSong(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
                const RenderOptions& render, AudioSink& sink,
                const volatile std::sig_atomic_t* stop = nullptr);

}  // namespace mml2yex::play
