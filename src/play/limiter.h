// The mix's true-peak limiter: whatever the parts add up to, what comes out
// stays under a ceiling, between the samples too, so that nothing clips.
// It looks ahead: the audio comes out a fixed number of frames after it
// went in, the gain already down when a peak arrives, and back up slowly
// after it. A mix that stays under the ceiling comes out exactly as it went in.
#pragma once

#include <cstdint>
#include <vector>

namespace mml2yex::play {

class Limiter {
 public:
  // The ceiling, in full-scale units: a little under -1 dBTP, so that a
  // meter of another make finds the mix below -1 dBTP too.
  static constexpr float kCeiling = 0.8660f;  // -1.25 dB

  explicit Limiter(int rate);

  // How many frames after it went in a frame comes out.
  int latency() const { return latency_; }

  // Takes `count` frames in and gives the `count` frames that come out, in
  // place; the first latency() frames out are silence.
  void Process(float* left, float* right, int count);

  // Starts again from silence, as when made.
  void Reset();

  // Frames given out so far at a gain under 1.
  std::int64_t limited() const { return limited_; }

 private:
  // The gain is worked out for blocks of frames, at their edges, and goes
  // in a straight line from one edge to the next.
  static constexpr int kBlockBits = 3;
  static constexpr int kBlock = 1 << kBlockBits;

  // The gain at the edge `blocks` blocks before the block that has just
  // been looked at, which with the one before it wants `wanted`.
  float EdgeGain(float wanted);
  float& Edge(std::int64_t edge) { return edges_[static_cast<std::size_t>(edge % edge_count_)]; }

  int lookahead_;  // blocks over which the gain comes down before a peak
  int delay_;      // frames from the one looked at to the one given out
  int latency_;
  float release_;  // how much of what the gain lacks is left after a block

  // The frames not given out yet, with those before them that the
  // detector reads: left and right apart. left_[0] is frame first_.
  std::vector<float> left_, right_;
  std::int64_t first_ = 0;
  std::int64_t position_ = 0;  // of the next frame the detector looks at
  float last_peak_ = 0;        // of the frame before it
  float block_wanted_ = 1;     // the least gain the block so far wants
  float last_block_wanted_ = 1;

  // The gains wanted over the look-ahead, for their least: a queue of
  // blocks whose gain is below that of every block after them.
  std::vector<std::int64_t> min_at_;
  std::vector<float> min_gain_;
  int min_first_ = 0, min_count_ = 0;
  // The gains after the release, over the look-ahead, for their mean.
  std::vector<float> smooth_;
  int smooth_at_ = 0;    // where the next goes
  double smooth_scale_;  // 1 over their count
  double smooth_sum_ = 0;
  int below_one_ = 0;  // of them, those under 1
  float released_ = 1;
  // The gains at the edges of the blocks still to be given out.
  std::vector<float> edges_;
  std::int64_t edge_count_ = 0;
  std::int64_t ones_ = 0;  // edges in a row, up to the last, at a gain of 1

  std::int64_t limited_ = 0;
};

}  // namespace mml2yex::play
