#include "play/synth.h"

#include <algorithm>
#include <cmath>

#include "play/kaiser.h"
#include "play/timeline.h"

namespace mml2yex::play {
namespace {

// One period of a sine in a table, indexed by the top bits of a 32-bit
// phase and read between its entries along a straight line: the error is
// 130 dB under the tone.
constexpr int kTableBits = 12;
constexpr int kTableSize = 1 << kTableBits;
constexpr int kPhaseShift = 32 - kTableBits;
constexpr std::uint32_t kFractionMask = (1u << kPhaseShift) - 1;
constexpr float kFractionScale = 1.0f / static_cast<float>(1u << kPhaseShift);

struct SineTable {
  SineTable() {
    double value[kTableSize + 1];
    for (int i = 0; i <= kTableSize; ++i) value[i] = std::sin(2 * kPi * i / kTableSize);
    for (int i = 0; i < kTableSize; ++i) {
      entry[i].value = static_cast<float>(value[i]);
      entry[i].slope = static_cast<float>(value[i + 1]) - static_cast<float>(value[i]);
    }
  }
  struct Entry {
    float value, slope;  // side by side: one read of memory
  } entry[kTableSize];
};
const SineTable kSine;

// The nearest entry, for an operator that is not heard itself (a
// modulator, or one fed back on itself, whose samples each wait for the
// last): 78 dB under the tone.
inline float SineNearest(std::uint32_t phase) {
  return kSine.entry[(phase + (1u << (kPhaseShift - 1))) >> kPhaseShift & (kTableSize - 1)].value;
}

inline float Sine(std::uint32_t phase) {
  const SineTable::Entry& e = kSine.entry[phase >> kPhaseShift];
  // The fraction's bits fit in an int, whose conversion is the quick one.
  return e.value + e.slope * (static_cast<float>(static_cast<std::int32_t>(phase & kFractionMask)) *
                              kFractionScale);
}

// Radians as a phase offset: 2 pi is the whole 32-bit circle. The voices'
// modulation stays within +-pi, which a 32-bit conversion holds.
constexpr float kRadiansToPhase = static_cast<float>(4294967296.0 / (2 * kPi));
inline std::uint32_t PhaseOffset(float radians) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(radians * kRadiansToPhase));
}

// What a band-limited step adds to a plain one, samples before and after
// it: the square wave's edges are each given it, so that the wave holds
// nothing above 0.45 of the rate to fold back below it. The step is the
// integral of a sinc under a Kaiser window; its residue is odd, so one
// side is kept, kBlepSteps points a sample.
constexpr int kBlepHalf = 24;
constexpr int kBlepSteps = 256;
constexpr double kBlepCutoff = 0.45;  // of the rate
constexpr double kBlepBeta = 10;

struct BlepTable {
  BlepTable() {
    constexpr int kPoints = kBlepHalf * kBlepSteps;
    // The kernel at every point from -kBlepHalf to kBlepHalf, then its
    // running integral by the trapezoid rule.
    std::vector<double> kernel(2 * kPoints + 1);
    for (int i = 0; i <= 2 * kPoints; ++i) {
      const double t = static_cast<double>(i - kPoints) / kBlepSteps;
      const double x = 2 * kBlepCutoff * t;
      const double sinc = i == kPoints ? 1.0 : std::sin(kPi * x) / (kPi * x);
      const double w = t / kBlepHalf;
      kernel[i] = sinc * BesselI0(kBlepBeta * std::sqrt(std::max(0.0, 1 - w * w)));
    }
    std::vector<double> integral(2 * kPoints + 1);
    integral[0] = 0;
    for (int i = 1; i <= 2 * kPoints; ++i) {
      integral[i] = integral[i - 1] + 0.5 * (kernel[i - 1] + kernel[i]);
    }
    const double whole = integral[2 * kPoints];
    for (int i = 0; i <= kPoints; ++i) {
      residue[i] = static_cast<float>(integral[kPoints + i] / whole - 1.0);
    }
    residue[kPoints] = 0;
    residue[kPoints + 1] = 0;
  }
  // At t samples after the step, t from 0 to kBlepHalf; the step's own
  // half is -0.5 at 0. One entry past the end for reading between them.
  float residue[kBlepHalf * kBlepSteps + 2];
};
const BlepTable kBlep;

