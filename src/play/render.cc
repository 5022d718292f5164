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

int PlayingParts(const SongPlan& plan) {
  int playing = 0;
  for (const PartShape& shape : plan.parts) playing += shape.plays ? 1 : 0;
  return playing;
}

}  // namespace

std::int64_t FramesOf(double seconds, int rate) {
  return static_cast<std::int64_t>(std::llround(seconds * rate));
}

struct SongRenderer::State {
  State(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
        const RenderOptions& render, int playing)
      : rate(render.rate),
        parts(render.parts),
        synth(render.rate, playing),
        total(FramesOf(plan.total_seconds, render.rate)),
        master(plan, render.rate, total),
        walk(image, options) {
    have = walk.Next(&e);
  }

  // Every event due by `frame`.
  void ApplyDue() {
    while (have && FramesOf(e.seconds, rate) <= frame) {
      if (parts & (1u << e.part)) Apply(synth, e.part, e.event);
      have = walk.Next(&e);
    }
  }

  int rate;
  std::uint32_t parts;
  Synth synth;
  std::int64_t total;
  MasterLevel master;
  SongWalk walk;
  SongEvent e;
  bool have = false;
  std::int64_t frame = 0;
  std::array<float, Synth::kMaxFrames> left, right;
};

static_assert(SongRenderer::kMaxBlock == Synth::kMaxFrames, "a block is one call of the synth");

SongRenderer::SongRenderer(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
                           const RenderOptions& render)
    : state_(std::make_unique<State>(image, plan, options, render, PlayingParts(plan))) {}

SongRenderer::~SongRenderer() = default;

bool SongRenderer::done() const { return state_->frame >= state_->total; }
std::int64_t SongRenderer::frame() const { return state_->frame; }
std::int64_t SongRenderer::total() const { return state_->total; }

int SongRenderer::Next(float* frames) {
  State& s = *state_;
  if (s.frame >= s.total) return 0;
  // Every event due by now, then the frames up to the next one: no event
  // falls inside a block.
  s.ApplyDue();
  const std::int64_t until = s.have ? std::min(FramesOf(s.e.seconds, s.rate), s.total) : s.total;
  const int n = static_cast<int>(std::min<std::int64_t>(until - s.frame, Synth::kMaxFrames));
  s.synth.Render(s.left.data(), s.right.data(), n);
  if (s.frame + n > s.master.fade_start()) {
    for (int i = 0; i < n; ++i) {
      const float level = s.master.At(s.frame + i);
      s.left[i] *= level;
      s.right[i] *= level;
    }
  }
  for (int i = 0; i < n; ++i) {
    frames[2 * i] = s.left[i];
    frames[2 * i + 1] = s.right[i];
  }
  s.frame += n;
  return n;
}

void SongRenderer::SkipTo(std::int64_t frame) {
  State& s = *state_;
  if (frame <= s.frame) return;
  s.frame = std::min(frame, s.total);
  s.ApplyDue();
}

bool RenderSong(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
                const RenderOptions& render, AudioSink& sink,
                const volatile std::sig_atomic_t* stop) {
  SongRenderer renderer(image, plan, options, render);
  std::array<float, 2 * SongRenderer::kMaxBlock> frames;
  while (!renderer.done()) {
    if (stop && *stop) return false;
    sink.Write(frames.data(), renderer.Next(frames.data()));
  }
  return true;
}

}  // namespace mml2yex::play
