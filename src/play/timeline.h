// The playback model of the preview: what the records of a YEX file play,
// and when. The file leaves what the driver does with each event to the
// driver; this is our own reading of it, the one that every preview output
// (audio, MIDI, the times in yexdump's summary) shares.
//
// Time runs in ticks (output/timer_b.h). Every part counts the same ticks;
// a 't' record changes Timer B for the whole song from the tick at which
// its part reaches it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/event_codes.h"
#include "output/timer_b.h"
#include "output/yex_image.h"

namespace mml2yex::play {

class LoopTree;

// Note code n (1 to 97) sounds as MIDI key n + 11: o4 c, code 49, is key 60.
constexpr int kMidiKeyOfCodeZero = 11;
inline int MidiKey(int code) { return code + kMidiKeyOfCodeZero; }

// A part starts on voice 0, at the volume of v15 (the loudest that 'v'
// gives: no part is louder for leaving it out), on both sides.
constexpr int kStartAttenuation = 6;

struct PlayOptions {
  double clock_hz = kDefaultClockHz;
  int loops = 2;              // times a looping song plays its loop before the fade
  double fade_seconds = 3.0;  // the fade after them
  double max_seconds = 3600.0;
  // The records a part may play: a bound on every walk, whatever the bytes.
  std::int64_t max_records = 100'000'000;
};

// The most ticks a song of `options.max_seconds` can hold: as many as the
// shortest tick (Timer B 255) fits in. Every walk stops there.
std::int64_t MaxTicks(const PlayOptions& options);

// What a part does at one tick.
enum class EventKind : std::uint8_t {
  kNoteOn,    // value: the MIDI key
  kNoteOff,   // the sounding note ends
  kVolume,    // value: attenuation in 0.75 dB steps (the 'v' parameter)
  kPan,       // value: the pan bits, 0x80 left and 0x40 right
  kTimbre,    // value: the '@' number
  kTempo,     // value: the new Timer B value
  kLoopBack,  // the part goes back to the start of its loop ('L' or ']0')
  kStop,      // the part plays no more
};

struct PartEvent {
  std::int64_t tick = 0;
  EventKind kind = EventKind::kStop;
  int value = 0;
  int offset = 0;  // of the record that gave it; -1 for none
};

// Something in a file that the preview plays otherwise than it reads.
struct PlayWarning {
  int part = 0;
  int offset = -1;  // of the record concerned; -1 for the whole part
  std::string message;
};

// Walks the records of one part in playing order, loops expanded, and hands
// out its events one by one in tick order. A part stops at its first
// end-of-part record (or the end of its stream), unless 'L' sends it back.
// Loops whose body takes no time are not repeated: their effect would be
// the same. Each walk is bounded: the part stops once it passes `max_tick`,
// or after `max_steps` records.
class PartWalker {
 public:
  PartWalker(const YexPart& part, int part_index, std::int64_t max_tick,
             std::vector<PlayWarning>* warnings = nullptr,
             std::int64_t max_steps = kDefaultMaxSteps);

  // The next event; false once the part has stopped (its kStop was the last).
  bool Next(PartEvent* e);

  // The tick the walk has reached.
  std::int64_t tick() const { return tick_; }

  // Once the part has gone round its loop for the first time: where the
  // loop began, and its length in ticks.
  bool looped() const { return loop_ticks_ > 0; }
  std::int64_t loop_start() const { return loop_start_; }
  std::int64_t loop_ticks() const { return loop_ticks_; }
  // The walk stopped before the part's end: past max_tick, or after max_steps.
  bool cut() const { return cut_; }

  static constexpr std::int64_t kDefaultMaxSteps = PlayOptions{}.max_records;

 private:
  struct Open {
    int pos;        // index of the first record of the body
    int remaining;  // repeats still to come; -1 until the ']' is first met
    int offset;     // of the '[', -1 for a ']' without one
    std::int64_t iteration_start;
  };
  enum class State { kWalking, kStopping, kStopped };

  void Push(EventKind kind, int value, int offset);
  void EndNote();
  void Step();
  void LoopEnd(const YexRecord& r);
  void PartEnd();
  void Warn(int offset, std::string_view message);
  void LoopFound(std::int64_t start);

  const std::vector<YexRecord>& records_;
  std::int64_t max_tick_;
  int end_;  // index of the first end-of-part record, or of the end of the stream
  int part_;
  std::vector<PlayWarning>* warnings_;
  std::int64_t max_steps_;
  std::int64_t steps_ = 0;

  int pos_ = 0;
  std::int64_t tick_ = 0;
  bool sounding_ = false;
  std::vector<Open> open_;

  int l_pos_ = -1;  // the record after the first 'L', once met
  std::int64_t l_tick_ = 0;
  std::vector<Open> l_open_;  // the loops open at that 'L'

  std::int64_t loop_start_ = 0;
  std::int64_t loop_ticks_ = 0;
  bool cut_ = false;
  State state_ = State::kWalking;