// Envelope stages.
enum { kAttack, kDecay, kRelease, kDone };

// Below this the note is not heard any more: 60 dB down.
constexpr float kSilent = 1e-3f;
constexpr double kSixtyDecibels = 6.907755278982137;  // ln 1000

// The envelope moves at this many frames a step, the level gliding in a
// straight line between steps: fine enough for any ramp the voices have.
constexpr int kControlFrames = 64;

// The mix keeps nothing below this: no voice's sound lies there, and an
// offset would only move the limiter's ceiling.
constexpr double kDcCutoffHz = 5;

// Volume and pan changes glide over about this long instead of jumping.
constexpr double kGlideSeconds = 0.003;

// What still rings of a part's last note fades out over this long when the
// next one starts, along half a cosine: gently at both ends, so that the
// change of notes makes no click.
constexpr double kCrossfadeSeconds = 0.015;

double KeyFrequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// The fall per frame that takes a level 60 dB down in `seconds`.
float FallPerFrame(double seconds, int rate) {
  return static_cast<float>(std::exp(-kSixtyDecibels / (seconds * rate)));
}

}  // namespace

Synth::Synth(int rate)
    : rate_(rate),
      glide_(static_cast<float>(1.0 - std::exp(-1.0 / (kGlideSeconds * rate)))),
      dc_pole_(static_cast<float>(std::exp(-2 * kPi * kDcCutoffHz / rate))),
      crossfade_frames_(std::max(1, static_cast<int>(std::lround(kCrossfadeSeconds * rate)))),
      mix_(kMaxFrames) {
  for (Channel& c : channels_) {
    SetVolume(static_cast<int>(&c - channels_.data()), kStartAttenuation);
    c.left = c.target_left;
    c.right = c.target_right;
  }
}

void Synth::UpdateTargets(Channel& c) {
  const float level = c.volume * kPartGain;
  c.target_left = (c.pan & 0x80) ? level : 0.0f;
  c.target_right = (c.pan & 0x40) ? level : 0.0f;
  // Only a sounding part glides: a silent one starts its next note at the
  // new level, not with a burst at the old one.
  bool sounding = false;
  for (const Note& n : c.notes) sounding = sounding || n.active;
  if (!sounding) {
    c.left = c.target_left;
    c.right = c.target_right;
  }
}

void Synth::SetVolume(int part, int attenuation) {
  Channel& c = channels_[part];
  c.volume = static_cast<float>(std::pow(10.0, -0.75 * attenuation / 20.0));
  UpdateTargets(c);
}

void Synth::SetPan(int part, int bits) {
  Channel& c = channels_[part];
  c.pan = bits & 0xC0;
  UpdateTargets(c);
}

void Synth::SetTimbre(int part, int timbre) { channels_[part].timbre = timbre; }

void Synth::StartOperator(OpState& op, const Operator& design, double frequency) {
  op.phase = 0;
  op.step = static_cast<std::uint32_t>(
      std::llround(std::fmod(frequency * design.ratio / rate_, 1.0) * 4294967296.0));
  op.level = 0;
  op.stage = design.level > 0 ? kAttack : kDone;
  op.out_level = static_cast<float>(design.level);
  const Envelope& e = design.envelope;
  op.attack_step = static_cast<float>(1.0 / (std::max(e.attack, kMinAttackSeconds) * rate_));
  op.decay_log = static_cast<float>(-kSixtyDecibels / (std::max(e.decay, 1e-3) * rate_));
  op.sustain = static_cast<float>(e.sustain);
  op.release_log =
      static_cast<float>(-kSixtyDecibels / (std::max(e.release, kMinReleaseSeconds) * rate_));
  op.decay_block = std::exp(op.decay_log * kControlFrames);
  op.release_block = std::exp(op.release_log * kControlFrames);
}

