// A sink that hands the frames on to another on a thread of its own, so
// that what that one does with them (measuring them, encoding them,
// writing them out) goes on beside the render instead of after each block.
// The frames arrive in the order given; a failure of the other sink comes
// back from the next Write or from Finish.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "play/sinks.h"

namespace mml2yex::play {

class BackgroundSink : public AudioSink {
 public:
  explicit BackgroundSink(AudioSink& next);
  // Stops the thread; frames still waiting are dropped.
  ~BackgroundSink() override;
  BackgroundSink(const BackgroundSink&) = delete;
  BackgroundSink& operator=(const BackgroundSink&) = delete;

  void Write(const float* frames, int count) override;
  // Waits until every frame given is with the other sink.
  void Finish();

 private:
  void Work();
  void Send();  // the frames gathered, onto the queue
  void RethrowFailure();

  // Frames go over in batches of this many, and no more than kMostQueued
  // batches wait: a song of any length holds a few hundred kilobytes.
  static constexpr int kBatchFrames = 4096;
  static constexpr std::size_t kMostQueued = 8;

  AudioSink& next_;
  std::vector<float> gathered_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<float>> queue_;
  bool writing_ = false;  // the thread has a batch out of the queue
  bool closing_ = false;
  std::exception_ptr failure_;
  std::thread worker_;
};

}  // namespace mml2yex::play
