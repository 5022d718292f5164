// How loud a render is: its integrated loudness by EBU R 128, measured by
// libebur128, and its true peak. yexplay reports both for every audio file,
// and --normalize brings a song to the loudness asked for with them.
#pragma once

#include <memory>
#include <string>

#include "play/sinks.h"
#include "play/true_peak.h"

namespace mml2yex::play {

struct Loudness {
  double lufs = 0;  // -inf when no stretch of the song was loud enough to count
  double peak = 0;  // the true peak, in full-scale units
};

// "-16.0 LUFS, peak -1.4 dBTP"; "silent" for nothing at all; a song too
// short or too quiet for a loudness gives only its peak.
std::string LoudnessText(const Loudness& loudness);

// Measures the frames written to it, and passes them on to `next` when given.
class LoudnessMeter : public AudioSink {
 public:
  explicit LoudnessMeter(int rate, AudioSink* next = nullptr);
  ~LoudnessMeter() override;
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  void Write(const float* frames, int count) override;
  // What the frames so far measure, as a whole song.
  Loudness Result();

 private:
  struct State;  // libebur128's, which its header alone can name
  std::unique_ptr<State> state_;
  TruePeakMeter peak_;
  AudioSink* next_;
};

}  // namespace mml2yex::play
