// The midi2mml command end to end, on MIDI files that tools nobody here wrote
// made (mido) and read back (midicsv, mido), and on broken ones. Each score
// compiles under --lint without a warning, but for that of a Timer B value
// that reads as beats per minute, which every Timer B of about 47 to 125 bpm
// gets (-Wno-tempo).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"

namespace mml2yex {
namespace {

// The lines of `text` that begin with `head`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& head) {
  std::vector<std::string> out;
  for (const std::string& line : test::Lines(text)) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test. The matches keep their order in the text, and callers compare the whole vector:
    // an extra, missing or reordered message fails the test.
    if (line.rfind(head, 0) == 0) out.push_back(line);
  }
  return out;
}

// The notes of a MIDI file as midicsv reads it: key, and start and length
// in 24ths of a quarter note (exact in the files of these tests), the
// channels left out.
std::multiset<std::tuple<int, long long, long long>> CsvNotes(const std::string& path) {
  // A multiset, because two channels may strike the same key at the same time for the same length;
  // a plain set would fold them into one and hide a lost note.
  std::multiset<std::tuple<int, long long, long long>> notes;
  const std::string midicsv = test::ToolPath("midicsv", "midicsv");
  // Without midicsv the set is empty, so a caller must also check the number of notes: two empty
  // sets compare equal.
  if (midicsv.empty()) return notes;
  const test::RunResult r = test::Run({midicsv, path}, "/");
  EXPECT_EQ(r.status, 0) << r.err;
  long long division = 0;
  std::map<std::pair<int, int>, long long> on;
  for (const std::string& line : test::Lines(r.out)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    // midicsv puts a blank after each comma; it is dropped here so that the record names below
    // compare equal.
    for (std::string x; std::getline(fields, x, ',');)
      f.push_back(x.substr(x.find_first_not_of(' ')));
    if (f.size() >= 6 && f[2] == "Header") division = std::stoll(f[5]);
    if (f.size() < 6 || (f[2] != "Note_on_c" && f[2] != "Note_off_c")) continue;
    // Scaled by 24 before the division, so files of different resolutions meet on one scale: tick
    // 240 at 480 to the quarter gives 5760 / 480 = 12, and so does tick 48 at 96.
    const long long tick = std::stoll(f[1]) * 24;
    const std::pair<int, int> key{std::stoi(f[3]), std::stoi(f[4])};
    // A note-on of velocity 0 ends a note, as MIDI allows, and falls through to the branch below.
    // Notes are paired by channel and key, so the same key on another channel does not end this
    // one.
    if (f[2] == "Note_on_c" && std::stoi(f[5]) > 0) {
      on[key] = tick;
    } else if (on.count(key)) {
      // The integer divisions below would round silently. Tick 250 at 480 to the quarter is 12.5
      // 24ths and fails here instead of passing as 12.
      EXPECT_EQ(on[key] % division, 0);
      EXPECT_EQ(tick % division, 0);
      notes.emplace(key.second, on[key] / division, (tick - on[key]) / division);
      on.erase(key);
    }
  }
  return notes;
}

