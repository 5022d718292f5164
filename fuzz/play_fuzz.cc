// Plays arbitrary bytes as a YEX file on the preview: the first two bytes
// choose the chip's clock, the loops and the fade, the rest is the file.
// Whatever the file holds: the plan is the one the walks give (every tick,
// tempo change and warning; the times to the last bits of a double), it
// stays within the longest song allowed, the audio is finite and fills
// exactly the frames of the plan, and the MIDI file is a chain of whole
// chunks, a header and a track per part that plays.
//
// The bounds are small so that an input takes milliseconds: 1 second at
// 8000 Hz (yexplay's lowest rate). The clock spans all that yexplay takes,
// so that tempos from under a beat a minute to hundreds of thousands are
// played.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "output/yex_image.h"
#include "play/midi.h"
#include "play/render.h"
#include "play/timeline.h"
#include "play/walked_plan.h"

namespace {

using mml2yex::play::AudioSink;
using mml2yex::play::ByteSink;

constexpr int kRate = 8000;
constexpr double kMaxSeconds = 1.0;
// yexplay's range for --clock.
constexpr double kLowestClock = 1e5;
constexpr double kHighestClock = 1e8;
// The sink's samples are within full scale: the limiter holds the mix
// under its ceiling, whatever the parts add up to. The margin is for the
// float arithmetic only.
constexpr float kMostSample = 1.0f + 1e-4f;
// The records a part may walk for the input to be played at all. The walks'
// own bound (100 million) is for an hour's song: a song that changes its
// tempo is followed to the last tick that max_seconds allows at the shortest
// tick, and a file with hundreds of records in each tick walks tens of
// millions even in one second, which takes minutes under the sanitizers.
// Here every part is held to that last tick, the most any walk goes: at this
// bound an input takes 2 s at most.
constexpr std::int64_t kMostSteps = 20'000;

void Expect(bool ok) {
  if (!ok) std::abort();
}

class CheckingAudio : public AudioSink {
 public:
  void Write(const float* frames, int count) override {
    Expect(count > 0);
    for (int i = 0; i < 2 * count; ++i) {
      Expect(std::isfinite(frames[i]));
      Expect(std::fabs(frames[i]) <= kMostSample);
    }
    this->frames += count;
  }
  std::int64_t frames = 0;
};

// Follows the chunks as the bytes come, holding none of them but a
// chunk's head.
class CheckingMidi : public ByteSink {
 public:
  void Write(const std::uint8_t* data, std::size_t size) override {
    for (std::size_t i = 0; i < size;) {
      if (skip_ > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size - i));
        skip_ -= n;
        i += n;
        continue;
      }
      head_[used_++] = data[i++];
      if (used_ < sizeof head_) continue;
      used_ = 0;
      const bool header = chunks_ == 0;
      Expect(std::memcmp(head_, header ? "MThd" : "MTrk", 4) == 0);
      skip_ =
          static_cast<std::uint64_t>(head_[4]) << 24 | head_[5] << 16 | head_[6] << 8 | head_[7];
      if (header) Expect(skip_ == 6);
      ++chunks_;
    }
  }
  // Every chunk complete; the header's and the tracks'.
  int chunks() const {
    Expect(skip_ == 0 && used_ == 0);
    return chunks_;
  }

 private:
  std::uint8_t head_[8] = {};
  std::size_t used_ = 0;
  std::uint64_t skip_ = 0;
  int chunks_ = 0;
};

// Whether each part ends, loops or reaches the walks' last tick within
// kMostSteps records.
bool WithinSteps(const mml2yex::YexImage& image, const mml2yex::play::PlayOptions& options) {
  const std::int64_t max_tick = mml2yex::play::MaxTicks(options);
  for (int part = 0; part < mml2yex::kPartCount; ++part) {
    mml2yex::play::PartWalker walker(image.parts[part], part, max_tick, nullptr, kMostSteps);
    mml2yex::play::PartEvent e;
    while (walker.Next(&e)) {
    }
    if (walker.cut() && walker.tick() <= max_tick) return false;  // the steps ran out
  }
  return true;
}

