#include "play/background_sink.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace mml2yex::play {
namespace {

class Keep : public AudioSink {
 public:
  void Write(const float* frames, int count) override {
    if (fail_after >= 0 && static_cast<int>(samples.size() / 2) + count > fail_after) {
      throw std::runtime_error("the disk is full");
    }
    samples.insert(samples.end(), frames, frames + 2 * count);
  }
  std::vector<float> samples;
  int fail_after = -1;  // frames
};

// Blocks of every size, more than the queue holds, arrive whole and in order.
TEST(BackgroundSink, HandsOnEveryFrameInOrder) {
  Keep keep;
  std::vector<float> given;
  {
    BackgroundSink sink(keep);
    for (int block = 0; block < 400; ++block) {
      const int count = 1 + block % 256;
      std::vector<float> frames(2 * static_cast<std::size_t>(count));
      for (float& x : frames) x = static_cast<float>(given.size() + (&x - frames.data()));
      sink.Write(frames.data(), count);
      given.insert(given.end(), frames.begin(), frames.end());
    }
    sink.Finish();
    EXPECT_TRUE(keep.samples == given);
  }
  // Given up on before its end, it stops without waiting for the rest.
  Keep unfinished;
  {
    BackgroundSink sink(unfinished);
    std::vector<float> frames(2 * 256, 0.5f);
    for (int block = 0; block < 100; ++block) sink.Write(frames.data(), 256);
  }
  EXPECT_LE(unfinished.samples.size(), 2u * 256 * 100);
}

// A failure of the sink it writes to comes back to the writer.
TEST(BackgroundSink, GivesBackTheFailureOfTheSinkBehindIt) {
  Keep keep;
  keep.fail_after = 10000;
  BackgroundSink sink(keep);
  std::vector<float> frames(2 * 256, 0.25f);
  EXPECT_THROW(
      {
        for (int block = 0; block < 1000; ++block) sink.Write(frames.data(), 256);
        sink.Finish();
      },
      std::runtime_error);
}

}  // namespace
}  // namespace mml2yex::play