TEST(Midi2mml, ImportsFilesOfAnotherWriter) {
  test::TempDir dir;
  const std::string script = test::SourceDir() + "/tests/import/make_midi.py";
  const test::RunResult made = test::Run({"/usr/bin/python3", script, dir.path()}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err << " (python3-mido is needed)";
  // Both track layouts at three resolutions hold the same music, so every expectation below is the
  // same for all six files but for the name.
  for (int format : {0, 1}) {
    for (int division : {96, 480, 960}) {
      const std::string name = "song_" + std::to_string(format) + "_" + std::to_string(division);
      SCOPED_TRACE(name);
      const test::RunResult r = test::Midi2mml(dir, {name + ".mid"});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string at = name + ".mid: ";
      EXPECT_EQ(LinesWith(r.err, at + "lost: "),
                (std::vector<std::string>{
                    at + "lost: lyrics: 1 event, first in bar 1",
                    at + "lost: SysEx: 1 event, first in bar 1",
                    at + "lost: sustain pedal (control change 64): 2 events, first in bar 2",
                    at + "lost: pitch bend: 1 event, first in bar 4",
                }));
      EXPECT_EQ(LinesWith(r.err, at + "warning"), std::vector<std::string>{});
      EXPECT_EQ(LinesWith(r.err, at + "92 notes into 6 parts: "),
                std::vector<std::string>{at + "92 notes into 6 parts: channel 1 to A B C D, "
                                              "channel 2 to E, channel 10 (drums) to F"});
      // The bpm goes as 1 / (256 - Timer B): 184 leaves 72 and 169 leaves 87, and 120.37 x 72 and
      // 99.62 x 87 both come to about 8667. A tempo is therefore met only to the nearest step: for
      // 120 bpm, 183 and 185 would play at about 118.7 and 122.1.
      EXPECT_EQ(LinesWith(r.err, at + "tempo: "),
                (std::vector<std::string>{
                    at + "tempo: bar 1: 120.00 bpm in the file, plays at 120.37 (line 2: 184)",
                    at + "tempo: bar 3: 100.00 bpm in the file, plays at 99.62 (t169)"}));
      const test::RunResult compiled = test::Mml2yex(dir, {"--lint", "-Wno-tempo", name});
      EXPECT_EQ(compiled.status, 0);
      // The whole of standard error is compared, so any other message fails too.
      EXPECT_EQ(compiled.err, name + ".mml: 0 warnings\n");
      if (test::YexplayBinary().empty()) continue;
      // What the score plays is what the file held, as midicsv reads both.
      ASSERT_EQ(test::Yexplay(dir, {name + ".yex", "-o", name + ".back.mid"}).status, 0);
      const auto notes = CsvNotes(dir / (name + ".mid"));
      // The count keeps the comparison below from passing on two empty sets. CsvNotes leaves out
      // the channel, so notes of channel 1 still match after the importer has spread them over
      // parts A to D.
      EXPECT_EQ(notes.size(), 92u);
      EXPECT_EQ(CsvNotes(dir / (name + ".back.mid")), notes);
    }
  }
}

TEST(Midi2mml, RoundTripsThePreviewsMidiFileAsMidoReadsIt) {
  if (test::YexplayBinary().empty()) GTEST_SKIP() << "yexplay is not built";
  test::TempDir dir;
  test::WriteFile(dir / "song.mml", test::ReadFile(test::SourceDir() + "/examples/song.mml"));
  ASSERT_EQ(test::Mml2yex(dir, {"song"}).status, 0);
  ASSERT_EQ(test::Yexplay(dir, {"song.yex", "-o", "song.mid"}).status, 0);
  // The second half of the circle: the preview's MIDI file becomes a score again, is compiled and
  // played, and the last MIDI file is held against the first.
  const test::RunResult r = test::Midi2mml(dir, {"song.mid", "-o", "back.mml"});
  ASSERT_EQ(r.status, 0) << r.err;
  const test::RunResult compiled = test::Mml2yex(dir, {"--lint", "-Wno-tempo", "back"});
  EXPECT_EQ(compiled.err, "back.mml: 0 warnings\n");
  ASSERT_EQ(test::Yexplay(dir, {"back.yex", "-o", "back.mid"}).status, 0);
  // Key, start, length, velocity, and the channel's program, volume and pan.
  const test::RunResult same =
      test::Run({"/usr/bin/python3", test::SourceDir() + "/tests/import/midi_notes.py",
                 dir / "song.mid", dir / "back.mid"},
                dir.path());
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  // With --loops the round is a score of loops, as clean, that plays the
  // same: the preview's MIDI file of it is the one of the score without.
  const test::RunResult looped = test::Midi2mml(dir, {"--loops", "song.mid", "-o", "loops.mml"});
  ASSERT_EQ(looped.status, 0) << looped.err;
  // Both checks make sure that loops were really written; a score without them would pass the
  // comparisons below and prove nothing about --loops.
  EXPECT_NE(looped.err.find("song.mid: loops: "), std::string::npos) << looped.err;
  EXPECT_NE(test::ReadFile(dir / "loops.mml").find("]2"), std::string::npos)
      << test::ReadFile(dir / "loops.mml");
  EXPECT_EQ(test::Mml2yex(dir, {"--lint", "-Wno-tempo", "loops"}).err, "loops.mml: 0 warnings\n");
  ASSERT_EQ(test::Yexplay(dir, {"loops.yex", "-o", "loops.mid"}).status, 0);
  // Byte for byte, against the back.mid made above, so the round without loops has to come first.
  EXPECT_EQ(test::ReadFile(dir / "loops.mid"), test::ReadFile(dir / "back.mid"));
  const test::RunResult same_looped =
      test::Run({"/usr/bin/python3", test::SourceDir() + "/tests/import/midi_notes.py",
                 dir / "song.mid", dir / "loops.mid"},
                dir.path());
  EXPECT_EQ(same_looped.status, 0) << same_looped.out << same_looped.err;
}

TEST(Midi2mml, TellsOfBrokenFilesAndNeverHangs) {
  test::TempDir dir;
  // The lengths are given by hand here and below, since a string built from a bare literal would
  // stop at its first zero byte.
  const std::string header = std::string("MThd\0\0\0\6\0\1\0\1\0\x60", 14);
  const std::string note = std::string("\0\x90\x3C\x64\x60\x80\x3C\0", 8);
  const std::string end = std::string("\0\xFF\x2F\0", 4);
  // Wraps events in a track chunk whose length is four bytes, highest first. note + end is 8 + 4 =
  // 12 bytes, the figure in the messages below; cutting the chunk to 12 bytes leaves its 8 of
  // header and 4 of events.
  const auto track = [](const std::string& events) {
    const std::size_t n = events.size();
    return std::string("MTrk") + static_cast<char>(n >> 24) + static_cast<char>(n >> 16) +
           static_cast<char>(n >> 8) + static_cast<char>(n) + events;
  };
  std::string random_bytes;
  // A fixed formula, so each run sees the same bytes. The first is 0, which already differs from
  // the MThd that opens a MIDI file.
  for (int i = 0; i < 4096; ++i) random_bytes += static_cast<char>(i * 7919 % 251);
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    const char* says;
  } cases[] = {
      {"zero-length", "", 1, "error: the file is empty"},
      {"random", random_bytes, 1, "error: not a Standard MIDI File"},
      {"format 2", std::string("MThd\0\0\0\6\0\2\0\1\0\x60", 14) + track(note + end), 1,
       "error: format 2"},
      {"SMPTE", std::string("MThd\0\0\0\6\0\1\0\1\xE2\x50", 14) + track(note + end), 1,
       "error: the file is timed in SMPTE frames (30 frames a second, 80 ticks a frame)"},
      {"truncated", header + track(note + end).substr(0, 12), 1,
       "warning: track 1's chunk says 12 bytes, the file holds 4"},
      {"past the end", header + std::string("MTrk\0\0\1\0", 8) + note + end, 0,
       "warning: track 1's chunk says 256 bytes, the file holds 12"},
      {"delta of 2^32", header + track(std::string("\x90\x80\x80\x80\0", 5) + note + end), 1,
       "warning: track 1: a delta time longer than four bytes"},
      {"no end", header + track(note), 0, "warning: track 1 has no end-of-track event"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(dir / "in.mid", c.bytes);
    test::RunLimits limits;
    // A run that hangs is ended by the limit and fails on its status, instead of stalling the
    // whole test.
    limits.max_seconds = 20;
    const test::RunResult r = test::Midi2mml(dir, {"in.mid"}, limits);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find("in.mid: " + std::string(c.says)), std::string::npos) << r.err;
    // All cases share one directory, so this holds only if no earlier case left a score behind.
    // The successful ones delete theirs before the --strict run, which must not write another.
    EXPECT_EQ(test::FileExists(dir / "in.mml"), c.status == 0);
    if (c.status == 0) {
      EXPECT_EQ(test::Mml2yex(dir, {"--lint", "-Wno-tempo", "in"}).err, "in.mml: 0 warnings\n");
      // With --strict what was read past is an error, and nothing is written.
      std::remove((dir / "in.mml").c_str());
      const test::RunResult strict = test::Midi2mml(dir, {"--strict", "in.mid"}, limits);
      EXPECT_EQ(strict.status, 1);
      EXPECT_NE(strict.err.find("--strict makes that an error: no score written"),
                std::string::npos);
      EXPECT_FALSE(test::FileExists(dir / "in.mml"));
    }
  }
}