void Synth::StartDrum(DrumState& d, int key) {
  const DrumSound& s = DrumSoundOf(DrumOf(key));
  d = DrumState();
  d.tone_to = static_cast<float>(s.tone_to_hz);
  d.sweep = static_cast<float>(s.tone_from_hz - s.tone_to_hz);
  d.sweep_fall = static_cast<float>(std::exp(-1.0 / (s.sweep_seconds * rate_)));
  d.tone = static_cast<float>(s.tone_level);
  d.tone_fall = FallPerFrame(s.tone_decay, rate_);
  d.noise = static_cast<float>(s.noise_level);
  d.noise_fall = FallPerFrame(s.noise_decay, rate_);
  d.highpass = static_cast<float>(std::exp(-2 * kPi * s.noise_highpass_hz / rate_));
  d.random = 0x9E3779B9u;  // the same noise for every stroke
  d.attack_step = static_cast<float>(1.0 / (kMinAttackSeconds * rate_));
  d.silent = kSilent * static_cast<float>(std::max(s.tone_level, s.noise_level));
}

void Synth::NoteOn(int part, int key) {
  Channel& c = channels_[part];
  // What still rings fades out while the new note starts, as it was: a
  // note that ended just now, at the same frame, does not begin its release
  // as well.
  NoteOff(part);
  for (Note& n : c.notes) {
    if (!n.active || n.fade_at >= 0) continue;
    n.fade_at = 0;
    if (n.ended == renders_) {
      for (int k = 0; k < 4; ++k) n.ops[k].stage = n.stage_before_end[k];
    }
  }
  // A free place, else the note furthest into its fade gives way.
  int slot = -1;
  for (int i = 0; i < kNotesPerPart; ++i) {
    const Note& n = c.notes[i];
    if (!n.active) {
      slot = i;
      break;
    }
    if (slot < 0 || n.fade_at > c.notes[slot].fade_at ||
        (n.fade_at == c.notes[slot].fade_at && n.started < c.notes[slot].started)) {
      slot = i;
    }
  }
  Note& note = c.notes[slot];
  note = Note();
  note.active = true;
  note.voice = &VoiceOf(c.timbre);
  note.started = ++notes_started_;
  const double frequency = KeyFrequency(key);
  for (int i = 0; i < 4; ++i) StartOperator(note.ops[i], note.voice->ops[i], frequency);
  note.square_step = frequency / rate_;
  if (note.voice->source == Source::kDrums) StartDrum(note.drum, key);
  c.sounding = slot;
}

void Synth::NoteOff(int part) {
  Channel& c = channels_[part];
  if (c.sounding < 0) return;
  Note& note = c.notes[c.sounding];
  note.ended = renders_;
  for (int k = 0; k < 4; ++k) {
    OpState& op = note.ops[k];
    note.stage_before_end[k] = op.stage;
    if (op.stage != kDone) op.stage = kRelease;
  }
  c.sounding = -1;
}

void Synth::Fade(Note& note, int frames, float gain, float* level) {
  if (note.fade_at < 0) {
    std::fill(level, level + frames, gain);
    return;
  }
  // Half a cosine, 0.5 (1 + cos(pi x / length)), from the sine's own
  // table: half of its circle over the fade's frames, a quarter ahead.
  const std::uint32_t turn = static_cast<std::uint32_t>(2147483648.0 / crossfade_frames_);
  std::uint32_t phase = static_cast<std::uint32_t>(note.fade_at) * turn + (1u << 30);
  for (int i = 0; i < frames; ++i, phase += turn) {
    level[i] = note.fade_at + i >= crossfade_frames_ ? 0.0f : gain * 0.5f * (1.0f + Sine(phase));
  }
  note.fade_at = std::min(note.fade_at + frames, crossfade_frames_);
}

