#include "play/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_support.h"
#include "output/event_codes.h"
#include "output/timer_b.h"
#include "play/limiter.h"
#include "play/true_peak.h"
#include "play/voices.h"
#include "test_support.h"

namespace mml2yex::play {
namespace {

using test::Channel;
using test::Peak;
using test::Rms;
using test::Slice;

std::vector<float> Render(const YexImage& image, std::uint32_t parts = kAllParts, int rate = 44100,
                          const PlayOptions& options = {}) {
  RenderOptions render;
  render.rate = rate;
  render.parts = parts;
  return test::Render(image, render, options);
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

// The true peak of interleaved frames.
double TruePeak(const std::vector<float>& s) {
  TruePeakMeter meter;
  meter.Add(s.data(), static_cast<int>(s.size() / 2));
  return meter.peak();
}

// Ten parts on every voice of the bank, then @0, both sides, in octaves 1
// to 7; in `notes` a '*' stands for the part's own note name.
std::string TenParts(const std::string& head, const std::string& notes) {
  std::string score = "Chord\n200\n";
  const char* names[] = {"c", "e", "g", "b", "d", "f+", "a", "c+", "e-", "g+"};
  for (int part = 0; part < kPartCount; ++part) {
    score += std::string(1, static_cast<char>('A' + part)) + " @" +
             std::to_string(part % kVoiceCount) + " p3 o" + std::to_string(1 + part % 7) + " " +
             head + " ";
    for (char c : notes) score += c == '*' ? std::string(names[part]) : std::string(1, c);
    score += "\n";
  }
  return score;
}

// However many parts play at full volume, and however far the gain is
// turned up, nothing rises past the limiter's ceiling, between the samples
// either: ten parts at full volume are below -1 dBTP.
TEST(Render, NothingRisesPastTheCeiling) {
  struct Case {
    std::string what;
    std::string score;
    double gain_db;
  };
  std::vector<Case> cases = {
      {"a chord held at v15", TenParts("v15", "*1 &1 r4"), 0},
      {"a chord held at the start volume", TenParts("", "*1 &1 r4"), 0},
      {"'v' above 15, held at 15", TenParts("v99", "*1 r4"), 0},
      {"ten parts striking notes over their releases", TenParts("", "[ *32 ]32 [ *%1 ]48 *2 r4"),
       0},
      {"a chord 40 dB up", TenParts("v15", "*1 r4"), 40},
  };
  // One part alone, the gain turned up until it is limited. A note a tick
  // long (o3 b lasts almost exactly 4 periods of it) comes back in phase
  // with what rings of the ones before; quick scales pile them up too.
  for (int voice = 0; voice < kVoiceCount; ++voice) {
    cases.push_back({"voice " + std::to_string(voice) + ", quick notes alone, 12 dB up",
                     "Quick\n200\nA @" + std::to_string(voice) +
                         " o3 [ b%1 ]48 l32 [ b ]16 [ c d e f g a b > c < ]4 l16 [ b ]8 r4\n",
                     12});
  }
  for (const Case& c : cases) {
    RenderOptions render;
    render.gain_db = c.gain_db;
    const std::vector<float> s = test::Render(test::CompiledImage(c.score), render);
    ASSERT_FALSE(s.empty()) << c.what;
    EXPECT_LE(TruePeak(s), Limiter::kCeiling * (1 + 1e-3)) << c.what;
    EXPECT_LT(test::Decibels(TruePeak(s)), -1.0) << c.what;
    EXPECT_GT(Peak(s), 0.3f) << c.what << ": the song should be heard";
  }
}

// A mix that stays under the ceiling comes out as the parts give it: the
// gain moves it, and nothing else does.
TEST(Render, TheLimiterLeavesAMixUnderItsCeilingAlone) {
  const YexImage image = test::CompiledImage(
      "Quiet\n200\n"
      "A @1 v8 o4 l8 c e g > c < g e c4\n"
      "B @4 v8 p2 o2 l4 c g c g\n"
      "C @6 v6 o5 l16 [ e g ]8\n");
  const SongPlan plan = PlanSong(image, PlayOptions{});
  for (double gain_db : {0.0, 20 * std::log10(2.0)}) {
    RenderOptions render;
    render.gain_db = gain_db;
    SongRenderer renderer(image, plan, PlayOptions{}, render);
    std::vector<float> block(2 * SongRenderer::kMaxBlock);
    while (renderer.Next(block.data()) > 0) {
    }
    EXPECT_EQ(renderer.limited(), 0) << gain_db << " dB";
  }
  RenderOptions twice;
  twice.gain_db = 20 * std::log10(2.0);
  const std::vector<float> plain = test::Render(image);
  const std::vector<float> doubled = test::Render(image, twice);
  ASSERT_EQ(doubled.size(), plain.size());
  ASSERT_GT(Peak(plain), 0.1f);
  for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(doubled[i], 2 * plain[i]) << i;
}

// Each part has its gain, as a chip's channel does: a part sounds the same
// alone as with nine others, and a note of others does not move it.
TEST(Render, APartSoundsTheSameWhateverTheOtherPartsPlay) {
  const std::string line = "A @5 v15 o4 l1 c c\n";
  const YexImage image = test::CompiledImage("T\n200\n" + line);
  const std::vector<float> alone = test::Render(image);
  // Up to the end of the part's notes: the end of the song comes later
  // in a longer one.
  const std::size_t frames =
      2 * static_cast<std::size_t>(FramesOf(PlanSong(image, PlayOptions{}).end_seconds, 44100));
  ASSERT_GT(Peak(Slice(alone, 0, frames)), 0.1f);
  struct Case {
    const char* what;
    std::string others;
  } cases[] = {
      {"nine parts playing",
       [] {
         std::string s;
         for (char p = 'B'; p <= 'J'; ++p) s += std::string(1, p) + " @3 v15 o5 l8 [ c e g ]8\n";
         return s;
       }()},
      {"a note a tick long at v0", "B v0 o4 c%1\n"},
  };
  for (const Case& c : cases) {
    RenderOptions solo;
    solo.parts = 1u << 0;
    const std::vector<float> s =
        test::Render(test::CompiledImage("T\n200\n" + line + c.others), solo);
    ASSERT_GE(s.size(), frames) << c.what;
    EXPECT_TRUE(std::equal(alone.begin(), alone.begin() + frames, s.begin())) << c.what;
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

// What lies above 2 kHz (a fourth-order Butterworth high-pass) of a
// note's sound: nothing, but for the edges of its envelope.
std::vector<float> Above2kHz(const std::vector<float>& s) {
  constexpr double kPi = 3.14159265358979323846;
  std::vector<float> out(s.size());
  std::vector<double> x(s.begin(), s.end());
  for (double q : {0.5412, 1.3066}) {
    const double w = 2 * kPi * 2000 / 44100, cw = std::cos(w), a = std::sin(w) / (2 * q);
    const double b0 = (1 + cw) / 2 / (1 + a), b1 = -(1 + cw) / (1 + a), a1 = -2 * cw / (1 + a),
                 a2 = (1 - a) / (1 + a);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : x) {
      const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = v;
      y2 = y1;
      y1 = y;
      v = y;
    }
  }
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(x[i]);
  return out;
}

// A new note used to cut what rang of the last over 5 ms, a click above
// the new note's own start. It crossfades now. The old note's part in the
// change is the change less the new note struck alone, which the synth
// renders the same in both: above 2 kHz its fade must hold no more than
// it did while it was held (within 1%), or than a third of the new note's
// start.
TEST(Render, ANoteAfterAnotherCrossfadesWithoutAClick) {
  for (int voice : {0, 4, 5, 6, 7}) {
    const std::string head = "T\n200\nA @" + std::to_string(voice) + " v15 o4 ";
    const std::vector<float> change = Channel(test::RenderScore(head + "c4 d4 r4\n"), 0);
    const std::vector<float> start = Channel(test::RenderScore(head + "r4 d4 r4\n"), 0);
    ASSERT_EQ(change.size(), start.size());
    std::vector<float> old(change.size());
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = change[i] - start[i];
    // From 5 ms before d starts to 20 ms after; and the 20 ms before those.
    const std::size_t at = FrameOfTick(24), from = at - 220, to = at + 882;
    const float faded = Peak(Slice(Above2kHz(old), from, to));
    const float held = Peak(Slice(Above2kHz(old), from - 882, from));
    const float struck = Peak(Slice(Above2kHz(start), from, to));
    ASSERT_GT(struck, 0.0f) << "voice " << voice;
    EXPECT_LT(faded, std::max(1.01f * held, struck / 3)) << "voice " << voice;
  }
}

// 'v' and 'p' before a part's first note set how it starts: nothing of it
// may be heard louder, or on the other side, while the level settles. A
// part starts at the volume of v15.
TEST(Render, APartSoundsAtItsVolumeAndPanFromItsFirstNote) {
  const std::vector<float> plain = Render(test::CompiledImage("T\n200\nA o4 c1\n"));
  const float full = Peak(plain);
  ASSERT_GT(full, 0.1f);
  struct Case {
    const char* head;
    double decibels;  // below the start volume, both sides
  } cases[] = {{"v15", 0}, {"v8", -10.5}, {"v0", -22.5}};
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
  // Within the float rounding of the sums, which the mix's filter against
  // an offset carries on for a while: 100 dB under full scale.
  EXPECT_LT(largest, 1e-5f);
  EXPECT_GT(Peak(a), 0.01f);
  EXPECT_GT(Peak(b), 0.01f);
  EXPECT_GT(Peak(c), 0.01f);
  // B is on the left only.
  EXPECT_EQ(Peak(Channel(b, 1)), 0.0f);
}

// Stems are rendered at their mix's gain; together they make the mix
// wherever its limiter is idle: here in the quiet first half, before ten
// parts at full volume push it under its ceiling.
TEST(Render, StemsAtTheMixsGainAddUpToItWhereTheLimiterIsIdle) {
  std::string score = "Loud\n200\n";
  for (char p = 'A'; p <= 'J'; ++p) {
    score += std::string(1, p) + " @" + std::to_string((p - 'A') % kVoiceCount) + " o" +
             std::to_string(2 + (p - 'A') % 5) +
             (p <= 'C' ? " v10 l8 [ c e g ]4 v15 c1" : " r1 v15 c1") + "\n";
  }
  const YexImage image = test::CompiledImage(score);
  RenderOptions render;
  render.gain_db = 3;
  const SongPlan plan = PlanSong(image, PlayOptions{});
  const std::vector<float> mix = test::Render(image, render);
  std::vector<double> sum(mix.size());
  for (int part = 0; part < kPartCount; ++part) {
    RenderOptions stem = render;
    stem.parts = 1u << part;
    const std::vector<float> s = test::Render(image, stem);
    ASSERT_EQ(s.size(), mix.size());
    for (std::size_t i = 0; i < s.size(); ++i) sum[i] += s[i];
  }
  const std::size_t half = 2 * FrameOfTick(96) - 2 * 200;  // the look-ahead before the loud half
  double largest = 0;
  for (std::size_t i = 0; i < half; ++i) largest = std::max(largest, std::fabs(sum[i] - mix[i]));
  EXPECT_LT(largest, 1e-5);
  EXPECT_GT(Peak(Slice(mix, 0, half)), 0.1f);
  // The loud half was limited: the parts add up past the ceiling there.
  double loudest_sum = 0;
  for (std::size_t i = half; i < sum.size(); ++i)
    loudest_sum = std::max(loudest_sum, std::fabs(sum[i]));
  EXPECT_GT(loudest_sum, 1.0);
  EXPECT_LT(TruePeak(mix), Limiter::kCeiling * (1 + 1e-3));
  EXPECT_GT(plan.total_seconds, 0);
}

// A song that stops by itself lasts until its last notes have died away:
// the release of each part's last voice, the summary's tail. A drum's
// sound is timed from its stroke. The song then ends on exactly 0, as a
// looping song's fade does.
TEST(Render, TheLastNotesRingOutAndEverySongEndsOnZero) {
  const double kTick = TickSeconds(200, kDefaultClockHz);
  struct Case {
    const char* what;
    const char* score;
    double tail;  // seconds, within a frame
    PlayOptions options;
  } cases[] = {
      {"a bell's release", "T\n200\nA @6 o4 c4\n", 0.6, {}},
      {"the longest of two", "T\n200\nA @6 o4 c4\nB @0 o4 c4 r4\n", 0.6 - 24 * kTick, {}},
      {"a part that ends early rings within the song",
       "T\n200\nA @6 o4 c4\nB @0 o4 c1\n",
       0.08,
       {}},
      {"a drum, from its stroke", "T\n200\nA @8 o2 d1\n", 0, {}},
      {"a drum struck at the end",
       "T\n200\nA @8 o2 r4 d%1\n",
       DrumSeconds(Drum::kSnare) - kTick,
       {}},
      {"a looping song's fade", "T\n200\nA @6 o4 L c4 d4\n", 0, {}},
      {"a looping song without a fade", "T\n200\nA @6 o4 L c4 d4\n", 0,
       [] {
         PlayOptions o;
         o.fade_seconds = 0;
         return o;
       }()},
  };
  for (const Case& c : cases) {
    const YexImage image = test::CompiledImage(c.score);
    const SongPlan plan = PlanSong(image, c.options);
    EXPECT_NEAR(plan.tail_seconds, c.tail, 1.0 / 44100) << c.what;
    EXPECT_NEAR(plan.total_seconds - plan.end_seconds, plan.loops ? c.options.fade_seconds : c.tail,
                1.0 / 44100)
        << c.what;
    const std::vector<float> s = test::Render(image, RenderOptions{}, c.options);
    ASSERT_EQ(s.size(), 2 * static_cast<std::size_t>(FramesOf(plan.total_seconds, 44100)));
    EXPECT_EQ(s[s.size() - 1], 0.0f) << c.what;
    EXPECT_EQ(s[s.size() - 2], 0.0f) << c.what;
    if (c.tail > 0.1) {
      // Still heard half way through the tail, and gone at its end.
      const std::size_t end = 2 * static_cast<std::size_t>(FramesOf(plan.end_seconds, 44100));
      const std::size_t middle = end + 2 * static_cast<std::size_t>(FramesOf(c.tail / 2, 44100));
      const float at_end = Peak(Slice(s, end - 882, end));
      EXPECT_GT(Peak(Slice(s, middle - 882, middle)), 0.01f * at_end) << c.what;
      EXPECT_LT(Peak(Slice(s, s.size() - 882, s.size())), 2e-3f * at_end) << c.what;
    }
  }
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
    EXPECT_EQ(s[s.size() - 1], 0.0f) << c.what;
    EXPECT_EQ(s[s.size() - 2], 0.0f) << c.what;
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
  test::Collector sink;
  const volatile std::sig_atomic_t stop = 1;
  EXPECT_FALSE(RenderSong(image, plan, options, RenderOptions{}, sink, &stop));
  EXPECT_TRUE(sink.samples.empty());
}

}  // namespace
}  // namespace mml2yex::play
