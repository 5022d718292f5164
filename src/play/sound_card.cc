/*
 * Plays stereo float audio through PortAudio by way of a ring buffer between the caller and a
 * feeder thread. Write turns frames into 16-bit samples in the ring, and Feed moves them in chunks
 * to a blocking-style stream, asking first how much the device takes. The ring's counters and the
 * pause, closing and failure state are shared under one mutex, with a condition variable telling
 * of changes; calls into PortAudio that write audio run outside the lock. The feeder cannot throw
 * to the caller, so it keeps its first failure for Room, Drained or Finish to throw. Start comes
 * before Finish, which joins the feeder.
 */
#include "play/sound_card.h"

#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "play/wav_file.h"

namespace mml2yex::play {
namespace {

// While it lives, what the audio libraries print on standard error as they
// look for devices (each configuration ALSA cannot open, each sound server
// that does not run) goes nowhere: the run says what matters itself.
class QuietErrors {
 public:
  QuietErrors() : saved_(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Redirects only when the old descriptor was saved, since otherwise nothing could bring
    // standard error back. The change holds for the whole process, so the object should live
    // briefly.
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietErrors() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  int saved_;
};

// PortAudio from Initialize to Terminate.
class PortAudio {
 public:
  PortAudio() {
    QuietErrors quiet;
    const PaError e = Pa_Initialize();
    if (e != paNoError) {
      // Throwing from the constructor means the destructor does not run, so Pa_Terminate is called
      // only after a successful Pa_Initialize.
      throw SoundCardError(std::string("the audio library did not start: ") + Pa_GetErrorText(e));
    }
  }
  ~PortAudio() { Pa_Terminate(); }
  PortAudio(const PortAudio&) = delete;
  PortAudio& operator=(const PortAudio&) = delete;
};

std::string Lower(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes of
  // non-ASCII device names can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool Plays(const PaDeviceInfo* info) { return info && info->maxOutputChannels >= 2; }

std::vector<SoundDevice> Devices() {
  std::vector<SoundDevice> devices;
  const PaDeviceIndex fallback = Pa_GetDefaultOutputDevice();
  // A negative count, which is how PortAudio reports an error, makes the loop run zero times and
  // the list empty.
  for (PaDeviceIndex i = 0, n = Pa_GetDeviceCount(); i < n; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!Plays(info)) continue;
    const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
    devices.push_back({info->name, host ? host->name : "", i == fallback});
  }
  return devices;
}

// The device `name` names, as SoundCard's constructor reads it.
PaDeviceIndex FindDevice(const std::string& name) {
  if (name.empty()) {
    const PaDeviceIndex fallback = Pa_GetDefaultOutputDevice();
    if (fallback == paNoDevice || !Plays(Pa_GetDeviceInfo(fallback))) {
      throw SoundCardError(
          "no sound device to play on (no sound card, or none the system lets "
          "us use)");
    }
    return fallback;
  }
  std::vector<PaDeviceIndex> holding;
  for (PaDeviceIndex i = 0, n = Pa_GetDeviceCount(); i < n; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!Plays(info)) continue;
    // An exact name wins at once, even after partial matches. With devices "USB Audio 2" and "USB
    // Audio", asking for "USB Audio" gives the second, although both contain the text.
    if (info->name == name) return i;
    if (Lower(info->name).find(Lower(name)) != std::string::npos) holding.push_back(i);
  }
  if (holding.size() == 1) return holding[0];
  throw SoundCardError(holding.empty() ? "no sound device is named '" + name +
                                             "' (yexplay --list-devices lists them)"
                                       : "more than one sound device has '" + name +
                                             "' in its name: give more of it (yexplay "
                                             "--list-devices lists them)");
}

}  // namespace

struct SoundCard::Stream {
  // Declared first so that the library is started before a stream can be opened, and terminated
  // last.
  PortAudio library;
  PaStream* stream = nullptr;
  bool running = false;  // started, and not stopped since
};

std::vector<SoundDevice> ListSoundDevices() {
  PortAudio library;
  return Devices();
}

SoundCard::SoundCard(const std::string& device, int rate, double ring_seconds)
    : stream_(std::make_unique<Stream>()) {
  const PaDeviceIndex index = FindDevice(device);
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  name_ = info->name;
  // Two samples per frame: 0.5 seconds at 48000 Hz gives 24000 frames, or 48000 samples. The
  // minimum of one frame keeps the modulo by the ring's size valid.
  ring_.resize(2 * static_cast<std::size_t>(std::max(1.0, ring_seconds * rate)));
  PaStreamParameters out = {};
  out.device = index;
  out.channelCount = 2;
  out.sampleFormat = paInt16;
  out.suggestedLatency = info->defaultLowOutputLatency;
  PaError e;
  {
    QuietErrors quiet;
    // Without a callback the stream is driven by Pa_WriteStream, which Feed relies on.
    e = Pa_OpenStream(&stream_->stream, nullptr, &out, rate, paFramesPerBufferUnspecified, paNoFlag,
                      nullptr, nullptr);
  }
  if (e != paNoError) {
    stream_->stream = nullptr;
    throw SoundCardError("cannot play on " + name_ + " at " + std::to_string(rate) +
                         " Hz: " + Pa_GetErrorText(e));
  }
  if (const PaStreamInfo* stream_info = Pa_GetStreamInfo(stream_->stream)) {
    latency_ = stream_info->outputLatency;
  }
}

SoundCard::~SoundCard() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  // The feeder must be gone before the stream is aborted and closed, as it uses the stream without
  // holding the lock.
  if (feeder_.joinable()) feeder_.join();
  if (stream_->running) Pa_AbortStream(stream_->stream);
  if (stream_->stream) Pa_CloseStream(stream_->stream);
}

