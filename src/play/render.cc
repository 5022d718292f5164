#include "play/render.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "play/synth.h"

namespace mml2yex::play {
namespace {

// A song that stops by itself still ends on a ramp this long, so that its
// last note does not click off.
constexpr double kEndRampSeconds = 0.010;

void Apply(Synth& synth, int part, const PartEvent& e) {
  switch (e.kind) {
    case EventKind::kNoteOn: synth.NoteOn(part, e.value); break;
    case EventKind::kNoteOff: synth.NoteOff(part); break;
    case EventKind::kVolume: synth.SetVolume(part, e.value); break;
    case EventKind::kPan: synth.SetPan(part, e.value); break;
    case EventKind::kTimbre: synth.SetTimbre(part, e.value); break;
    case EventKind::kTempo:
    case EventKind::kLoopBack:
    case EventKind::kStop: break;
  }
}

// The master level at frame `frame`: the fade of a looping (or cut) song,
// else the short ramp at the end.
class MasterLevel {
 public:
  MasterLevel(const SongPlan& plan, int rate, std::int64_t total) : total_(total) {
    if (plan.fade_seconds > 0) {
      fade_frames_ = std::max<std::int64_t>(FramesOf(plan.fade_seconds, rate), 1);
    } else {
      fade_frames_ = std::min<std::int64_t>(FramesOf(kEndRampSeconds, rate), total);
      linear_ = true;
    }
    fade_start_ = total_ - fade_frames_;
  }
  std::int64_t fade_start() const { return fade_start_; }
  float At(std::int64_t frame) const {
    if (frame < fade_start_) return 1.0f;
    const double left = static_cast<double>(total_ - frame) / static_cast<double>(fade_frames_);
    return static_cast<float>(linear_ ? left : left * left);
  }

 private:
  std::int64_t total_;
  std::int64_t fade_frames_ = 0;
  std::int64_t fade_start_ = 0;
  bool linear_ = false;
};

}  // namespace

std::int64_t FramesOf(double seconds, int rate) {
  return static_cast<std::int64_t>(std::llround(seconds * rate));
}

bool RenderSong(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
                const RenderOptions& render, AudioSink& sink,
                const volatile std::sig_atomic_t* stop) {
  int playing = 0;
  for (const PartShape& shape : plan.parts) playing += shape.plays ? 1 : 0;
  Synth synth(render.rate, playing);
  const std::int64_t total = FramesOf(plan.total_seconds, render.rate);
  const MasterLevel master(plan, render.rate, total);

  SongWalk walk(image, options);
  SongEvent e;
  bool have = walk.Next(&e);
  std::array<float, Synth::kMaxFrames> left, right;
  std::array<float, 2 * Synth::kMaxFrames> frames;
  std::int64_t frame = 0;
  while (frame < total) {
    // Every event due by now, then the frames up to the next one.
    while (have && FramesOf(e.seconds, render.rate) <= frame) {
      if (render.parts & (1u << e.part)) Apply(synth, e.part, e.event);
      have = walk.Next(&e);
    }
    const std::int64_t until = have ? std::min(FramesOf(e.seconds, render.rate), total) : total;
    while (frame < until) {
      if (stop && *stop) return false;
      const int n = static_cast<int>(std::min<std::int64_t>(until - frame, Synth::kMaxFrames));
      synth.Render(left.data(), right.data(), n);
      if (frame + n > master.fade_start()) {
        for (int i = 0; i < n; ++i) {
          const float level = master.At(frame + i);
          left[i] *= level;
          right[i] *= level;
        }
      }
      for (int i = 0; i < n; ++i) {
        frames[2 * i] = left[i];
        frames[2 * i + 1] = right[i];
      }
      sink.Write(frames.data(), n);
      frame += n;
    }
  }
  return true;
}

}  // namespace mml2yex::play
