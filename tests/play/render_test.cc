#include "play/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "output/event_codes.h"
#include "output/timer_b.h"
#include "play/voices.h"
#include "test_support.h"

namespace mml2yex::play {
namespace {

// Keeps every sample: the songs here last seconds.
class Collector : public AudioSink {
 public:
  void Write(const float* frames, int count) override {
    samples.insert(samples.end(), frames, frames + 2 * count);
  }
  std::vector<float> samples;  // left, right, left, right...
};

std::vector<float> Render(const YexImage& image, std::uint32_t parts = kAllParts, int rate = 44100,
                          const PlayOptions& options = {}) {
  const SongPlan plan = PlanSong(image, options);
  Collector sink;
  RenderOptions render;
  render.rate = rate;
  render.parts = parts;
  EXPECT_TRUE(RenderSong(image, plan, options, render, sink));
  return sink.samples;
}

// One channel (0 left, 1 right) of interleaved frames, frames `from` to `to`.
std::vector<float> Channel(const std::vector<float>& samples, int channel, std::size_t from = 0,
                           std::size_t to = SIZE_MAX) {
  std::vector<float> out;
  for (std::size_t i = 2 * from + channel; i < samples.size() && i / 2 < to; i += 2) {
    out.push_back(samples[i]);
  }
  return out;
}

std::vector<float> Slice(const std::vector<float>& s, std::size_t from, std::size_t to) {
  return std::vector<float>(s.begin() + from, s.begin() + to);
}

float Peak(const std::vector<float>& s) {
  float peak = 0;
  for (float x : s) peak = std::max(peak, std::fabs(x));
  return peak;
}

double Rms(const std::vector<float>& s) {
  double sum = 0;
  for (float x : s) sum += static_cast<double>(x) * x;
  return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

float LargestStep(const std::vector<float>& s) {
  float largest = 0;
  for (std::size_t i = 1; i < s.size(); ++i)
    largest = std::max(largest, std::fabs(s[i] - s[i - 1]));
  return largest;
}

// The frame at which tick `tick` falls, at Timer B 200 and 44100 Hz.
std::size_t FrameOfTick(int tick) {
  return static_cast<std::size_t>(FramesOf(tick * TickSeconds(200, kDefaultClockHz), 44100));
}

// Ten parts on voices @0 to @7, @0, @1, both sides, in octaves 1 to 7; in
// `notes` a '*' stands for the part's own note name.
std::string TenParts(const std::string& head, const std::string& notes) {
  std::string score = "Chord\n200\n";
  const char* names[] = {"c", "e", "g", "b", "d", "f+", "a", "c+", "e-", "g+"};
  for (int part = 0; part < kPartCount; ++part) {
    score += std::string(1, static_cast<char>('A' + part)) + " @" + std::to_string(part % 8) +
             " p3 o" + std::to_string(1 + part % 7) + " " + head + " ";
    for (char c : notes) score += c == '*' ? std::string(names[part]) : std::string(1, c);
    score += "\n";
  }
  return score;
}

TEST(Render, EveryPartAtItsLoudestStaysBelowFullScale) {
  struct Case {
    std::string what;
    std::string score;
  };
  std::vector<Case> cases = {
      {"a chord held at v15", TenParts("v15", "*1 &1 r4")},
      // Before any 'v' a part plays unattenuated, louder than 'v15'.
      {"a chord held at the start volume", TenParts("", "*1 &1 r4")},
      {"'v' above 15, held at 15", TenParts("v99", "*1 r4")},
      {"ten parts striking notes over their releases", TenParts("", "[ *32 ]32 [ *%1 ]48 *2 r4")},
  };
  // One part alone is mixed loudest. A note a tick long (o3 b lasts almost
  // exactly 4 periods of it) comes back in phase with the releases of the
  // ones before; quick scales pile up releases too.
  for (int voice = 0; voice < kVoiceCount; ++voice) {
    cases.push_back({"voice " + std::to_string(voice) + ", quick notes alone",
                     "Quick\n200\nA @" + std::to_string(voice) +
                         " o3 [ b%1 ]48 l32 [ b ]16 [ c d e f g a b > c < ]4 l16 [ b ]8 r4\n"});
  }
  for (const Case& c : cases) {
    const std::vector<float> s = Render(test::CompiledImage(c.score));
    ASSERT_FALSE(s.empty()) << c.what;
    const float peak = Peak(s);
    EXPECT_LT(peak, 1.0f) << c.what;
    EXPECT_GT(peak, 0.1f) << c.what << ": the song should be heard";
  }
}

TEST(Render, NotesStartAndEndOnRamps) {
  // A note on each voice, alone, a beat long and then silence. At 880 Hz
  // half a millisecond holds nearly half a period: its peak shows the level.
  for (int voice = 0; voice < kVoiceCount; ++voice) {
    const std::vector<float> s = Channel(
        Render(test::CompiledImage("T\n200\nA @" + std::to_string(voice) + " o5 a4 r4\n")), 0);
    const std::size_t off = FrameOfTick(24);
    const float peak = Peak(s);
    ASSERT_GT(peak, 0.01f) << "voice " << voice;
    EXPECT_LT(std::fabs(s[0]), 0.02f * peak) << "voice " << voice;
    EXPECT_LT(Peak(Slice(s, 0, 22)), 0.4f * peak) << "voice " << voice;
    // A note that stopped at once would be silent right after its end.
    const float before = Peak(Slice(s, off - 44, off));
    const float after = Peak(Slice(s, off, off + 44));
    EXPECT_GT(after, 0.3f * before) << "voice " << voice;
  }

  // The clean tone changes little from one sample to the next: at 44100 Hz
  // a sine of 131 Hz moves by at most 0.019 of its peak. A jump in level or
  // pan, or a note cut short, steps far more.
  struct Case {
    const char* what;
    const char* line;
  } cases[] = {
      {"a note and its end", "A @0 o3 c4 r4"},
      {"a note at v0 and its end", "A @0 v0 o3 c4 r4"},
      {"volume changes in a held note", "A @0 o3 c4 v0 &4 v15 &4 v3 &4 r4"},
      {"pan changes in a held note", "A @0 o3 c4 p2 &4 p1 &4 p3 &4 p2 &4 r4"},
      {"a note straight after another", "A @0 o3 c4 d4 c4 r4"},
  };
  for (const Case& c : cases) {
    const std::vector<float> s =
        Render(test::CompiledImage(std::string("T\n200\n") + c.line + "\n"));
    for (int channel = 0; channel < 2; ++channel) {
      const std::vector<float> one = Channel(s, channel);
      const float peak = Peak(one);
      ASSERT_GT(peak, 0.0f) << c.what;
      EXPECT_LT(LargestStep(one), 0.05f * peak) << c.what << ", channel " << channel;
      EXPECT_LT(std::fabs(one.front()), 0.01f * peak) << c.what;
      EXPECT_LT(std::fabs(one.back()), 0.01f * peak) << c.what;
    }
  }
}

// 'v' and 'p' before a part's first note set how it starts: nothing of it
// may be heard louder, or on the other side, while the level settles.
TEST(Render, APartSoundsAtItsVolumeAndPanFromItsFirstNote) {
  const std::vector<float> plain = Render(test::CompiledImage("T\n200\nA o4 c1\n"));
  const float full = Peak(plain);
  ASSERT_GT(full, 0.1f);
  struct Case {
    const char* head;
    double decibels;  // below the start volume, both sides
  } cases[] = {{"v15", -4.5}, {"v8", -15}, {"v0", -27}};
  for (const Case& c : cases) {
    const std::vector<float> s =
        Render(test::CompiledImage(std::string("T\n200\nA ") + c.head + " o4 c1\n"));
    EXPECT_NEAR(20 * std::log10(Peak(s) / full), c.decibels, 0.1) << c.head;
  }
  for (int side = 0; side < 2; ++side) {
    // p2 is the left side alone, p1 the right.
    const std::vector<float> s = Render(
        test::CompiledImage(std::string("T\n200\nA ") + (side == 0 ? "p2" : "p1") + " o4 c1\n"));
    EXPECT_EQ(Peak(Channel(s, 1 - side)), 0.0f) << "side " << side;
    EXPECT_TRUE(Channel(s, side) == Channel(plain, side)) << "side " << side;
  }
}

TEST(Render, TheSameSongGivesTheSameSamples) {
  const YexImage image = test::CompiledImage(
      "Same\n180\n"
      "A @1 o4 L l8 c e g > c < [ b16 a16 ]3 g4\n"
      "B @6 p2 o5 l16 [ c g e g ]4 v8 c2\n"
      "C @7 p1 o2 c1 & c2 t190 @2 d2\n"
      "D @3 v12 o3 l32 [ c d e f ]8\n");
  PlayOptions options;
  options.fade_seconds = 1;
  const std::vector<float> first = Render(image, kAllParts, 44100, options);
  ASSERT_GT(Peak(first), 0.01f);
  EXPECT_TRUE(first == Render(image, kAllParts, 44100, options));
}

TEST(Render, PartsLeftOutAreSilentAndPartsAloneAddUp) {
  const YexImage image = test::CompiledImage(
      "Two\n200\n"
      "A @0 o4 l8 c e g > c < g e c4\n"
      "B @4 p2 o2 l4 c g c g\n"
      "C @5 o5 v10 l16 [ e g ]8\n");
  const std::vector<float> all = Render(image);
  const std::vector<float> none = Render(image, 0);
  ASSERT_EQ(none.size(), all.size());
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](float x) { return x == 0.0f; }));
  // D plays nothing.
  const std::vector<float> d = Render(image, 1u << 3);
  EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](float x) { return x == 0.0f; }));

  // Each part is mixed as loud alone as with the others.
  const std::vector<float> a = Render(image, 1u << 0);
  const std::vector<float> b = Render(image, 1u << 1);
  const std::vector<float> c = Render(image, 1u << 2);
  ASSERT_EQ(a.size(), all.size());
  float largest = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    largest = std::max(largest, std::fabs(a[i] + b[i] + c[i] - all[i]));
  }
  EXPECT_LT(largest, 1e-6f);
  EXPECT_GT(Peak(a), 0.01f);
  EXPECT_GT(Peak(b), 0.01f);
  EXPECT_GT(Peak(c), 0.01f);
  // B is on the left only.
  EXPECT_EQ(Peak(Channel(b, 1)), 0.0f);
}

