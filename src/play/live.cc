#include "play/live.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "io/score_watch.h"
#include "output/timer_b.h"
#include "play/render.h"
#include "play/sound_card.h"

namespace mml2yex::play {

SongClock::SongClock(const YexImage& image, const PlayOptions& options)
    : clock_hz_(options.clock_hz), walk_(image, options) {
  points_.push_back({0, 0.0, TickSeconds(image.timer_b, clock_hz_)});
}

void SongClock::WalkTo(std::int64_t tick, double seconds) {
  SongEvent e;
  while (!walked_) {
    const std::int64_t next = walk_.PeekTick();
    if (next == INT64_MAX) {
      walked_ = true;
      break;
    }
    if (next > tick && walk_.SecondsAt(next) > seconds) break;
    if (!walk_.Next(&e)) {
      walked_ = true;
      break;
    }
    if (e.event.kind == EventKind::kTempo) {
      points_.push_back({e.event.tick, e.seconds, TickSeconds(e.event.value, clock_hz_)});
    }
  }
}

double SongClock::SecondsAt(std::int64_t tick) {
  WalkTo(tick, -1);
  auto at = std::upper_bound(points_.begin(), points_.end(), tick,
                             [](std::int64_t t, const Point& p) { return t < p.tick; });
  const Point& p = *std::prev(at);
  return p.seconds + static_cast<double>(tick - p.tick) * p.tick_seconds;
}

std::int64_t SongClock::TickAt(double seconds) {
  WalkTo(-1, seconds);
  auto at = std::upper_bound(points_.begin(), points_.end(), seconds,
                             [](double s, const Point& p) { return s < p.seconds; });
  const Point& p = *std::prev(at);
  return p.tick + static_cast<std::int64_t>(std::floor((seconds - p.seconds) / p.tick_seconds));
}

namespace {

// The ring's length: what a busy machine has to catch up in.
constexpr double kRingSeconds = 0.5;
// Rendered before the device starts: little, so that the sound starts at once.
constexpr double kFirstSeconds = 0.05;
// How often the player looks at the keys and the ring, and redraws.
constexpr int kTickMs = 10;
constexpr int kRedrawMs = 100;

// "1:05.3"
std::string Clock(double seconds) {
  seconds = std::max(0.0, seconds);
  char text[32];
  const int minutes = static_cast<int>(seconds / 60);
  std::snprintf(text, sizeof text, "%d:%04.1f", minutes, seconds - 60.0 * minutes);
  return text;
}

// The terminal as the keys want it while the song plays: each key as it is
// pressed, not echoed; Ctrl-C still a signal. Put back as it was on the way
// out, however the run ends.
class RawKeys {
 public:
  explicit RawKeys(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &before_) != 0) return;
    termios raw = before_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    held_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawKeys() {
    if (held_) ::tcsetattr(fd_, TCSANOW, &before_);
  }
  RawKeys(const RawKeys&) = delete;
  RawKeys& operator=(const RawKeys&) = delete;

 private:
  int fd_;
  termios before_{};
  bool held_ = false;
};

void WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;  // the status is no reason to stop the song
    done += static_cast<std::size_t>(n);
  }
}

// What each part sounds at the place heard, for its meter: walked along
// with it, and from the start again after a jump back.
class PartLevels {
 public:
  PartLevels(const YexImage& image, const PlayOptions& options) : image_(image), options_(options) {
    Restart();
  }
  void MoveTo(double seconds) {
    if (seconds < seconds_) Restart();
    seconds_ = seconds;
    while (have_ && next_.seconds <= seconds) {
      Part& p = parts_[next_.part];
      switch (next_.event.kind) {
        case EventKind::kNoteOn: p.sounding = true; break;
        case EventKind::kNoteOff:
        case EventKind::kStop: p.sounding = false; break;
        case EventKind::kVolume: p.attenuation = next_.event.value; break;
        default: break;
      }
      have_ = walk_->Next(&next_);
    }
  }
  // 0 (silent) to 4 (a note at the loudest 'v').
  int Level(int part) const {
    const Part& p = parts_[part];
    if (!p.sounding) return 0;
    return std::max(1, 4 - (p.attenuation - kStartAttenuation) / 8);
  }

