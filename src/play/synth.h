// The preview synth: one channel per part, each playing the voice its '@'
// chose, at the part's volume and pan. Every part has the same fixed gain,
// as a chip's channel does, whatever the other parts do; the mix of them
// may rise past full scale, and the limiter after the synth holds it.
// Notes start on a short ramp, end on their release, and a new note on a
// part crossfades from what still rings of the last one. The mix holds
// nothing below a few hertz. Everything is
// plain arithmetic on doubles and floats: the same events give the same
// samples on every run.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "output/yex_format.h"
#include "play/voices.h"

namespace mml2yex::play {

// The state of one of a note's four operators as it sounds.
struct OpState {
  std::uint32_t phase = 0;
  std::uint32_t step = 0;
  float level = 0;  // envelope
  int stage = 0;    // attack, decay, release, done
  // Per frame: the attack's rise, and the logarithms of the decay's and
  // the release's falls.
  float attack_step = 0, decay_log = 0, sustain = 0, release_log = 0;
  float decay_block = 0, release_block = 0;  // the falls over a whole control block
  float out_level = 0;                       // the operator's level in the voice
};

class Synth {
 public:
  explicit Synth(int rate);

  void NoteOn(int part, int key);
  void NoteOff(int part);
  void SetVolume(int part, int attenuation);  // in 0.75 dB steps
  void SetPan(int part, int bits);            // 0x80 left, 0x40 right
  void SetTimbre(int part, int timbre);

  // Writes the next `frames` frames (at most kMaxFrames) into `left` and `right`.
  void Render(float* left, float* right, int frames);

  static constexpr int kMaxFrames = 256;
  static constexpr int kNotesPerPart = 6;
  // A part's level at no attenuation. At it, the example song, three parts
  // of the electric piano at v13, is near -16 LUFS.
  static constexpr float kPartGain = 0.57f;

 private:
  struct DrumState {
    std::uint32_t tone_phase = 0;
    float tone_to = 0, sweep = 0, sweep_fall = 0;  // the tone's pitch: tone_to + sweep, in Hz
    float tone = 0, tone_fall = 0;                 // its level, and the fall per frame
    float noise = 0, noise_fall = 0;
    float highpass = 0, last_in = 0, last_out = 0;  // the noise's filter
    std::uint32_t random = 0;
    float attack = 0, attack_step = 0;
    float silent = 0;  // below this the drum is done
    bool ending = false;
  };
  struct Note {
    bool active = false;
    const Voice* voice = nullptr;
    std::array<OpState, 4> ops;
    float fb1 = 0, fb2 = 0;  // the feedback operator's last two outputs
    double square_phase = 0, square_step = 0;
    DrumState drum;
    int fade_at = -1;  // frames into the crossfade that ends it; -1 while it is not fading
    std::uint64_t started = 0;
    // When it ended (in calls of Render), and how its operators were then.
    std::uint64_t ended = ~std::uint64_t{0};
    std::array<int, 4> stage_before_end{};
  };
  struct Channel {
    int timbre = 0;
    float gain = 0, left = 0, right = 0;  // as heard now, gliding to the targets
    float target_left = 0, target_right = 0;
    float volume = 1;
    int pan = 0xC0;
    int sounding = -1;  // the note that NoteOff ends
    std::array<Note, kNotesPerPart> notes;
  };

  void UpdateTargets(Channel& c);
  void StartOperator(OpState& op, const Operator& design, double frequency);
  void StartDrum(DrumState& drum, int key);
  // `gain` times the crossfade's level over the next `frames` frames of
  // `note`, into `level`; moves the fade on.
  void Fade(Note& note, int frames, float gain, float* level);
  // Adds the note's samples, at the voice's gain, to `mix`; false once it is silent.
  bool RenderNote(Note& note, float* mix, int frames);
  void RenderOps(Note& note, float* mix, int frames);
  bool RenderSquare(Note& note, float* mix, int frames);
  bool RenderDrum(Note& note, float* mix, int frames);

  int rate_;
  float glide_;
  // The mix's filter against any offset from 0 (a voice fed back on
  // itself leans to one side): its coefficient, and each side's last input
  // and output.
  float dc_pole_;
  std::array<float, 2> dc_in_{}, dc_out_{};
  int crossfade_frames_;
  std::uint64_t notes_started_ = 0;
  std::uint64_t renders_ = 0;  // calls of Render so far
  std::array<Channel, kPartCount> channels_;
  std::vector<float> mix_;
};

}  // namespace mml2yex::play
