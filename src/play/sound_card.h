// The sound card, through PortAudio: the player renders ahead of the device
// into a ring of 16-bit frames, and a thread of its own hands them on to the
// device as it takes them, so that a busy machine has the ring's length to
// catch up in before anything is heard missing. A device that takes frames
// faster than it plays them (a file) gets every frame, without a gap.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mml2yex::play {

// Why there is no sound card to play on, or it failed: the reason in words.
class SoundCardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The devices that can play stereo, by name, as PortAudio's host APIs give them.
struct SoundDevice {
  std::string name;
  std::string host;  // "ALSA", "JACK"...
  bool is_default = false;
};
std::vector<SoundDevice> ListSoundDevices();

class SoundCard {
 public:
  // Opens `device` (a name ListSoundDevices gives, or a part of one that only
  // one name holds; the default device when empty) for stereo at `rate`, with
  // a ring of `ring_seconds`. Nothing is heard until Start.
  SoundCard(const std::string& device, int rate, double ring_seconds);
  // Stops at once.
  ~SoundCard();
  SoundCard(const SoundCard&) = delete;
  SoundCard& operator=(const SoundCard&) = delete;

  // Starts the device and the thread that feeds it from the ring.
  void Start();
  // Frames there is room for in the ring.
  int Room();
  // Puts `count` frames (left and right interleaved, -1 to 1) into the ring,
  // rounded as the WAV file rounds them; at most Room().
  void Write(const float* frames, int count);
  // Drops every frame still in the ring (for a jump, or a part muted, heard
  // at once) and counts the frames taken from 0 again.
  void Drop();
  // Holds the sound, or lets it go on from where it was held.
  void Pause(bool paused);
  // Every frame written is with the device.
  bool Drained();
  // Once every frame written has been played, stops the device. A failure of
  // the device throws, here as from Write.
  void Finish();

  // Frames given to the device since the start or the last Drop.
  std::int64_t taken() const { return taken_.load(); }
  // Times the device ran dry while it played: a busy machine, heard as a gap.
  std::int64_t underruns() const { return underruns_.load(); }
  // Seconds from a frame taken to its sound, as the device reports it.
  double latency() const { return latency_; }
  const std::string& name() const { return name_; }

 private:
  struct Stream;
  void Feed();                    // the thread's
  void Fail(std::string reason);  // holding the lock

  std::unique_ptr<Stream> stream_;
  std::string name_;
  double latency_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int16_t> ring_;
  std::size_t read_ = 0;    // in frames
  std::size_t filled_ = 0;  // frames waiting
  bool writing_ = false;    // the thread has frames out of the ring
  std::uint64_t drops_ = 0;
  bool paused_ = false;
  bool closing_ = false;
  std::string failure_;
  std::atomic<std::int64_t> taken_{0};
  std::atomic<std::int64_t> underruns_{0};
  std::thread feeder_;
};

}  // namespace mml2yex::play
