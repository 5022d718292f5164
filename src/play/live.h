// yexplay --play: the song rendered as the files are, into the sound card as
// it plays, with a status line and keys in a terminal.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/diagnostic.h"
#include "output/yex_image.h"
#include "play/timeline.h"

namespace mml2yex::play {

// A song's ticks and times, both ways, as far into the song as asked: its
// tempo changes are walked to as they are needed.
class SongClock {
 public:
  SongClock(const YexImage& image, const PlayOptions& options);
  double SecondsAt(std::int64_t tick);
  std::int64_t TickAt(double seconds);

 private:
  struct Point {
    std::int64_t tick;
    double seconds;
    double tick_seconds;
  };
  // Walks on until the tempo in force at `tick` (or `seconds`) is known.
  void WalkTo(std::int64_t tick, double seconds);

  double clock_hz_;
  SongWalk walk_;
  std::vector<Point> points_;
  bool walked_ = false;  // every tempo change is in points_
};

// A song to play: its image and its plan.
struct LiveSong {
  YexImage image;
  SongPlan plan;
};

struct LiveOptions {
  std::string device;  // empty: the default one
  std::string name;    // the song's, in the lines printed
  int rate = 44100;
  std::uint32_t parts = 0;  // heard from the start; the others are muted
  double gain_db = 0;
  std::int64_t from_frame = 0;
  // In a terminal: the status line, redrawn in place, and the keys read from
  // `in_fd`. Else a line at the start and one at the end.
  bool terminal = false;
  int in_fd = 0;
  int out_fd = 1;
  // With --watch: the song again, from the score `name` just saved; none when
  // it does not compile (then the old song plays on, and why was reported).
  std::function<std::optional<LiveSong>()> reload;
};

// Plays `song` through the sound card, from `live.from_frame` to the end,
// until 'q' or `*stop`; with `live.reload`, each save of the score goes on
// in the new song at the same place. Returns the exit status: 0 when it played to the end
// or was quit, 1 when there was no sound card or it failed (reported),
// 128 + `*stop` when a signal stopped it.
int PlayLive(LiveSong song, const PlayOptions& options, const LiveOptions& live, Reporter& reporter,
             const volatile std::sig_atomic_t* stop);

}  // namespace mml2yex::play