namespace {

// Moves the envelope of `op` on by `frames` frames; gives the operator's
// amplitude at the start of them and its change per frame.
void Advance(OpState& op, int frames, float* from, float* step) {
  const float start = op.level;
  switch (op.stage) {
    case kAttack:
      op.level += op.attack_step * frames;
      if (op.level >= 1.0f) {
        op.level = 1.0f;
        op.stage = kDecay;
      }
      break;
    case kDecay:
      op.level = op.sustain +
                 (op.level - op.sustain) *
                     (frames == kControlFrames ? op.decay_block : std::exp(op.decay_log * frames));
      break;
    case kRelease:
      op.level *= frames == kControlFrames ? op.release_block : std::exp(op.release_log * frames);
      if (op.level < kSilent) {
        op.level = 0;  // along the block's ramp, not at once
        op.stage = kDone;
      }
      break;
    default: break;
  }
  *from = start * op.out_level;
  *step = (op.level - start) * op.out_level / static_cast<float>(frames);
}

// `n` samples of an operator at amplitude `a`, changing by `da` a frame,
// its phase moved by `modulation` (radians; nullptr for none), into `out`.
// An operator heard as it is, side by side with the others (the sine, the
// organ's harmonics), reads its sine between the table's entries; any
// other takes the nearest: a modulator's error moves its carrier's phase by
// a few ten-thousandths of a radian, and a carrier's is 78 dB under the
// tone, far under the sidebands of its modulation.
template <bool kCarrier>
void Oscillate(OpState& op, float a, float da, const float* modulation, float* out, int n) {
  std::uint32_t phase = op.phase;
  const std::uint32_t step = op.step;
  auto sine = [](std::uint32_t p) { return kCarrier ? Sine(p) : SineNearest(p); };
  if (modulation) {
    for (int i = 0; i < n; ++i) {
      out[i] = (a + da * static_cast<float>(i)) * sine(phase + PhaseOffset(modulation[i]));
      phase += step;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      out[i] = (a + da * static_cast<float>(i)) * sine(phase);
      phase += step;
    }
  }
  op.phase = phase;
}

// The same for an operator fed back on itself: one sample after the other.
void OscillateFedBack(OpState& op, float a, float da, float feedback, float* fb1, float* fb2,
                      float* out, int n) {
  std::uint32_t phase = op.phase;
  float f1 = *fb1, f2 = *fb2;
  for (int i = 0; i < n; ++i) {
    const float o =
        (a + da * static_cast<float>(i)) * SineNearest(phase + PhaseOffset((f1 + f2) * feedback));
    f2 = f1;
    f1 = o;
    out[i] = o;
    phase += op.step;
  }
  op.phase = phase;
  *fb1 = f1;
  *fb2 = f2;
}

}  // namespace

void Synth::RenderOps(Note& note, float* mix, int frames) {
  std::array<OpState, 4>& ops = note.ops;
  const Voice& v = *note.voice;
  const float gain = static_cast<float>(v.gain);
  const float feedback = static_cast<float>(v.feedback * kPi * 0.5);
  const Algorithm algorithm = v.algorithm;
  // The operators that sound in the voice; the rest are skipped.
  int used = 4;
  if (algorithm == Algorithm::kAllSound) {
    used = 1;
    while (used < 4 && ops[used].out_level > 0) ++used;
  }
  // The operator that feeds back on itself.
  const int fed = algorithm == Algorithm::kAllSound ? 0 : 3;

  float o[4][kControlFrames];
  for (int at = 0; at < frames; at += kControlFrames) {
    const int n = std::min(kControlFrames, frames - at);
    float a[4], da[4];
    for (int k = 0; k < used; ++k) Advance(ops[k], n, &a[k], &da[k]);
    float level[kControlFrames];
    Fade(note, n, gain, level);
    auto osc = [&](int k, const float* modulation) {
      if (k == fed && feedback > 0) {
        OscillateFedBack(ops[k], a[k], da[k], feedback, &note.fb1, &note.fb2, o[k], n);
      } else if (algorithm == Algorithm::kAllSound) {
        Oscillate<true>(ops[k], a[k], da[k], modulation, o[k], n);
      } else {
        Oscillate<false>(ops[k], a[k], da[k], modulation, o[k], n);
      }
    };
    float* out = mix + at;
    switch (algorithm) {
      case Algorithm::kChain:
        osc(3, nullptr);
        osc(2, o[3]);
        osc(1, o[2]);
        osc(0, o[1]);
        for (int i = 0; i < n; ++i) out[i] += level[i] * o[0][i];
        break;
      case Algorithm::kTwoPairs:
        osc(3, nullptr);
        osc(2, o[3]);
        osc(1, nullptr);
        osc(0, o[1]);
        for (int i = 0; i < n; ++i) out[i] += level[i] * (o[0][i] + o[2][i]);
        break;
      case Algorithm::kThreeToOne:
        osc(3, nullptr);
        osc(2, nullptr);
        osc(1, nullptr);
        for (int i = 0; i < n; ++i) o[1][i] += o[2][i] + o[3][i];
        osc(0, o[1]);
        for (int i = 0; i < n; ++i) out[i] += level[i] * o[0][i];
        break;
      case Algorithm::kAllSound:
        for (int k = 0; k < used; ++k) {
          osc(k, nullptr);
          for (int i = 0; i < n; ++i) out[i] += level[i] * o[k][i];
        }
        break;
    }
  }
}

