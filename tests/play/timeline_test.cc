/*
 * Compiles small scores to images and checks how they turn into timed events, from single parts up
 * to a whole song. The first tests walk one part and compare its notes and loop points in ticks;
 * the later ones turn ticks into seconds under changing tempos and check the plan of the song's
 * end, fade and length. Expected values follow from the note lengths: a quarter is 24 ticks and a
 * whole note 96.
 */
#include "play/timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "play/voices.h"
#include "test_support.h"

namespace mml2yex::play {
namespace {

// The notes a part plays, as "tick:key/ticks", walked until `until` ticks.
std::string NotesOf(const YexPart& part, std::int64_t until = 100000,
                    std::vector<PlayWarning>* warnings = nullptr) {
  // The limit bounds where notes may begin, not where they end: with a limit of 60, a quarter
  // begun at tick 48 is still told with its full 24 ticks.
  PartWalker walker(part, 0, until, warnings);
  std::string out;
  PartEvent e;
  // Minus one means that no note is sounding. Both checks below rest on it, so it must go back to
  // -1 at each note-off. A note whose end never comes is left out of the string.
  std::int64_t on_tick = -1;
  int key = 0;
  while (walker.Next(&e)) {
    if (e.kind == EventKind::kNoteOn) {
      EXPECT_LT(on_tick, 0) << "a note began while one sounded";
      on_tick = e.tick;
      key = e.value;
    } else if (e.kind == EventKind::kNoteOff) {
      EXPECT_GE(on_tick, 0) << "a note ended that never began";
      if (!out.empty()) out += ' ';
      out += std::to_string(on_tick) + ":" + std::to_string(key) + "/" +
             std::to_string(e.tick - on_tick);
      on_tick = -1;
    }
  }
  return out;
}

struct NotesCase {
  const char* line;
  const char* notes;
};

TEST(PartWalker, PlaysNotesTiesRestsAndLoops) {
  // In the first case c4 fills ticks 0 to 24, d8 24 to 36 and r8 36 to 48, so the e without a
  // length begins at 48 and lasts the default 24.
  const NotesCase cases[] = {
      {"o4 c4 d8 r8 e", "0:60/24 24:62/12 48:64/24"},
      {"o4 c4 &4 d4", "0:60/48 48:62/24"},  // a tie holds the note on
      {"o4 r4 &4 c4", "48:60/24"},          // after a rest it is a rest
      {"o4 &4 c4", "24:60/24"},             // and at the start of the part
      {"o4 c%0 &4 d4", "24:62/24"},         // a note of no ticks never sounds
      {"o0 c1 o7 b+1", "0:12/96 96:108/96"},
      {"o4 [ c4 [ d8 ]2 ]2", "0:60/24 24:62/12 36:62/12 48:60/24 72:62/12 84:62/12"},
      {"o4 [ c4 ]1 d4", "0:60/24 24:62/24"},
      {"o4 c4 ]2 d4", "0:60/24 24:60/24 48:62/24"},  // ']' without '[': from the start
      {"o4 ]3 c%1 ]3", "0:60/1 1:60/1 2:60/1"},      // each with a '[' of its own there
      {"o4 [ c4 d4", "0:60/24 24:62/24"},            // '[' never closed: once
      {"o4 c4 [ v10 ]0 d4", "0:60/24 24:62/24"},     // an endless loop of no time: once
      {"o4 [ [ v1 ]255 ]255 c4", "0:60/24"},
      {"o4 c4 t100 v3 p1 @2 #1 *1 V1 !3 !-3 d4", "0:60/24 24:62/24"},
  };
  for (const NotesCase& c : cases) {
    const YexImage image = test::CompiledImage(std::string("T\n200\nA ") + c.line + "\n");
    EXPECT_EQ(NotesOf(image.parts[0]), c.notes) << c.line;
  }
}

TEST(PartWalker, EndlessLoopsAndTheSongLoopGoOnAndSayWhereTheyBegin) {
  // The loop's start and length are in ticks from the start of the part: "c4 [ d4 e8 ]0" enters
  // its loop at 24, and one round is 24 + 12 = 36. In "L [ c4 ]2" the counted loop is played out
  // within each round, which makes it 48, not 24.
  struct Case {
    const char* line;
    std::int64_t until;
    const char* notes;
    std::int64_t loop_start, loop_ticks;
  } cases[] = {
      {"o4 c4 [ d4 e8 ]0", 100, "0:60/24 24:62/24 48:64/12 60:62/24 84:64/12 96:62/24", 24, 36},
      {"o4 c4 L d4 e4", 130, "0:60/24 24:62/24 48:64/24 72:62/24 96:64/24 120:62/24", 24, 48},
      {"o4 L [ c4 ]2", 100, "0:60/24 24:60/24 48:60/24 72:60/24 96:60/24", 0, 48},
      {"o4 c4 ]0", 60, "0:60/24 24:60/24 48:60/24", 0, 24},
  };
  for (const Case& c : cases) {
    const YexImage image = test::CompiledImage(std::string("T\n200\nA ") + c.line + "\n");
    EXPECT_EQ(NotesOf(image.parts[0], c.until), c.notes) << c.line;
    // A fresh walker is needed, as the one in NotesOf is gone with its call. It stops as soon as
    // it reports a loop, and the limit ends the walk should none be found.
    PartWalker walker(image.parts[0], 0, 10000);
    PartEvent e;
    while (!walker.looped() && walker.Next(&e)) {
    }
    EXPECT_EQ(walker.loop_start(), c.loop_start) << c.line;
    EXPECT_EQ(walker.loop_ticks(), c.loop_ticks) << c.line;
  }
}

TEST(PartWalker, WarnsAboutLoopsItCannotPlayAsWritten) {
  struct Case {
    const char* line;
    const char* warning;
  } cases[] = {
      {"c4 ]2", "']2' has no '[': it repeats from the start of the part"},
      {"[ c4", "the '[' is never closed: its body plays once"},
      {"c4 [ v3 ]0", "the endless loop ']0' holds no time: it is played once"},
      {"v3 L v4", "the song loop after 'L' holds no time: the part stops at its end"},
  };
  for (const Case& c : cases) {
    const YexImage image = test::CompiledImage(std::string("T\n200\nA ") + c.line + "\n");
    std::vector<PlayWarning> warnings;
    // The walk is made only for its warnings; the notes are dropped.
    NotesOf(image.parts[0], 1000, &warnings);
    // Exactly one warning is wanted, and the assertion also keeps the lines below from indexing an
    // empty vector.
    ASSERT_EQ(warnings.size(), 1u) << c.line;
    EXPECT_EQ(warnings[0].message, c.warning);
    EXPECT_EQ(warnings[0].part, 0);
  }
}

TEST(Tempo, TimerBGivesTheTickAndTheBeat) {
  EXPECT_NEAR(TickSeconds(200, kDefaultClockHz), 0.0161538, 1e-7);
  // A beat is 24 ticks: 60 / (24 * 0.0161538) gives 154.76.
  EXPECT_NEAR(BeatsPerMinute(200, kDefaultClockHz), 154.76, 0.005);
  EXPECT_NEAR(TickSeconds(200, 2 * kDefaultClockHz), 0.0161538 / 2, 1e-7);
  EXPECT_EQ(MidiKey(49), 60);
}

TEST(SongWalk, ATempoChangeHoldsForEveryPartFromItsTick) {
  // Part B changes the tempo at tick 24; part A's second note comes after it.
  const YexImage image = test::CompiledImage("T\n200\nA o4 c4 d4 e4\nB r4 t100 r4\n");
  SongWalk walk(image, PlayOptions{});
  // These are the tick lengths under t200 and t100.
  const double slow = TickSeconds(200, kDefaultClockHz);
  const double fast = TickSeconds(100, kDefaultClockHz);
  std::vector<double> on;
  SongEvent e;
  while (walk.Next(&e)) {
    if (e.event.kind == EventKind::kNoteOn) on.push_back(e.seconds);
  }
  ASSERT_EQ(on.size(), 3u);
  EXPECT_DOUBLE_EQ(on[0], 0);
  EXPECT_NEAR(on[1], 24 * slow, 1e-12);
  // The second note starts on the very tick of the change, so its time is the same under either
  // tempo; only this third note shows that part B's command reached part A.
  EXPECT_NEAR(on[2], 24 * slow + 24 * fast, 1e-12);
}

TEST(PlanSong, ASongThatStopsEndsWithItsLongestPart) {
  const YexImage image = test::CompiledImage("T\n200\nt200\nA c1\nB c2 t100 c2 c2\n");
  const SongPlan plan = PlanSong(image, PlayOptions{});
  const double slow = TickSeconds(200, kDefaultClockHz);
  const double fast = TickSeconds(100, kDefaultClockHz);
  EXPECT_FALSE(plan.loops);
  // Part B is three halves of 48 ticks, 144 in all, against part A's 96. The tempo changes at tick
  // 48, which leaves 96 ticks of B and 48 of A under t100.
  EXPECT_EQ(plan.end_tick, 144);
  EXPECT_NEAR(plan.end_seconds, 48 * slow + 96 * fast, 1e-9);
  // Then the release of B's last note, on voice 0.
  EXPECT_NEAR(plan.tail_seconds, VoiceOf(0).ops[0].envelope.release, 1e-9);
  EXPECT_NEAR(plan.total_seconds, plan.end_seconds + plan.tail_seconds, 1e-9);
  EXPECT_EQ(plan.fade_seconds, 0);
  EXPECT_NEAR(plan.part_seconds[0], 48 * slow + 48 * fast, 1e-9);
  EXPECT_TRUE(plan.parts[0].plays);
  // Part C carries the shared tempo command but has no notes, and that does not count as playing.
  EXPECT_FALSE(plan.parts[2].plays);
  // The shared t200 in every part, then part B's t100.
  ASSERT_EQ(plan.tempo.size(), 11u);
  EXPECT_EQ(plan.tempo.back().tick, 48);
  EXPECT_EQ(plan.tempo.back().timer_b, 100);
  EXPECT_EQ(plan.tempo.back().part, 1);
}

TEST(PlanSong, ALoopingSongPlaysItsLoopsThenFades) {
  const YexImage image = test::CompiledImage("T\n200\nA c4 L c4 c4\nB c1\n");
  PlayOptions options;
  options.loops = 3;
  options.fade_seconds = 2;
  const SongPlan plan = PlanSong(image, options);
  const double tick = TickSeconds(200, kDefaultClockHz);
  EXPECT_TRUE(plan.loops);
  EXPECT_EQ(plan.parts[0].loop_start, 24);
  EXPECT_EQ(plan.parts[0].loop_ticks, 48);
  EXPECT_EQ(plan.parts[0].end_tick, 72);  // intro and one loop
  EXPECT_NEAR(plan.loop_seconds[0], 48 * tick, 1e-9);
  // The intro is played once and the loop three times: 24 + 144 = 168 ticks, where the fade then
  // begins.
  EXPECT_EQ(plan.end_tick, 24 + 3 * 48);  // past part B's 96
  EXPECT_NEAR(plan.fade_start, 168 * tick, 1e-9);
  EXPECT_NEAR(plan.total_seconds, 168 * tick + 2, 1e-9);
}

TEST(PlanSong, SongsWithoutEndAreCutAtTheMostTimeAllowed) {
  // Loops nested 255 deep with counts of 255, around a note of one tick and
  // around nothing; an endless loop of ticks at the fastest tempo.
  std::string deep_note = "T\n255\nA ";
  std::string deep_empty = "T\n255\nA ";
  // With every level closed by a count of 255, the body would be played 255 to the power of 255
  // times, so the plan has to stop without unrolling the loops. The empty variant never advances
  // the time, so there a limit on seconds alone would not end the walk.
  for (int i = 0; i < 255; ++i) deep_note += "[", deep_empty += "[";
  deep_note += "c%1";
  deep_empty += "v1";
  for (int i = 0; i < 255; ++i) deep_note += "]255", deep_empty += "]255";
  const std::string scores[] = {deep_note + "\n", deep_empty + "\n", "T\n255\nA [ c%1 ]0\n",
                                "T\n255\nA [ ]0 L\n"};
  PlayOptions options;
  options.max_seconds = 60;
  for (const std::string& score : scores) {
    const SongPlan plan = PlanSong(test::CompiledImage(score), options);
    EXPECT_LE(plan.total_seconds, 60.0);
  }
  const SongPlan deep = PlanSong(test::CompiledImage(deep_note + "\n"), options);
  EXPECT_TRUE(deep.cut);
  EXPECT_DOUBLE_EQ(deep.total_seconds, 60);
  // The fade lies inside the allowed time: it begins three seconds before the cut at 60.
  EXPECT_EQ(deep.fade_start, 57);
  // The song ends at the cut, for the MIDI file too, with the tempo or
  // without a change of it.
  EXPECT_EQ(deep.end_tick, static_cast<std::int64_t>(60 / TickSeconds(255, kDefaultClockHz)));
  const SongPlan changed =
      PlanSong(test::CompiledImage("T\n255\nA r%10 t100 [ [ c%1 ]255 ]255\n"), options);
  EXPECT_TRUE(changed.cut);
  const double fast = TickSeconds(255, kDefaultClockHz);
  // The first 10 ticks run at the header's 255 and the rest of the 60 seconds at t100. The cast
  // drops the unfinished tick, so the end stays within the limit.
  EXPECT_EQ(changed.end_tick,
            10 + static_cast<std::int64_t>((60 - 10 * fast) / TickSeconds(100, kDefaultClockHz)));
  EXPECT_LE(changed.end_seconds, 60);
}

}  // namespace
}  // namespace mml2yex::play
