/*
 * Gathers frames on the caller's thread and passes them in batches to a worker, which writes them
 * to the next sink. `mutex_` guards the queue, the flags and the failure, while `gathered_`
 * belongs to the caller's side alone. Finish has to come before destruction, or frames left over
 * are dropped.
 */
#include "play/background_sink.h"

namespace mml2yex::play {

BackgroundSink::BackgroundSink(AudioSink& next) : next_(next), worker_([this] { Work(); }) {
  gathered_.reserve(2 * kBatchFrames);
}

BackgroundSink::~BackgroundSink() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  worker_.join();
}

void BackgroundSink::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::vector<float> batch = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    // Unlocked during the write, so that the caller can go on queueing meanwhile.
    lock.unlock();
    changed_.notify_all();
    std::exception_ptr failure;
    try {
      next_.Write(batch.data(), static_cast<int>(batch.size() / 2));
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    writing_ = false;
    if (failure) {
      failure_ = failure;
      // `failure_` is never reset, so each later Send throws it again before anything more is
      // queued.
      queue_.clear();
    }
    changed_.notify_all();
  }
}

void BackgroundSink::RethrowFailure() {
  if (failure_) std::rethrow_exception(failure_);
}

void BackgroundSink::Send() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return failure_ || queue_.size() < kMostQueued; });
  RethrowFailure();
  queue_.push_back(std::move(gathered_));
  gathered_ = std::vector<float>();
  gathered_.reserve(2 * kBatchFrames);
  lock.unlock();
  changed_.notify_all();
}

void BackgroundSink::Write(const float* frames, int count) {
  gathered_.insert(gathered_.end(), frames, frames + 2 * count);
  if (gathered_.size() >= 2 * static_cast<std::size_t>(kBatchFrames)) Send();
}

void BackgroundSink::Finish() {
  if (!gathered_.empty()) Send();
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough: the last batch leaves it before it is written, and `writing_`
  // covers that time.
  changed_.wait(lock, [this] { return failure_ || (queue_.empty() && !writing_); });
  RethrowFailure();
}

}  // namespace mml2yex::play
