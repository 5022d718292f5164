#include "play/render.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "play/limiter.h"
#include "play/synth.h"

namespace mml2yex::play {
namespace {

// The end of a song is brought down to 0 over at least this long, so that
// what still sounds there does not click off.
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
// else the short ramp at the end of its tail. Either ends on exactly 0 at
// the last frame.
class MasterLevel {
 public:
  MasterLevel(const SongPlan& plan, int rate, std::int64_t total) : total_(total) {
    const std::int64_t ramp = FramesOf(kEndRampSeconds, rate);
    if (plan.fade_seconds > 0 || plan.loops || plan.cut) {
      fade_frames_ = std::max(FramesOf(plan.fade_seconds, rate), ramp);
    } else {
      fade_frames_ = ramp;
      linear_ = true;
    }
    fade_frames_ = std::max<std::int64_t>(std::min(fade_frames_, total), 1);
    fade_start_ = total_ - fade_frames_;
  }
  std::int64_t fade_start() const { return fade_start_; }
  float At(std::int64_t frame) const {
    if (frame < fade_start_) return 1.0f;
    if (fade_frames_ <= 1) return 0.0f;
    const double left =
        static_cast<double>(total_ - 1 - frame) / static_cast<double>(fade_frames_ - 1);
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

struct SongRenderer::State {
  State(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
        const RenderOptions& render)
      : rate(render.rate),
        parts(render.parts),
        gain(static_cast<float>(std::pow(10.0, render.gain_db / 20))),
        synth(render.rate),
        limiter(render.rate),
        total(FramesOf(plan.total_seconds, render.rate)),
        master(plan, render.rate, total),
        walk(image, options) {
    have = walk.Next(&e);
  }

  // Every event due by the synth's frame.
  void ApplyDue() {
    while (have && FramesOf(e.seconds, rate) <= synth_frame) {
      if (parts & (1u << e.part)) Apply(synth, e.part, e.event);
      have = walk.Next(&e);
    }
  }

  // The next `n` frames of the mix, at the gain, into `l` and `r`: the
  // synth's blocks end where events fall, so that each takes effect at its
  // frame. Past the song's end, silence.
  void Mix(float* l, float* r, int n) {
    for (int done = 0; done < n;) {
      ApplyDue();
      std::int64_t until = std::min<std::int64_t>(synth_frame + (n - done), total);
      if (have) until = std::min(until, FramesOf(e.seconds, rate));
      int chunk = static_cast<int>(until - synth_frame);
      if (synth_frame >= total) {
        chunk = n - done;
        std::fill(l + done, l + n, 0.0f);
        std::fill(r + done, r + n, 0.0f);
      } else {
        synth.Render(l + done, r + done, chunk);
        if (gain != 1.0f) {
          for (int i = done; i < done + chunk; ++i) {
            l[i] *= gain;
            r[i] *= gain;
          }
        }
      }
      synth_frame += chunk;
      done += chunk;
    }
  }

  // Fills the limiter's look-ahead, from the frame the output is at.
  void Prime() {
    primed = true;
    for (int left = limiter.latency(); left > 0;) {
      const int n = std::min(left, Synth::kMaxFrames);
      Mix(this->left.data(), right.data(), n);
      limiter.Process(this->left.data(), right.data(), n);
      left -= n;
    }
  }

  int rate;
  std::uint32_t parts;
  float gain;
  Synth synth;
  Limiter limiter;
  std::int64_t total;
  MasterLevel master;
  SongWalk walk;
  SongEvent e;
  bool have = false;
  bool primed = false;
  std::int64_t frame = 0;        // of the output
  std::int64_t synth_frame = 0;  // of the mix, the limiter's latency ahead
  std::array<float, Synth::kMaxFrames> left, right;
};

static_assert(SongRenderer::kMaxBlock == Synth::kMaxFrames, "a block is one call of the synth");

SongRenderer::SongRenderer(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
                           const RenderOptions& render)
    : state_(std::make_unique<State>(image, plan, options, render)) {}

SongRenderer::~SongRenderer() = default;

bool SongRenderer::done() const { return state_->frame >= state_->total; }
std::int64_t SongRenderer::frame() const { return state_->frame; }
std::int64_t SongRenderer::total() const { return state_->total; }
std::int64_t SongRenderer::limited() const { return state_->limiter.limited(); }

int SongRenderer::Next(float* frames) {
  State& s = *state_;
  if (s.frame >= s.total) return 0;
  if (!s.primed) s.Prime();
  const int n = static_cast<int>(std::min<std::int64_t>(s.total - s.frame, Synth::kMaxFrames));
  s.Mix(s.left.data(), s.right.data(), n);
  s.limiter.Process(s.left.data(), s.right.data(), n);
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
  // The mix may be ahead by the look-ahead already: it goes on from there.
  s.frame = std::min(std::max(frame, s.synth_frame), s.total);
  s.synth_frame = s.frame;
  s.ApplyDue();
  s.limiter.Reset();
  s.primed = false;
}

bool RenderSong(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
                const RenderOptions& render, AudioSink& sink,
                const volatile std::sig_atomic_t* stop) {
  SongRenderer renderer(image, plan, options, render);
  renderer.SkipTo(render.from_frame);
  std::array<float, 2 * SongRenderer::kMaxBlock> frames;
  while (!renderer.done()) {
    if (stop && *stop) return false;
    sink.Write(frames.data(), renderer.Next(frames.data()));
  }
  return true;
}

}  // namespace mml2yex::play