 private:
  struct Part {
    bool sounding = false;
    int attenuation = kStartAttenuation;
  };
  void Restart() {
    walk_ = std::make_unique<SongWalk>(image_, options_);
    parts_ = {};
    seconds_ = 0;
    have_ = walk_->Next(&next_);
  }

  const YexImage& image_;
  const PlayOptions& options_;
  std::unique_ptr<SongWalk> walk_;
  SongEvent next_;
  bool have_ = false;
  double seconds_ = 0;
  std::array<Part, kPartCount> parts_{};
};

std::uint32_t PlayingParts(const SongPlan& plan) {
  std::uint32_t playing = 0;
  for (int part = 0; part < kPartCount; ++part) playing |= plan.parts[part].plays ? 1u << part : 0;
  return playing;
}

class Player {
 public:
  Player(LiveSong song, const PlayOptions& options, const LiveOptions& live, SoundCard& card)
      : options_(options), live_(live), card_(card), parts_(live.parts) {
    Take(std::move(song));
    Jump(live.from_frame);
  }

  // Goes on in `song` at the place heard: the same tick, or the same time
  // where the new song has no such tick.
  void Replace(LiveSong song) {
    const std::int64_t tick = HeardTick();
    const double seconds = static_cast<double>(Heard()) / live_.rate;
    Take(std::move(song));
    Jump(tick < song_->plan.end_tick ? FramesOf(clock_->SecondsAt(tick), live_.rate)
                                     : FramesOf(seconds, live_.rate));
  }

  // Renders into the ring as far as it has room, `most` frames at most.
  void Fill(std::int64_t most = INT64_MAX) {
    std::array<float, 2 * SongRenderer::kMaxBlock> frames;
    for (std::int64_t done = 0;
         done < most && !renderer_->done() && card_.Room() >= SongRenderer::kMaxBlock;) {
      const int n = renderer_->Next(frames.data());
      card_.Write(frames.data(), n);
      done += n;
    }
  }
  bool rendered() const { return renderer_->done(); }

  // The frame heard now: taken by the device, less what it still holds.
  std::int64_t Heard() const {
    if (paused_) return base_;
    const std::int64_t held = static_cast<std::int64_t>(card_.latency() * live_.rate);
    return std::min(base_ + std::max<std::int64_t>(0, card_.taken() - held), total());
  }
  std::int64_t total() const { return renderer_->total(); }

  // Goes on from `frame`, at once: what the ring holds is dropped.
  void Jump(std::int64_t frame) {
    frame = std::clamp<std::int64_t>(frame, 0, std::max<std::int64_t>(0, total_frames() - 1));
    card_.Drop();
    RenderOptions render;
    render.rate = live_.rate;
    render.parts = parts_;
    render.gain_db = live_.gain_db;
    renderer_ = std::make_unique<SongRenderer>(song_->image, song_->plan, options_, render);
    renderer_->SkipTo(frame);
    base_ = frame;
  }

  // A bar on (+1) or back (-1) from the one heard: to its first tick.
  void MoveBar(int by) {
    const std::int64_t tick = HeardTick();
    const std::int64_t bar = std::max<std::int64_t>(0, tick / kTicksPerWholeNote + by);
    Jump(FramesOf(clock_->SecondsAt(bar * kTicksPerWholeNote), live_.rate));
  }

  void Toggle(int part) {
    if (!(playing_ & (1u << part))) return;
    parts_ ^= 1u << part;
    Jump(Heard());
  }

  // Holds the sound where it is heard, or plays on from there: what the
  // device held when it stopped is heard after all.
  void TogglePause() {
    if (!paused_) {
      Jump(Heard());
      paused_ = true;
      card_.Pause(true);
    } else {
      paused_ = false;
      Jump(base_);
      card_.Pause(false);
    }
  }
  bool paused() const { return paused_; }
  double total_seconds() const { return song_->plan.total_seconds; }