TEST(Midi2mml, CommandLine) {
  test::TempDir dir;
  // One track of 12 bytes, again 8 for the note and 4 for the end, with no title in it.
  const std::string song =
      std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + "MTrk" + std::string("\0\0\0\x0C", 4) +
      std::string("\0\x90\x3C\x64\x60\x80\x3C\0", 8) + std::string("\0\xFF\x2F\0", 4);
  test::WriteFile(dir / "Tune.MID", song);
  // The score is named after the file; its title too, when the file has none.
  test::RunResult r = test::Midi2mml(dir, {"Tune.MID"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::Lines(test::ReadFile(dir / "Tune.mml"))[0], "Tune");
  EXPECT_NE(r.err.find("Tune.MID: lost: nothing"), std::string::npos) << r.err;
  r = test::Midi2mml(dir, {"-o", "-", "Tune.MID"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, test::ReadFile(dir / "Tune.mml"));
  // --strict passes here because nothing in this file is lost or read past.
  r = test::Midi2mml(dir,
                     {"--grid", "1/16", "--map", "1:C", "--strict", "-o", "x.mml", "Tune.MID"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The line break in front ties the match to the start of a line, so the note must be in part C,
  // where --map sends channel 1. The quarter note c and the rest r2. of three quarters fill a bar
  // of four.
  EXPECT_NE(test::ReadFile(dir / "x.mml").find("\nC o4 l4 @1cr2.\n"), std::string::npos)
      << test::ReadFile(dir / "x.mml");
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"--map", "1:K", "Tune.MID"}, "midi2mml: --map: 'K' is no part: A to J"},
      {{"--grid", "1/7", "Tune.MID"}, "midi2mml: --grid takes a note length 1/N"},
      {{"--loud", "Tune.MID"}, "midi2mml: unknown option --loud"},
      {{"--loops=2", "Tune.MID"}, "midi2mml: unknown option --loops=2"},
      {{}, "midi2mml: no MIDI file given"},
      {{"missing.mid"}, "missing.mid: error: cannot open the MIDI file: No such file"},
      {{"-o", "Tune.MID", "Tune.MID"}, "Tune.MID: error: the score would overwrite the MIDI file"},
  };
  for (const auto& [args, says] : bad) {
    r = test::Midi2mml(dir, args);
    EXPECT_EQ(r.status, 1);
    // Standard error must begin with the text; what follows it, such as the rest of the system's
    // message, is left open.
    EXPECT_EQ(r.err.rfind(says, 0), 0u) << r.err;
  }
  // The last bad command names the MIDI file as its own output, so its bytes are checked as well
  // as the refusal.
  EXPECT_EQ(test::ReadFile(dir / "Tune.MID"), song);
}

}  // namespace
}  // namespace mml2yex
