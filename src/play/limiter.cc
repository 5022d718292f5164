#include "play/limiter.h"

#include <algorithm>
#include <cmath>

#include "play/true_peak.h"

namespace mml2yex::play {
namespace {

// The gain comes down over this long before a peak: quick enough that a
// drum's stroke keeps its edge, slow enough not to be heard as a click.
constexpr double kLookaheadSeconds = 0.0015;
// ... and goes back up with this time constant after it.
constexpr double kReleaseSeconds = 0.06;

}  // namespace

Limiter::Limiter(int rate)
    : lookahead_(std::max(2, static_cast<int>(std::ceil(kLookaheadSeconds * rate / kBlock)))),
      // A frame's gain runs from its block's edge to the next; that edge's
      // gain is known once the look-ahead's blocks after it are looked at.
      delay_(kBlock * lookahead_ + 2 * kBlock - 1),
      latency_(delay_ + Interpolator::kAfter),
      release_(static_cast<float>(std::exp(-kBlock / (kReleaseSeconds * rate)))),
      min_at_(lookahead_ + 2),
      min_gain_(lookahead_ + 2),
      smooth_(lookahead_ + 1),
      smooth_scale_(1.0 / static_cast<double>(lookahead_ + 1)),
      edges_(lookahead_ + 8),
      edge_count_(lookahead_ + 8) {
  Reset();
}

void Limiter::Reset() {
  // Silence before the first frame: the detector's neighbours, and the
  // latency's worth that come out first.
  const int before = latency_ + Interpolator::kBefore;
  left_.assign(before, 0.0f);
  right_.assign(before, 0.0f);
  first_ = 0;
  position_ = before - Interpolator::kAfter;
  last_peak_ = 0;
  block_wanted_ = last_block_wanted_ = 1;
  min_first_ = min_count_ = 0;
  std::fill(smooth_.begin(), smooth_.end(), 1.0f);
  smooth_at_ = 0;
  smooth_sum_ = static_cast<double>(smooth_.size());
  below_one_ = 0;
  released_ = 1;
  std::fill(edges_.begin(), edges_.end(), 1.0f);
  ones_ = edge_count_;
  limited_ = 0;
}

float Limiter::EdgeGain(float wanted) {
  // The least gain wanted over the look-ahead, so that the gain is down
  // at every edge that a peak's fall reaches.
  const int capacity = static_cast<int>(min_at_.size());
  auto wrap = [capacity](int i) { return i >= capacity ? i - capacity : i; };
  const std::int64_t block = position_ >> kBlockBits;
  while (min_count_ > 0 && min_gain_[wrap(min_first_ + min_count_ - 1)] >= wanted) --min_count_;
  const int back = wrap(min_first_ + min_count_);
  min_at_[back] = block;
  min_gain_[back] = wanted;
  ++min_count_;
  const int window = static_cast<int>(smooth_.size());
  while (min_at_[min_first_] <= block - window) {
    min_first_ = wrap(min_first_ + 1);
    --min_count_;
  }
  const float least = min_gain_[min_first_];
  // Back up slowly; never above what the look-ahead allows.
  float released = 1.0f - (1.0f - released_) * release_;
  if (least == 1.0f && released > 1.0f - 1e-6f) released = 1.0f;
  released_ = std::min(least, released);
  // The mean over the look-ahead: a fall in a straight line to each peak.
  const float old = smooth_[smooth_at_];
  smooth_[smooth_at_] = released_;
  smooth_at_ = smooth_at_ + 1 == window ? 0 : smooth_at_ + 1;
  below_one_ += (released_ < 1.0f ? 1 : 0) - (old < 1.0f ? 1 : 0);
  if (below_one_ == 0) {
    smooth_sum_ = static_cast<double>(window);
    return 1.0f;
  }
  smooth_sum_ += static_cast<double>(released_) - old;
  return static_cast<float>(smooth_sum_ * smooth_scale_);
}

void Limiter::Process(float* left, float* right, int count) {
  left_.insert(left_.end(), left, left + count);
  right_.insert(right_.end(), right, right + count);
  const float bound = Interpolator::Bound();
  std::int64_t gain_block = -1;  // whose edges `from` and `step` are of
  float from = 1, step = 0;
  for (int done = 0; done < count;) {
    const int n = std::min(Interpolator::kMaxCount, count - done);
    const int at = static_cast<int>(position_ - first_);  // the first frame looked at here
    // Where no sample near comes within the bound of the ceiling, no
    // point between them reaches it.
    float largest = 0;
    for (int i = at - Interpolator::kBefore; i < at + n + Interpolator::kAfter; ++i) {
      largest = std::max(largest, std::max(std::fabs(left_[i]), std::fabs(right_[i])));
    }
    const bool quiet = largest * bound < kCeiling;
    if (quiet && ones_ >= edge_count_ && block_wanted_ == 1.0f && last_block_wanted_ == 1.0f &&
        below_one_ == 0 && released_ == 1.0f) {
      // Nothing wanted under 1 lately, and nothing now: every gain is 1,
      // and the frames pass as they are.
      std::copy(left_.begin() + at - delay_, left_.begin() + at - delay_ + n, left + done);
      std::copy(right_.begin() + at - delay_, right_.begin() + at - delay_ + n, right + done);
      for (std::int64_t p = position_; p < position_ + n; ++p) {
        if ((p & (kBlock - 1)) == kBlock - 1) {
          Edge((p >> kBlockBits) - lookahead_) = 1.0f;
          ++ones_;
        }
      }
      min_count_ = 0;
      last_peak_ = 0;
      gain_block = -1;
      position_ += n;
      done += n;
      continue;
    }
    float peaks[Interpolator::kMaxCount] = {};
    if (!quiet) {
      Interpolator::Peaks(left_.data() + at, n, peaks);
      // A mix heard the same on both sides is looked at once.
      const auto reach = [&](const std::vector<float>& side) {
        return side.begin() + at - Interpolator::kBefore;
      };
      if (!std::equal(reach(left_), reach(left_) + n + Interpolator::kTaps - 1, reach(right_))) {
        Interpolator::Peaks(right_.data() + at, n, peaks);
      }
    }
    for (int i = 0; i < n; ++i) {
      // The points on both sides of the frame.
      const float peak = std::max(peaks[i], last_peak_);
      last_peak_ = peaks[i];
      if (peak > kCeiling) block_wanted_ = std::min(block_wanted_, kCeiling / peak);
      if ((position_ & (kBlock - 1)) == kBlock - 1) {
        // A block done: the edge between it and the one before must be
        // low enough for both.
        const float gain = EdgeGain(std::min(block_wanted_, last_block_wanted_));
        last_block_wanted_ = block_wanted_;
        block_wanted_ = 1;
        Edge((position_ >> kBlockBits) - lookahead_) = gain;
        ones_ = gain == 1.0f ? ones_ + 1 : 0;
      }
      // The frame given out, the delay before, between the edges of its block.
      const std::int64_t out = position_ - delay_;
      if ((out >> kBlockBits) != gain_block) {
        gain_block = out >> kBlockBits;
        from = Edge(gain_block);
        step = (Edge(gain_block + 1) - from) / kBlock;
      }
      const float gain = from + step * static_cast<float>(out & (kBlock - 1));
      left[done + i] = left_[static_cast<std::size_t>(out - first_)] * gain;
      right[done + i] = right_[static_cast<std::size_t>(out - first_)] * gain;
      if (gain < 1.0f) ++limited_;
      ++position_;
    }
    done += n;
  }
  // What the next frames need: from the next one given out on.
  const std::int64_t keep_from = position_ - delay_;
  const int drop = static_cast<int>(keep_from - first_);
  left_.erase(left_.begin(), left_.begin() + drop);
  right_.erase(right_.begin(), right_.begin() + drop);
  first_ = keep_from;
}

}  // namespace mml2yex::play
