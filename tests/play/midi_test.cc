#include "play/midi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "play/voices.h"
#include "test_support.h"

namespace mml2yex::play {
namespace {

std::string Csv(const std::vector<std::uint8_t>& midi) {
  // midicsv reads the file on its own: the check that the bytes are a MIDI
  // file, and what it holds.
  const std::string midicsv = test::ToolPath("midicsv", "midicsv");
  if (midicsv.empty()) return "";
  test::TempDir dir;
  test::WriteFile(dir / "song.mid", std::string(midi.begin(), midi.end()));
  const test::RunResult r = test::Run({midicsv, dir / "song.mid"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

std::string CsvOf(const std::string& score, const PlayOptions& options = {},
                  std::uint32_t mask = kAllParts) {
  return Csv(MidiBytes(test::CompiledImage(score), options, mask));
}

// One line of midicsv's output: track (from 1), tick, type, and the rest.
struct Row {
  int track = 0;
  long long tick = 0;
  std::string type;
  std::vector<std::string> args;
};

std::vector<Row> Rows(const std::string& csv, const std::string& type) {
  std::vector<Row> rows;
  std::istringstream lines(csv);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t comma; (comma = line.find(", ", start)) != std::string::npos;
         start = comma + 2) {
      fields.push_back(line.substr(start, comma - start));
    }
    fields.push_back(line.substr(start));
    if (fields.size() < 3 || fields[2] != type) continue;
    rows.push_back({std::stoi(fields[0]), std::stoll(fields[1]), fields[2],
                    std::vector<std::string>(fields.begin() + 3, fields.end())});
  }
  return rows;
}

// "tick:args" of every row of `type` in `track`.
std::string Events(const std::string& csv, const std::string& type, int track) {
  std::string out;
  for (const Row& row : Rows(csv, type)) {
    if (row.track != track) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(row.tick);
    for (std::size_t i = 0; i < row.args.size(); ++i) out += (i ? "/" : ":") + row.args[i];
  }
  return out;
}

TEST(MidiFile, ASmallSongIsExactlyItsEvents) {
  // A: voice 3 (Lead 1, program 80), v12 (-9 dB), a tie, a rest, then v15
  // (-4.5 dB); B starts on voice 0 (Ocarina, 79) at the volume of v15.
  // B: left only, and a tempo change at tick 24 for the whole song.
  const std::string csv = CsvOf("Song\n200\nA o4 @3 v12 c4 &8 r8 v15 d8\nB o3 p2 e4 t100 g4\n");
  EXPECT_EQ(csv,
            "0, 0, Header, 1, 3, 24\n"
            "1, 0, Start_track\n"
            "1, 0, Title_t, \"Song\"\n"
            "1, 0, Tempo, 387692\n"
            "1, 24, Tempo, 1080000\n"
            "1, 60, End_track\n"
            "2, 0, Start_track\n"
            "2, 0, Title_t, \"A\"\n"
            "2, 0, Text_t, \"voice 3: square\"\n"
            "2, 0, Program_c, 0, 80\n"
            "2, 0, Control_c, 0, 7, 76\n"
            "2, 0, Control_c, 0, 10, 64\n"
            "2, 0, Note_on_c, 0, 60, 100\n"
            "2, 36, Note_off_c, 0, 60, 0\n"
            "2, 48, Control_c, 0, 7, 98\n"
            "2, 48, Note_on_c, 0, 62, 100\n"
            "2, 60, Note_off_c, 0, 62, 0\n"
            "2, 60, End_track\n"
            "3, 0, Start_track\n"
            "3, 0, Title_t, \"B\"\n"
            "3, 0, Text_t, \"voice 0: sine\"\n"
            "3, 0, Program_c, 1, 79\n"
            "3, 0, Control_c, 1, 7, 98\n"
            "3, 0, Control_c, 1, 10, 0\n"
            "3, 0, Note_on_c, 1, 52, 100\n"
            "3, 24, Note_off_c, 1, 52, 0\n"
            "3, 24, Note_on_c, 1, 55, 100\n"
            "3, 48, Note_off_c, 1, 55, 0\n"
            "3, 48, End_track\n"
            "0, 0, End_of_file\n");
}

// Each voice is the General MIDI program nearest to it; an '@' past the
// bank is the voice it picks, named in a text event. The drums play on
// channel 10 (index 9) on the drum map's keys, as loud as the part's volume.
TEST(MidiFile, EachVoiceIsItsNearestProgramAndTheDrumsPlayOnChannel10) {
  const std::string csv =
      CsvOf("T\n200\nA @1 o4 c4 @10 d4 @8 o2 c4 d4 f+4 > c4 v10 < c4 @4 e4 @17 d4\n");
  EXPECT_EQ(Events(csv, "Text_t", 2),
            "0:\"voice 1: electric piano\" 48:\"voice 8: drums\" 168:\"voice 4: bass\" "
            "192:\"voice 8: drums\"");
  EXPECT_EQ(Events(csv, "Program_c", 2), "0:0/4 168:0/38");
  EXPECT_EQ(Events(csv, "Note_on_c", 2),
            "0:0/60/100 24:0/62/100 48:9/36/98 72:9/38/98 96:9/42/98 120:9/42/98 144:9/36/64 "
            "168:0/40/100 192:9/38/64");
  EXPECT_EQ(Events(csv, "Note_off_c", 2),
            "24:0/60/0 48:0/62/0 72:9/36/0 96:9/38/0 120:9/42/0 144:9/42/0 168:9/36/0 192:0/40/0 "
            "216:9/38/0");
  // The table of the voices and their programs, as the README gives it.
  const int programs[] = {79, 4, 62, 80, 38, 16, 14, 48};
  for (int voice = 0; voice < 8; ++voice) {
    for (int timbre : {voice, voice + kVoiceCount, voice + 27 * kVoiceCount}) {
      if (timbre > 255) continue;
      const std::string one = CsvOf("T\n200\nA @" + std::to_string(timbre) + " c4\n");
      EXPECT_EQ(Events(one, "Program_c", 2), "0:0/" + std::to_string(programs[voice])) << timbre;
      EXPECT_EQ(Events(one, "Text_t", 2),
                "0:\"voice " + std::to_string(voice) + ": " + VoiceName(voice) + "\"")
          << timbre;
    }
  }
  // A drum heard on neither side is not struck.
  EXPECT_EQ(Events(CsvOf("T\n200\nA @8 o2 c4 p0 d4 p2 d4\n"), "Note_on_c", 2),
            "0:9/36/98 48:9/38/98");
}

TEST(MidiFile, TempoComesFromTheHeaderAndEveryChangeTheSongMeets) {
  // The shared t200 repeats the header's tempo in every part: no new event.
  const std::string score = "T\n200\nt200\nA c4 t100 c4\nB c2 t50 c4\n";
  EXPECT_EQ(Events(CsvOf(score), "Tempo", 1), "0:387692 24:1080000 48:1426154");
  PlayOptions fast;
  fast.clock_hz = 2 * kDefaultClockHz;
  EXPECT_EQ(Events(CsvOf(score, fast), "Tempo", 1), "0:193846 24:540000 48:713077");
  // Two changes at one tick: the one the song meets last holds.
  EXPECT_EQ(Events(CsvOf("T\n200\nA c4 t100 c4\nB r4 t120 c4\n"), "Tempo", 1),
            "0:387692 24:941538");
  // Clocks far out of the ordinary still give a tempo that an event holds.
  EXPECT_EQ(MidiTempo(0, 1000), 0xFFFFFFu);
  EXPECT_EQ(MidiTempo(255, 1e12), 1u);
}

TEST(MidiFile, VolumeFollowsThePanAndComesBackWhenThePartIsHeardAgain) {
  // v12 and v15 are 76 and 98 on the curve; p0 is silence, p1 right only.
  const std::string csv = CsvOf("T\n200\nA v12 c4 p0 d4 v15 e4 p1 f4 p3 v0 g4\n");
  EXPECT_EQ(Events(csv, "Control_c", 2),
            "0:0/7/76 0:0/10/64 24:0/7/0 72:0/7/98 72:0/10/127 96:0/7/27 96:0/10/64");
}

TEST(MidiFile, EveryNoteOfExpandedLoopsIsThere) {
  // A: 2 x (1 + 3 x 2) + 1 notes; B: 4.
  const std::string csv = CsvOf("T\n200\nA [ c4 [ d8 e8 ]3 ]2 f4\nB [ c8 ]4\n");
  int a = 0, b = 0;
  for (const Row& row : Rows(csv, "Note_on_c")) (row.track == 2 ? a : b)++;
  EXPECT_EQ(a, 15);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(Rows(csv, "Note_off_c").size(), 19u);
}

TEST(MidiFile, LoopMarkersStandWhereThePartsLoopBeginsAndEnds) {
  struct Case {
    const char* part;
    const char* markers;
  } cases[] = {
      {"c4 L d4 e4", "24:\"loopStart\" 72:\"loopEnd\""},
      {"c4 [ d4 e8 ]0", "24:\"loopStart\" 60:\"loopEnd\""},
      {"L c4 v3 [ d8 ]2", "0:\"loopStart\" 48:\"loopEnd\""},
      {"c4 d4", ""},
  };
  for (const Case& c : cases) {
    const std::string csv = CsvOf(std::string("T\n200\nA ") + c.part + "\n");
    EXPECT_EQ(Events(csv, "Marker_t", 2), c.markers) << c.part;
  }
  // The marker comes before what the loop's first tick holds.
  const std::string csv = CsvOf("T\n200\nA c4 L v10 d4\n");
  EXPECT_NE(csv.find("2, 24, Marker_t, \"loopStart\"\n2, 24, Note_off_c"), std::string::npos)
      << csv;
}

TEST(MidiFile, TheSongEndsWhenItsLoopsAreDone) {
  // A loops from 24 for 48 ticks; B stops at 12; C's loop of 50 ticks is in
  // the middle of a note when the song ends.
  const std::string score = "T\n200\nA c4 L d4 e4\nB c8\nC L c%50\n";
  struct Case {
    int loops;
    const char* a_off;
    const char* c_off;
    const char* ends;
  } cases[] = {
      {1, "24:0/60/0 48:0/62/0 72:0/64/0", "50:2/60/0 72:2/60/0", "1:72 2:72 3:12 4:72"},
      {2, "24:0/60/0 48:0/62/0 72:0/64/0 96:0/62/0 120:0/64/0", "50:2/60/0 100:2/60/0 120:2/60/0",
       "1:120 2:120 3:12 4:120"},
  };
  for (const Case& c : cases) {
    PlayOptions options;
    options.loops = c.loops;
    const std::string csv = CsvOf(score, options);
    EXPECT_EQ(Events(csv, "Note_off_c", 2), c.a_off) << c.loops;
    EXPECT_EQ(Events(csv, "Note_off_c", 4), c.c_off) << c.loops;
    std::string ends;
    for (const Row& row : Rows(csv, "End_track")) {
      if (!ends.empty()) ends += ' ';
      ends += std::to_string(row.track) + ":" + std::to_string(row.tick);
    }
    EXPECT_EQ(ends, c.ends) << c.loops;
  }
}

TEST(MidiFile, TenPartsLeaveTheDrumChannelToTheDrums) {
  std::string score = "T\n200\n";
  for (int part = 0; part < kPartCount; ++part)
    score += std::string(1, PartLetter(part)) + " v10 c4\n";
  const std::string csv = CsvOf(score);
  std::set<std::string> channels;
  for (const char* type : {"Note_on_c", "Note_off_c", "Control_c", "Program_c"}) {
    for (const Row& row : Rows(csv, type)) channels.insert(row.args.at(0));
  }
  EXPECT_EQ(channels, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "10"}));
  EXPECT_EQ(Events(csv, "Note_on_c", 11), "0:10/60/100");
}

TEST(MidiFile, ThePartMaskChoosesTheTracksAndSilentPartsHaveNone) {
  // C plays no note.
  const std::string score = "Song\n200\nA c4\nB d4\nC v3 r4\nD e4\n";
  const std::string csv = CsvOf(score, {}, (1u << 1) | (1u << 2) | (1u << 3));
  EXPECT_EQ(Rows(csv, "Header").at(0).args.at(1), "3");
  std::string names;
  for (const Row& row : Rows(csv, "Title_t")) names += row.args.at(0);
  EXPECT_EQ(names, "\"Song\"\"B\"\"D\"");
  EXPECT_EQ(Events(csv, "Note_on_c", 2), "0:1/62/100");
  EXPECT_EQ(Events(csv, "Note_on_c", 3), "0:3/64/100");

  const std::string none = CsvOf(score, {}, 0);
  EXPECT_EQ(Rows(none, "Header").at(0).args.at(1), "1");
  EXPECT_TRUE(Rows(none, "Note_on_c").empty());
}

TEST(MidiFile, ASilenceLongerThanOneDeltaTimeIsBridged) {
  // 255^3 x 20 ticks of rest, past the 2^28 - 1 a delta time holds; the
  // clock makes the ticks short enough for the walks to go that far.
  PlayOptions options;
  options.clock_hz = 1e12;
  const std::string csv = CsvOf("T\n200\nA [ [ [ r%255 ]255 ]255 ]20 c4\n", options);
  EXPECT_EQ(Events(csv, "Note_on_c", 2), "331627500:0/60/100");
  EXPECT_EQ(Events(csv, "Note_off_c", 2), "331627524:0/60/0");
  EXPECT_EQ(Events(csv, "End_track", 1), "331627524");
}

TEST(MidiFile, ItsLengthIsKnownBeforeAByteIsWritten) {
  const char* scores[] = {
      "Song\n200\nA @3 v12 c4 & d8 r8 v15 e4\nB c1\n",
      "T\n200\nA c4 t100 [ d8 e8 ]3 L f4 g4\nB [ t150 c8 ]0\nC t220 v3 r4\n",
  };
  for (const char* score : scores) {
    const YexImage image = test::CompiledImage(score);
    const SongPlan plan = PlanSong(image, PlayOptions{});
    const std::uint64_t size = MidiBytes(image, PlayOptions{}).size();
    const MidiFile file(image, plan, PlayOptions{}, kAllParts, size);
    EXPECT_FALSE(file.over()) << score;
    EXPECT_EQ(file.size(), size) << score;
    EXPECT_TRUE(MidiFile(image, plan, PlayOptions{}, kAllParts, size - 1).over()) << score;
  }
  // A bound stops the count soon after it: not the hour of notes, 120 MB.
  const YexImage hour = test::CompiledImage("T\n255\nA [ [ [ [ c%1 ]255 ]255 ]255 ]255\n");
  const SongPlan plan = PlanSong(hour, PlayOptions{});
  const MidiFile bounded(hour, plan, PlayOptions{}, kAllParts, 1000);
  EXPECT_TRUE(bounded.over());
  EXPECT_GT(bounded.size(), 1000u);
  EXPECT_LT(bounded.size(), 1100u);
}

}  // namespace
}  // namespace mml2yex::play