bool SameTime(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

// PlanSong's arithmetic against the walks.
void ExpectWalkedPlan(const mml2yex::play::SongPlan& plan, const mml2yex::play::SongPlan& walked) {
  for (int part = 0; part < mml2yex::kPartCount; ++part) {
    const mml2yex::play::PartShape& a = plan.parts[part];
    const mml2yex::play::PartShape& b = walked.parts[part];
    Expect(a.plays == b.plays && a.loops == b.loops && a.end_tick == b.end_tick &&
           a.loop_start == b.loop_start && a.loop_ticks == b.loop_ticks && a.cut == b.cut);
    Expect(SameTime(plan.part_seconds[part], walked.part_seconds[part]));
    Expect(SameTime(plan.loop_seconds[part], walked.loop_seconds[part]));
  }
  Expect(plan.loops == walked.loops && plan.end_tick == walked.end_tick && plan.cut == walked.cut &&
         plan.tempo_not_listed == walked.tempo_not_listed);
  Expect(SameTime(plan.end_seconds, walked.end_seconds) &&
         SameTime(plan.total_seconds, walked.total_seconds) &&
         SameTime(plan.fade_start, walked.fade_start));
  Expect(plan.tempo.size() == walked.tempo.size() &&
         plan.warnings.size() == walked.warnings.size());
  for (std::size_t i = 0; i < plan.tempo.size(); ++i) {
    Expect(plan.tempo[i].tick == walked.tempo[i].tick &&
           plan.tempo[i].timer_b == walked.tempo[i].timer_b &&
           plan.tempo[i].part == walked.tempo[i].part);
  }
  for (std::size_t i = 0; i < plan.warnings.size(); ++i) {
    Expect(plan.warnings[i].part == walked.warnings[i].part &&
           plan.warnings[i].offset == walked.warnings[i].offset &&
           plan.warnings[i].message == walked.warnings[i].message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  mml2yex::play::PlayOptions options;
  // Evenly spread on a log scale: the default clock is near byte 136.
  options.clock_hz = kLowestClock * std::pow(kHighestClock / kLowestClock, data[0] / 255.0);
  options.loops = 1 + (data[1] & 3);
  options.fade_seconds = (data[1] >> 2) / 16.0;  // up to past the song's longest
  options.max_seconds = kMaxSeconds;

  const mml2yex::ParsedYex parsed = mml2yex::ParseYex(mml2yex::YexBytes(data + 2, data + size));
  if (!parsed.ok()) return 0;
  const mml2yex::YexImage& image = parsed.image;
  if (!WithinSteps(image, options)) return 0;

  const mml2yex::play::SongPlan plan = mml2yex::play::PlanSong(image, options);
  ExpectWalkedPlan(plan, mml2yex::test::WalkedPlan(image, options));
  Expect(std::isfinite(plan.total_seconds));
  Expect(plan.total_seconds >= 0 && plan.total_seconds <= options.max_seconds);
  Expect(plan.fade_seconds >= 0 && plan.fade_start >= 0 && plan.fade_start <= plan.total_seconds);

  mml2yex::play::RenderOptions render;
  render.rate = kRate;
  CheckingAudio audio;
  Expect(mml2yex::play::RenderSong(image, plan, options, render, audio));
  Expect(audio.frames == mml2yex::play::FramesOf(plan.total_seconds, kRate));

  int tracks = 1;
  for (const mml2yex::play::PartShape& shape : plan.parts) tracks += shape.plays ? 1 : 0;
  CheckingMidi midi;
  mml2yex::play::WriteMidi(image, plan, options, mml2yex::play::kAllParts, midi);
  Expect(midi.chunks() == 1 + tracks);
  return 0;
}