void SoundCard::Start() {
  const PaError e = Pa_StartStream(stream_->stream);
  if (e != paNoError) throw SoundCardError("cannot start " + name_ + ": " + Pa_GetErrorText(e));
  // Set before the thread exists, so that Feed sees it without a lock here.
  stream_->running = true;
  feeder_ = std::thread([this] { Feed(); });
}

// Called with the mutex held. The first reason stays, as later ones tend to follow from it.
void SoundCard::Fail(std::string reason) {
  if (failure_.empty()) failure_ = std::move(reason);
  changed_.notify_all();
}

void SoundCard::Feed() {
  constexpr long kChunk = 512;
  std::vector<std::int16_t> chunk(2 * kChunk);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // While paused, only a stream still running is a reason to wake, to stop it; otherwise frames
    // to play are.
    changed_.wait(lock, [this] { return closing_ || (paused_ ? stream_->running : filled_ > 0); });
    if (closing_) return;
    if (paused_) {
      // Stopped while paused, so that the device does not run dry meanwhile.
      Pa_AbortStream(stream_->stream);
      stream_->running = false;
      changed_.wait(lock, [this] { return closing_ || !paused_; });
      if (closing_) return;
      if (Pa_StartStream(stream_->stream) != paNoError) {
        Fail("cannot start " + name_ + " again");
        return;
      }
      stream_->running = true;
      continue;
    }
    // Only what the device takes now: a write never waits in the library,
    // so that stopping never has to break into one.
    lock.unlock();
    const long room = Pa_GetStreamWriteAvailable(stream_->stream);
    // Sleeps a millisecond with the lock released, so that a full device causes no busy loop and
    // other calls get in.
    if (room == 0) ::usleep(1000);
    lock.lock();
    if (room < 0) {
      Fail("cannot play on " + name_ + ": " + Pa_GetErrorText(static_cast<PaError>(room)));
      return;
    }
    const std::size_t size = ring_.size() / 2;
    // The last bound stops at the ring's end, so the copy never wraps. With size 1000, read_ 900,
    // filled_ 300 and room 400, this round takes 100 and read_ becomes 0; the next can take the
    // other 200. Zero comes from a full device or a Drop while unlocked.
    const std::size_t n =
        std::min({static_cast<std::size_t>(std::min(kChunk, room)), filled_, size - read_});
    if (n == 0) continue;
    std::copy(ring_.begin() + 2 * read_, ring_.begin() + 2 * (read_ + n), chunk.begin());
    read_ = (read_ + n) % size;
    filled_ -= n;
    // These frames have left filled_ but are not yet with the device; without this flag Drained
    // and Finish would report the end too early.
    writing_ = true;
    const std::uint64_t drops = drops_;
    lock.unlock();
    changed_.notify_all();
    const PaError e = Pa_WriteStream(stream_->stream, chunk.data(), n);
    lock.lock();
    writing_ = false;
    // A Drop during the write has set taken_ back to zero, so a chunk from before it must not be
    // counted.
    if (drops == drops_) taken_ += static_cast<std::int64_t>(n);
    // An underflow means the device ran dry before this write, a gap that is counted rather than a
    // failure.
    if (e == paOutputUnderflowed) {
      ++underruns_;
    } else if (e != paNoError) {
      Fail("cannot play on " + name_ + ": " + Pa_GetErrorText(e));
      filled_ = 0;
    }
    changed_.notify_all();
  }
}

int SoundCard::Room() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_.empty()) throw SoundCardError(failure_);
  return static_cast<int>(ring_.size() / 2 - filled_);
}

// Never waits: frames beyond the free space are discarded, so a caller that must lose none asks
// Room first.
void SoundCard::Write(const float* frames, int count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t size = ring_.size() / 2;
    std::size_t at = (read_ + filled_) % size;
    for (int i = 0; i < count && filled_ < size; ++i, ++filled_) {
      ring_[2 * at] = Pcm16(frames[2 * i]);
      ring_[2 * at + 1] = Pcm16(frames[2 * i + 1]);
      at = at + 1 == size ? 0 : at + 1;
    }
  }
  changed_.notify_all();
}

bool SoundCard::Drained() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_.empty()) throw SoundCardError(failure_);
  return filled_ == 0 && !writing_;
}

void SoundCard::Drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Leaving read_ alone is enough, since Write places new frames relative to it. What the device
  // already holds is not recalled.
  filled_ = 0;
  taken_ = 0;
  ++drops_;
}

void SoundCard::Pause(bool paused) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = paused;
  }
  changed_.notify_all();
}

void SoundCard::Finish() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // While paused with frames left, this waits until Pause(false) lets the feeder empty the ring.
    changed_.wait(lock,
                  [this] { return !failure_.empty() || (filled_ == 0 && !writing_) || closing_; });
    if (!failure_.empty()) throw SoundCardError(failure_);
    closing_ = true;
  }
  changed_.notify_all();
  feeder_.join();
  // What the device holds is played before it stops.
  if (stream_->running) {
    // Cleared first so that the destructor does not abort the stream again if stopping throws.
    // Pa_StopStream plays out pending audio, whereas Pa_AbortStream discards it.
    stream_->running = false;
    const PaError e = Pa_StopStream(stream_->stream);
    if (e != paNoError)
      throw SoundCardError("cannot finish on " + name_ + ": " + Pa_GetErrorText(e));
  }
}

}  // namespace mml2yex::play
