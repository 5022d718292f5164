// The preview synth: one channel per part, each playing the voice its '@'
// chose, at the part's volume and pan. Notes start and end on short ramps,
// so that nothing clicks, and a part's new note may overlap the release of
// its last one. Everything is plain arithmetic on doubles and floats: the
// same events give the same samples on every run.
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
  // `playing_parts` is how many parts of the song sound at all: the mix is
  // scaled so that all of them at full volume stay below full scale, and a
  // part sounds as loud whether it is heard alone or with the others.
  Synth(int rate, int playing_parts);

  void NoteOn(int part, int key);
  void NoteOff(int part);
  void SetVolume(int part, int attenuation);  // in 0.75 dB steps
  void SetPan(int part, int bits);            // 0x80 left, 0x40 right
  void SetTimbre(int part, int timbre);

  // Writes the next `frames` frames (at most kMaxFrames) into `left` and `right`.
  void Render(float* left, float* right, int frames);

  static constexpr int kMaxFrames = 256;
  static constexpr int kNotesPerPart = 6;

 private:
  struct Note {
    bool active = false;
    bool released = false;
    const Voice* voice = nullptr;
    std::array<OpState, 4> ops;
    float fb1 = 0, fb2 = 0;  // the feedback operator's last two outputs
    double square_phase = 0, square_step = 0;
    std::uint64_t started = 0;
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
  // Adds the note's samples, scaled by nothing, to `mix`; false once it is silent.
  bool RenderNote(Note& note, float* mix, int frames);
  void RenderOps(Note& note, float* mix, int frames);

  int rate_;
  float part_scale_;
  float glide_;
  std::uint64_t notes_started_ = 0;
  std::array<Channel, kPartCount> channels_;
  std::vector<float> mix_;
};

}  // namespace mml2yex::play
