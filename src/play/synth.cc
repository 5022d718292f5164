#include "play/synth.h"

#include <algorithm>
#include <cmath>

namespace mml2yex::play {
namespace {

constexpr double kPi = 3.14159265358979323846;

// One period of a sine in a table, indexed by the top bits of a 32-bit phase.
constexpr int kTableBits = 12;
constexpr int kTableSize = 1 << kTableBits;
constexpr int kPhaseShift = 32 - kTableBits;

struct SineTable {
  SineTable() {
    for (int i = 0; i < kTableSize; ++i)
      value[i] = static_cast<float>(std::sin(2 * kPi * i / kTableSize));
  }
  float value[kTableSize];
};
const SineTable kSine;

inline float Sine(std::uint32_t phase) { return kSine.value[phase >> kPhaseShift]; }

// Radians as a phase offset: 2 pi is the whole 32-bit circle. The voices'
// modulation stays within +-pi, which a 32-bit conversion holds.
constexpr float kRadiansToPhase = static_cast<float>(4294967296.0 / (2 * kPi));
inline std::uint32_t PhaseOffset(float radians) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(radians * kRadiansToPhase));
}

// Envelope stages.
enum { kAttack, kDecay, kRelease, kDone };

// No note starts or stops faster than these, so that none clicks.
constexpr double kMinAttack = 0.002;
constexpr double kMinRelease = 0.005;
// Below this the note is not heard any more: 60 dB down.
constexpr float kSilent = 1e-3f;
constexpr double kSixtyDecibels = 6.907755278982137;  // ln 1000

// The level of a part at full volume, over the parts that play. With the
// overlap of a release and a new note, every part at once stays below 1.
constexpr double kMixHeadroom = 0.6;

// The envelope moves at this many frames a step, the level gliding in a
// straight line between steps: fine enough for any ramp the voices have.
constexpr int kControlFrames = 64;

// Volume and pan changes glide over about this long instead of jumping.
constexpr double kGlideSeconds = 0.003;

double KeyFrequency(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

inline float PolyBlep(double t, double dt) {
  if (t < dt) {
    t /= dt;
    return static_cast<float>(t + t - t * t - 1.0);
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return static_cast<float>(t * t + t + t + 1.0);
  }
  return 0.0f;
}

}  // namespace

Synth::Synth(int rate, int playing_parts)
    : rate_(rate),
      part_scale_(static_cast<float>(kMixHeadroom / std::max(playing_parts, 1))),
      glide_(static_cast<float>(1.0 - std::exp(-1.0 / (kGlideSeconds * rate)))),
      mix_(kMaxFrames) {
  for (Channel& c : channels_) {
    UpdateTargets(c);
    c.left = c.target_left;
    c.right = c.target_right;
  }
}

void Synth::UpdateTargets(Channel& c) {
  const float level = c.volume * part_scale_;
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
  op.attack_step = static_cast<float>(1.0 / (std::max(e.attack, kMinAttack) * rate_));
  op.decay_log = static_cast<float>(-kSixtyDecibels / (std::max(e.decay, 1e-3) * rate_));
  op.sustain = static_cast<float>(e.sustain);
  op.release_log = static_cast<float>(-kSixtyDecibels / (std::max(e.release, kMinRelease) * rate_));
  op.decay_block = std::exp(op.decay_log * kControlFrames);
  op.release_block = std::exp(op.release_log * kControlFrames);
}