  // The status line: the time and the total, the bar and the beat, each
  // part's meter (its letter lower case when muted), the loop.
  std::string Status() {
    const double seconds = static_cast<double>(Heard()) / live_.rate;
    const std::int64_t tick = HeardTick();
    levels_->MoveTo(seconds);
    std::string line = std::string(paused_ ? "paused " : "") + Clock(seconds) + " / " +
                       Clock(song_->plan.total_seconds);
    line += "  bar " + std::to_string(tick / kTicksPerWholeNote + 1) + ":" +
            std::to_string(tick % kTicksPerWholeNote / kTicksPerQuarter + 1) + " ";
    static const char* const kBars[] = {"    ", "|   ", "||  ", "||| ", "||||"};
    for (int part = 0; part < kPartCount; ++part) {
      if (!(playing_ & (1u << part))) continue;
      const bool heard = parts_ & (1u << part);
      line += std::string(" ") +
              static_cast<char>(heard ? PartLetter(part) : PartLetter(part) - 'A' + 'a') +
              kBars[heard ? levels_->Level(part) : 0];
    }
    const std::string loop = Loop(tick);
    if (!loop.empty()) line += "  " + loop;
    return line;
  }

 private:
  void Take(LiveSong song) {
    song_ = std::make_unique<LiveSong>(std::move(song));
    clock_ = std::make_unique<SongClock>(song_->image, options_);
    levels_ = std::make_unique<PartLevels>(song_->image, options_);
    playing_ = PlayingParts(song_->plan);
  }

  // The tick heard: of the frame's middle, so that the first frame of a
  // tick, rounded to it, is taken for that tick.
  std::int64_t HeardTick() {
    return clock_->TickAt((static_cast<double>(Heard()) + 0.5) / live_.rate);
  }
  std::int64_t total_frames() const { return FramesOf(song_->plan.total_seconds, live_.rate); }

  // "loop 1/2" in a looping song's loops, "fade" after them.
  std::string Loop(std::int64_t tick) const {
    if (!song_->plan.loops) return "";
    if (static_cast<double>(Heard()) / live_.rate >= song_->plan.fade_start) return "fade";
    int longest = -1;
    for (int part = 0; part < kPartCount; ++part) {
      const PartShape& p = song_->plan.parts[part];
      if (p.loops && p.loop_ticks > 0 &&
          (longest < 0 || p.loop_ticks > song_->plan.parts[longest].loop_ticks)) {
        longest = part;
      }
    }
    if (longest < 0) return "";
    const PartShape& p = song_->plan.parts[longest];
    if (tick < p.loop_start) return "";
    const std::int64_t loop = (tick - p.loop_start) / p.loop_ticks + 1;
    return "loop " + std::to_string(std::min<std::int64_t>(loop, options_.loops)) + "/" +
           std::to_string(options_.loops);
  }

  const PlayOptions& options_;
  const LiveOptions& live_;
  SoundCard& card_;
  std::unique_ptr<LiveSong> song_;
  std::unique_ptr<SongClock> clock_;
  std::unique_ptr<PartLevels> levels_;
  std::uint32_t playing_ = 0;  // the parts that play a note
  std::uint32_t parts_;
  std::unique_ptr<SongRenderer> renderer_;
  std::int64_t base_ = 0;  // the song's frame that the ring began at
  bool paused_ = false;
};

std::string Underruns(std::int64_t n) {
  return n == 0 ? "no underrun" : n == 1 ? "1 underrun" : std::to_string(n) + " underruns";
}

// What the keys in `keys` do, each taken from its front: false for the key
// that quits. An arrow's sequence (ESC [ C, or ESC O C in the terminal's
// other cursor mode) that is not all there yet is left for the next read.
bool Keys(Player& player, std::string* keys) {
  while (!keys->empty()) {
    const char c = (*keys)[0];
    if (c == '\x1b') {
      if (keys->size() < 3) return true;
      const char arrow = (*keys)[1] == '[' || (*keys)[1] == 'O' ? (*keys)[2] : 0;
      if (arrow == 'C') player.MoveBar(+1);
      if (arrow == 'D') player.MoveBar(-1);
      keys->erase(0, arrow ? 3 : 1);
      continue;
    }
    keys->erase(0, 1);
    if (c == 'q' || c == 'Q') return false;
    if (c == ' ') {
      player.TogglePause();
    } else if (c >= 'A' && c < PartLetter(kPartCount)) {
      player.Toggle(c - 'A');
    } else if (c >= 'a' && c < PartLetter(kPartCount) - 'A' + 'a') {
      player.Toggle(c - 'a');
    }
  }
  return true;
}

}  // namespace