bool Synth::RenderSquare(Note& note, float* mix, int frames) {
  OpState& op = note.ops[0];
  const double dt = note.square_step;
  // A tone past the band the edges keep is nothing but what folds back.
  const bool heard = dt < kBlepCutoff;
  const double reach = kBlepHalf * dt;  // in periods, each way
  const float gain = static_cast<float>(note.voice->gain);
  float wave[kControlFrames];
  for (int at = 0; at < frames; at += kControlFrames) {
    const int n = std::min(kControlFrames, frames - at);
    float a, da, level[kControlFrames];
    Advance(op, n, &a, &da);
    Fade(note, n, gain, level);
    const double phase = note.square_phase;  // at the block's first frame
    double p = phase;
    for (int i = 0; i < n; ++i) {
      wave[i] = p < 0.5 ? 1.0f : -1.0f;
      p += dt;
      if (p >= 1.0) p -= 1.0;
    }
    // Each edge near the block, up at each whole period and down at each
    // half, adds its residue to the frames within its reach. Along those
    // frames the residue's table is read a whole sample apart each time,
    // so that the point between its entries is the same for all of them.
    const int first = static_cast<int>(std::floor(2 * (phase - reach))) + 1;
    const int last = static_cast<int>(std::floor(2 * (phase + (n - 1) * dt + reach)));
    for (int k = first; k <= last; ++k) {
      const float jump = (k & 1) ? -2.0f : 2.0f;
      const double edge = (0.5 * k - phase) / dt;  // in frames from the block's first
      // Frames at or after the edge: the residue as it is.
      int i = std::max(0, static_cast<int>(std::ceil(edge)));
      double u = (i - edge) * kBlepSteps;
      int j = static_cast<int>(u);
      float fraction = static_cast<float>(u - j);
      for (; i < n && j < kBlepHalf * kBlepSteps; ++i, j += kBlepSteps) {
        const float r = kBlep.residue[j] + (kBlep.residue[j + 1] - kBlep.residue[j]) * fraction;
        wave[i] += jump * r;
      }
      // Frames before it: the residue's other, opposite side.
      i = std::min(n - 1, static_cast<int>(std::ceil(edge)) - 1);
      u = (edge - i) * kBlepSteps;
      j = static_cast<int>(u);
      fraction = static_cast<float>(u - j);
      for (; i >= 0 && j < kBlepHalf * kBlepSteps; --i, j += kBlepSteps) {
        const float r = kBlep.residue[j] + (kBlep.residue[j + 1] - kBlep.residue[j]) * fraction;
        wave[i] -= jump * r;
      }
    }
    if (heard) {
      float* out = mix + at;
      for (int i = 0; i < n; ++i) {
        out[i] += level[i] * (a + da * static_cast<float>(i)) * wave[i];
      }
    }
    note.square_phase = p;
  }
  return op.stage != kDone && note.fade_at < crossfade_frames_;
}