void Synth::NoteOn(int part, int key) {
  Channel& c = channels_[part];
  NoteOff(part);
  // The notes still ringing end on the shortest release: the long releases
  // of quick notes would pile up, in phase at worst, past full scale.
  const float fade_log = static_cast<float>(-kSixtyDecibels / (kMinRelease * rate_));
  for (Note& n : c.notes) {
    if (!n.active) continue;
    for (OpState& op : n.ops) {
      if (op.release_log <= fade_log) continue;
      op.release_log = fade_log;
      op.release_block = std::exp(fade_log * kControlFrames);
    }
  }
  // A free place, else the quietest note gives way.
  int slot = -1;
  float quietest = 2;
  for (int i = 0; i < kNotesPerPart; ++i) {
    const Note& n = c.notes[i];
    if (!n.active) {
      slot = i;
      break;
    }
    if (n.ops[0].level < quietest) {
      quietest = n.ops[0].level;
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
  c.sounding = slot;
}

void Synth::NoteOff(int part) {
  Channel& c = channels_[part];
  if (c.sounding < 0) return;
  Note& note = c.notes[c.sounding];
  note.released = true;
  for (OpState& op : note.ops) {
    if (op.stage != kDone) op.stage = kRelease;
  }
  c.sounding = -1;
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
        op.level = 0;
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
void Oscillate(OpState& op, float a, float da, const float* modulation, float* out, int n) {
  std::uint32_t phase = op.phase;
  const std::uint32_t step = op.step;
  if (modulation) {
    for (int i = 0; i < n; ++i) {
      out[i] = (a + da * static_cast<float>(i)) * Sine(phase + PhaseOffset(modulation[i]));
      phase += step;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      out[i] = (a + da * static_cast<float>(i)) * Sine(phase);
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
        (a + da * static_cast<float>(i)) * Sine(phase + PhaseOffset((f1 + f2) * feedback));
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
    auto osc = [&](int k, const float* modulation) {
      if (k == fed && feedback > 0) {
        OscillateFedBack(ops[k], a[k], da[k], feedback, &note.fb1, &note.fb2, o[k], n);
      } else {
        Oscillate(ops[k], a[k], da[k], modulation, o[k], n);
      }
    };
    float* out = mix + at;
    switch (algorithm) {
      case Algorithm::kChain:
        osc(3, nullptr);
        osc(2, o[3]);
        osc(1, o[2]);
        osc(0, o[1]);
        for (int i = 0; i < n; ++i) out[i] += gain * o[0][i];
        break;
      case Algorithm::kTwoPairs:
        osc(3, nullptr);
        osc(2, o[3]);
        osc(1, nullptr);
        osc(0, o[1]);
        for (int i = 0; i < n; ++i) out[i] += gain * (o[0][i] + o[2][i]);
        break;
      case Algorithm::kThreeToOne:
        osc(3, nullptr);
        osc(2, nullptr);
        osc(1, nullptr);
        for (int i = 0; i < n; ++i) o[1][i] += o[2][i] + o[3][i];
        osc(0, o[1]);
        for (int i = 0; i < n; ++i) out[i] += gain * o[0][i];
        break;
      case Algorithm::kAllSound:
        for (int k = 0; k < used; ++k) {
          osc(k, nullptr);
          for (int i = 0; i < n; ++i) out[i] += gain * o[k][i];
        }
        break;
    }
  }
}

bool Synth::RenderNote(Note& note, float* mix, int frames) {
  const Voice& v = *note.voice;
  std::array<OpState, 4>& ops = note.ops;
  if (v.square) {
    OpState& op = ops[0];
    double phase = note.square_phase;
    const double dt = note.square_step;
    const float gain = static_cast<float>(v.gain);
    for (int at = 0; at < frames; at += kControlFrames) {
      const int n = std::min(kControlFrames, frames - at);
      float a, da;
      Advance(op, n, &a, &da);
      for (int i = at; i < at + n; ++i) {
        float s = phase < 0.5 ? 1.0f : -1.0f;
        s += PolyBlep(phase, dt);
        double shifted = phase + 0.5;
        if (shifted >= 1.0) shifted -= 1.0;
        s -= PolyBlep(shifted, dt);
        mix[i] += gain * a * s;
        a += da;
        phase += dt;
        if (phase >= 1.0) phase -= 1.0;
      }
    }
    note.square_phase = phase;
    return op.stage != kDone;
  }
  RenderOps(note, mix, frames);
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
}

}  // namespace mml2yex::play