TEST(Render, TheSongLastsWhatThePlanSaysAndALoopingSongFadesOut) {
  struct Case {
    const char* what;
    const char* score;
    int rate;
  } cases[] = {
      {"a song that stops", "T\n200\nA o4 c4 d4 e8\n", 44100},
      {"a song that stops, at 22050 Hz", "T\n200\nA o4 c4 d4 e8\nB r1 c%5\n", 22050},
      {"a tempo change", "T\n150\nA o4 c4 t230 d4 e2\n", 48000},
      {"a looping song", "T\n200\nA o4 L l8 c d e f g\n", 44100},
      {"a looping song at 8000 Hz", "T\n210\nA o4 c4 [ d8 e8 ]0\n", 8000},
      {"a looping song at 192000 Hz", "T\n200\nA o4 L c4 d8\nB o2 c2. L d4\n", 192000},
  };
  for (const Case& c : cases) {
    const YexImage image = test::CompiledImage(c.score);
    const SongPlan plan = PlanSong(image, PlayOptions{});
    const std::vector<float> s = Render(image, kAllParts, c.rate);
    ASSERT_EQ(s.size() / 2, static_cast<std::size_t>(FramesOf(plan.total_seconds, c.rate)))
        << c.what;
    ASSERT_EQ(s.size() % 2, 0u);
    ASSERT_GT(Peak(s), 0.01f) << c.what;
    // Whatever sounds at the end is brought down to nothing.
    EXPECT_LT(std::fabs(s[s.size() - 1]), 1e-2f * Peak(s)) << c.what;
    if (!plan.loops) continue;
    // Half a second before the fade, and the fade's last fifth of a second.
    const std::size_t frames = s.size() / 2;
    const std::size_t fade = static_cast<std::size_t>(FramesOf(plan.fade_start, c.rate));
    const std::size_t second = static_cast<std::size_t>(c.rate);
    const double before = Rms(Channel(s, 0, fade - second / 2, fade));
    const double last = Rms(Channel(s, 0, frames - second / 5, frames));
    EXPECT_GT(before, 0.05) << c.what;
    EXPECT_LT(last, 0.01 * before) << c.what;
  }
}