  // Events waiting to be handed out; a record gives at most two.
  std::array<PartEvent, 2> queue_;
  int queue_begin_ = 0;
  int queue_end_ = 0;
};

// How a part plays: where it stops, or where its loop begins and how long
// the loop is.
struct PartShape {
  bool plays = false;  // it sounds at least one note
  bool loops = false;
  std::int64_t end_tick = 0;  // where it stops; for a looping part, intro + one loop
  std::int64_t loop_start = 0;
  std::int64_t loop_ticks = 0;
  bool cut = false;  // the walk was stopped before the part ended
};

// One tempo change as the song meets it.
struct TempoChange {
  std::int64_t tick = 0;
  int timer_b = 0;
  int part = 0;
};

// The whole song: how each part plays, where it ends, and its time.
struct SongPlan {
  std::array<PartShape, kPartCount> parts;
  bool loops = false;         // a part loops: the song fades out
  std::int64_t end_tick = 0;  // the song ends, or its loops are done, at this tick
  double end_seconds = 0;     // ... at this time
  double total_seconds = 0;   // the length of the rendered song, within max_seconds
  // A song that stops by itself goes on until its last notes have died
  // away: this long after end_seconds (within kMaxTailSeconds).
  double tail_seconds = 0;
  double fade_start = 0;                          // the fade out over the last seconds
  double fade_seconds = 0;                        // 0 for a song that stops by itself
  bool cut = false;                               // max_seconds cut the song short
  int first_timer_b = 0;                          // the header's value
  std::array<double, kPartCount> part_seconds{};  // at each part's end_tick
  std::array<double, kPartCount> loop_seconds{};  // length of each part's loop
  // The 't' records of each part's first time through, in song order (at
  // most kMaxTempoListed).
  std::vector<TempoChange> tempo;
  int tempo_not_listed = 0;
  std::vector<PlayWarning> warnings;

  static constexpr int kMaxTempoListed = 64;
};

// The longest that a song's last notes ring on after its end.
constexpr double kMaxTailSeconds = 3.0;

// A part's last note, in a part that stops by itself: the tick from which it
// rings on, and how long: its end and its voice's release, or a drum's
// stroke and its sound.
struct LastNote {
  std::int64_t tick = 0;
  double ring_seconds = 0;
};
// The last note of each part of `shapes` that plays and stops by itself,
// its walk bounded by `max_tick`; a part whose walk would be too long for
// the size of its file is taken to let go at its end, on the voice of its
// last '@'.
// `trees`, when given, are the parts' trees of loops (loop_tree.h), made
// already.
std::array<LastNote, kPartCount> LastNotes(const YexImage& image,
                                           const std::array<PartShape, kPartCount>& shapes,
                                           std::int64_t max_tick,
                                           const std::vector<LoopTree>* trees = nullptr);
// The tail of `plan`, a song that stops by itself, from its parts' last
// notes: how long after its end the last of them rings on, within
// kMaxTailSeconds; `seconds_at` gives the time of a tick.
template <typename SecondsAt>
double TailSeconds(const SongPlan& plan, const std::array<LastNote, kPartCount>& notes,
                   SecondsAt seconds_at) {
  double tail = 0;
  for (int part = 0; part < kPartCount; ++part) {
    if (!plan.parts[part].plays) continue;
    const double rings = seconds_at(notes[part].tick) + notes[part].ring_seconds - plan.end_seconds;
    tail = rings > tail ? (rings < kMaxTailSeconds ? rings : kMaxTailSeconds) : tail;
  }
  return tail;
}

// The plan of the song, as the walks of PartWalker and SongWalk would give
// it, worked out from each part's loops (loop_tree.h) in time in proportion
// to the file, not to the song. While the tempo changes, the times are those
// of a SongWalk where it takes few steps (its running sum of every event's
// ticks, to the last bit), and the exact sum of each tick's Timer B counts
// where it would take more.
SongPlan PlanSong(const YexImage& image, const PlayOptions& options);

// How each part plays, as PlanSong finds it, without the song's clock: all
// that comparing the parts' lengths needs.
std::array<PartShape, kPartCount> ShapeParts(const YexImage& image, const PlayOptions& options);

// The parts' lengths are compared as played once through, against the
// first part that plays a note (a silent part A, a tempo track say, would
// otherwise mark every other part): that part, or -1 when none plays.
int ReferencePart(const std::array<PartShape, kPartCount>& parts);
// The length of `part` as played once through less the reference part's;
// 0 where they are the same, or where they are not compared (a part that
// plays no note, or one of the two not followed to its end).
std::int64_t LengthAgainstReference(const std::array<PartShape, kPartCount>& parts, int part);

// One event of the song, in song order: by tick, then part A to J.
struct SongEvent {
  int part = 0;
  PartEvent event;
  double seconds = 0;  // the time of event.tick
};

// The ten parts walked together, with the song's clock: the time of every
// event follows from the tempo changes met before it.
class SongWalk {
 public:
  SongWalk(const YexImage& image, const PlayOptions& options);
  // The next event; false once every part has stopped.
  bool Next(SongEvent* e);
  // The tick of the next event; INT64_MAX when there is none.
  std::int64_t PeekTick() const;
  // The time of `tick`, at or after the last event handed out, at the tempo
  // now in force.
  double SecondsAt(std::int64_t tick) const;
  // The last tick that begins by `seconds`, at or after the last event
  // handed out, at the tempo now in force.
  std::int64_t TickAt(double seconds) const;

 private:
  void Fill(int part);

  double clock_hz_;
  std::vector<PartWalker> walkers_;
  std::array<PartEvent, kPartCount> next_;
  std::array<bool, kPartCount> has_next_{};
  int best_ = -1;  // the part whose event comes next
  std::int64_t tick_ = 0;
  double seconds_ = 0;
  double tick_seconds_;
};

}  // namespace mml2yex::play