bool Synth::RenderDrum(Note& note, float* mix, int frames) {
  DrumState& d = note.drum;
  const float gain = static_cast<float>(note.voice->gain);
  const float hz_to_step = static_cast<float>(4294967296.0 / rate_);
  for (int at = 0; at < frames; at += kControlFrames) {
    const int n = std::min(kControlFrames, frames - at);
    float level[kControlFrames];
    Fade(note, n, gain, level);
    // Once both parts of the sound are down to nothing, the last block
    // takes what is left to 0 along a ramp.
    if (d.tone < d.silent && d.noise < d.silent) d.ending = true;
    if (d.ending) {
      for (int i = 0; i < n; ++i) level[i] *= static_cast<float>(n - 1 - i) / static_cast<float>(n);
    }
    for (int i = at; i < at + n; ++i) {
      float s = 0;
      if (d.tone > 0) {
        s = d.tone * Sine(d.tone_phase);
        d.tone_phase += static_cast<std::uint32_t>((d.tone_to + d.sweep) * hz_to_step);
        d.sweep *= d.sweep_fall;
        d.tone *= d.tone_fall;
      }
      d.random ^= d.random << 13;
      d.random ^= d.random >> 17;
      d.random ^= d.random << 5;
      const float white = static_cast<float>(static_cast<std::int32_t>(d.random)) * 4.656613e-10f;
      d.last_out = d.highpass * (d.last_out + white - d.last_in);
      d.last_in = white;
      s += d.noise * d.last_out;
      d.noise *= d.noise_fall;
      mix[i] += level[i - at] * std::min(d.attack, 1.0f) * s;
      d.attack += d.attack_step;
    }
    if (d.ending) return false;
  }
  return note.fade_at < crossfade_frames_;
}

bool Synth::RenderNote(Note& note, float* mix, int frames) {
  const Voice& v = *note.voice;
  if (v.source == Source::kSquare) return RenderSquare(note, mix, frames);
  if (v.source == Source::kDrums) return RenderDrum(note, mix, frames);
  std::array<OpState, 4>& ops = note.ops;
  RenderOps(note, mix, frames);
  if (note.fade_at >= crossfade_frames_) return false;
  switch (v.algorithm) {
    case Algorithm::kChain:
    case Algorithm::kThreeToOne: return ops[0].stage != kDone;
    case Algorithm::kTwoPairs: return ops[0].stage != kDone || ops[2].stage != kDone;
    case Algorithm::kAllSound: break;
  }
  for (const OpState& op : ops) {
    if (op.out_level > 0 && op.stage != kDone) return true;
  }
  return false;
}

void Synth::Render(float* left, float* right, int frames) {
  ++renders_;
  std::fill(left, left + frames, 0.0f);
  std::fill(right, right + frames, 0.0f);
  for (Channel& c : channels_) {
    bool any = false;
    for (const Note& n : c.notes) any = any || n.active;
    if (!any && c.left == c.target_left && c.right == c.target_right) continue;
    float* mix = mix_.data();
    std::fill(mix, mix + frames, 0.0f);
    for (int i = 0; i < kNotesPerPart; ++i) {
      Note& n = c.notes[i];
      if (!n.active) continue;
      if (!RenderNote(n, mix, frames)) {
        n.active = false;
        if (c.sounding == i) c.sounding = -1;
      }
    }
    float l = c.left, r = c.right;
    const float tl = c.target_left, tr = c.target_right;
    if (l == tl && r == tr) {
      for (int i = 0; i < frames; ++i) {
        left[i] += mix[i] * l;
        right[i] += mix[i] * r;
      }
    } else {
      for (int i = 0; i < frames; ++i) {
        l += (tl - l) * glide_;
        r += (tr - r) * glide_;
        left[i] += mix[i] * l;
        right[i] += mix[i] * r;
      }
      // Close enough is there: the glide would never quite end.
      if (std::fabs(l - tl) < 1e-6f) l = tl;
      if (std::fabs(r - tr) < 1e-6f) r = tr;
      c.left = l;
      c.right = r;
    }
  }
  // y = x - x' + p y': a pole just inside 1 and a zero at 0 Hz. Once the
  // mix is silent, the filter's fall is ended where it is far below what
  // a file holds, rather than run on through the floats' smallest values.
  float* sides[2] = {left, right};
  for (int side = 0; side < 2; ++side) {
    float* x = sides[side];
    float in = dc_in_[side], out = dc_out_[side];
    for (int i = 0; i < frames; ++i) {
      out = x[i] - in + dc_pole_ * out;
      in = x[i];
      x[i] = out;
    }
    if (in == 0 && std::fabs(out) < 1e-12f) out = 0;
    dc_in_[side] = in;
    dc_out_[side] = out;
  }
}

}  // namespace mml2yex::play