int PlayLive(LiveSong song, const PlayOptions& options, const LiveOptions& live, Reporter& reporter,
             const volatile std::sig_atomic_t* stop) {
  std::unique_ptr<SoundCard> card;
  std::unique_ptr<ScoreWatch> watch;
  try {
    card = std::make_unique<SoundCard>(live.device, live.rate, kRingSeconds);
  } catch (const SoundCardError& e) {
    const std::string wav = live.name.substr(0, live.name.rfind('.')) + ".wav";
    // Without a sound card the song can still be heard from a file.
    reporter.Report(FileDiagnostic(
        "yexplay", std::string("cannot play: ") + e.what() +
                       (live.device.empty() ? "; write a file instead, such as -o " + wav : "")));
    return 1;
  }
  if (live.reload) {
    watch = std::make_unique<ScoreWatch>(live.name);
    if (!watch->ok()) {
      reporter.Report(FileDiagnostic(
          live.name, "cannot watch the score for saves: " + std::string(std::strerror(errno))));
      return 1;
    }
  }
  Player player(std::move(song), options, live, *card);
  const auto interrupted = [stop] { return stop && *stop; };
  bool quit = false;
  std::string ended;
  std::string keys;  // read, and not yet acted on
  try {
    // A little first, so that the sound starts at once; the rest as it plays.
    player.Fill(FramesOf(kFirstSeconds, live.rate));
    card->Start();
    std::unique_ptr<RawKeys> raw;
    if (live.terminal) raw = std::make_unique<RawKeys>(live.in_fd);
    if (!live.terminal) {
      reporter.Output(live.name + ": playing on " + card->name() + " from " +
                      Clock(static_cast<double>(live.from_frame) / live.rate) + " of " +
                      Clock(player.total_seconds()));
    }
    auto redrawn = std::chrono::steady_clock::now() - std::chrono::milliseconds(kRedrawMs);
    while (!interrupted() && !quit) {
      player.Fill();
      if (player.rendered() && card->Drained()) break;
      if (live.terminal) {
        const auto now = std::chrono::steady_clock::now();
        if (now - redrawn >= std::chrono::milliseconds(kRedrawMs)) {
          redrawn = now;
          WriteAll(live.out_fd, "\r" + player.Status() + "\x1b[K");
        }
      }
      pollfd fds[2];
      int count = 0;
      if (live.terminal) fds[count++] = {live.in_fd, POLLIN, 0};
      if (watch) fds[count++] = {watch->fd(), POLLIN, 0};
      if (::poll(fds, static_cast<nfds_t>(count), kTickMs) <= 0) continue;
      if (live.terminal && (fds[0].revents & POLLIN)) {
        char buffer[64];
        const ssize_t n = ::read(live.in_fd, buffer, sizeof buffer);
        if (n > 0) keys.append(buffer, static_cast<std::size_t>(n));
        quit = !Keys(player, &keys);
      }
      if (watch && watch->Saved()) {
        // The messages under the status line, which is drawn again below them.
        if (live.terminal) WriteAll(live.out_fd, "\r\x1b[K");
        if (std::optional<LiveSong> again = live.reload()) player.Replace(std::move(*again));
        redrawn -= std::chrono::milliseconds(kRedrawMs);
      }
    }
    const bool to_the_end = !interrupted() && !quit;
    ended = Clock(to_the_end ? player.total_seconds()
                             : static_cast<double>(player.Heard()) / live.rate);
    if (to_the_end) card->Finish();
  } catch (const SoundCardError& e) {
    if (live.terminal) WriteAll(live.out_fd, "\r\x1b[K");
    reporter.Report(FileDiagnostic("yexplay", std::string("the sound stopped: ") + e.what()));
    return 1;
  }
  if (live.terminal) WriteAll(live.out_fd, "\r\x1b[K");
  reporter.Output(live.name + ": " +
                  (interrupted() ? "interrupted at " + ended
                   : quit        ? "stopped at " + ended
                                 : "played to " + ended) +
                  " of " + Clock(player.total_seconds()) + ", " + Underruns(card->underruns()));
  return interrupted() ? 128 + static_cast<int>(*stop) : 0;
}

}  // namespace mml2yex::play