TEST(Render, OddRecordsGiveFiniteSamples) {
  using test::Records;
  std::vector<Records> parts(kPartCount);
  parts[0] = {{kCodeVolume, 0}, {kCodeFirstNote, 24}, {kCodeLastNote, 24}, {kCodeTie, 255}};
  parts[1] = {{kCodeVolume, 255}, {kCodeLastNote, 48}, {kCodeVolume, 0}, {kCodeTie, 255}};
  parts[2] = {{kCodePan, 0}, {kCodeTimbre, 255}, {kCodeLastNote, 200}, {kCodeTie, 255}};
  parts[3] = {{kCodeTimbre, 6}, {kCodePan, 255}, {kCodeFirstNote, 255}, {kCodeTie, 255}};
  for (int i = 0; i < 400; ++i) {
    parts[4 + i % 6].push_back({kCodeTimbre, i});
    parts[4 + i % 6].push_back({i % 2 ? kCodeLastNote : kCodeFirstNote + i % 97, 1});
  }
  // The longest ticks at the lowest rate, the shortest at the highest.
  const struct {
    int timer_b;
    int rate;
  } runs[] = {{0, 8000}, {0, 44100}, {255, 44100}, {255, 192000}};
  for (const auto& run : runs) {
    const YexImage image = test::ImageOf(test::MakeYex("Odd", run.timer_b, parts));
    const std::vector<float> s = Render(image, kAllParts, run.rate);
    ASSERT_FALSE(s.empty());
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](float x) { return std::isfinite(x); }))
        << "Timer B " << run.timer_b << ", " << run.rate << " Hz";
    EXPECT_LT(Peak(s), 1.0f) << "Timer B " << run.timer_b << ", " << run.rate << " Hz";
  }
}

TEST(Render, StopsBetweenBlocksWhenAsked) {
  const YexImage image = test::CompiledImage("T\n200\nA o4 c1 d1\n");
  const PlayOptions options;
  const SongPlan plan = PlanSong(image, options);
  Collector sink;
  const volatile std::sig_atomic_t stop = 1;
  EXPECT_FALSE(RenderSong(image, plan, options, RenderOptions{}, sink, &stop));
  EXPECT_TRUE(sink.samples.empty());
}

}  // namespace
}  // namespace mml2yex::play
