#include "import/import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "play/midi.h"
#include "play/score_lint.h"
#include "play/voices.h"
#include "test_support.h"

namespace mml2yex::import {
namespace {

using test::Bytes;

// A MIDI file put together byte by byte, for what a writer of whole files
// would not write: broken ones, running status.
std::string Vlq(std::uint64_t v) {
  std::string out(1, static_cast<char>(v & 0x7F));
  while (v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return out;
}
std::string U32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string Header(int format, int tracks, int division) {
  return std::string("MThd") + U32(6) +
         std::string{0,
                     static_cast<char>(format),
                     0,
                     static_cast<char>(tracks),
                     static_cast<char>(division >> 8),
                     static_cast<char>(division)};
}
std::string Track(const std::string& events) { return "MTrk" + U32(events.size()) + events; }
const std::string kEnd = std::string("\x00\xFF\x2F\x00", 4);

MidiFileData Read(const std::string& bytes) {
  return ReadMidi(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
// Every event of a file, as a walk meets them.
std::vector<MidiEvent> EventsOf(const MidiFileData& file) {
  std::vector<MidiEvent> events;
  MidiEvents walk(file);
  for (MidiEvent e; walk.Next(&e);) events.push_back(e);
  return events;
}

ImportResult Import(const std::string& bytes, const ImportOptions& options = {}) {
  return ImportMidi(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), options);
}
ImportResult Import(const Bytes& bytes, const ImportOptions& options = {}) {
  return ImportMidi(bytes.data(), bytes.size(), options);
}

// Note-on and note-off of `key` on channel `ch`, `ticks` apart, after `delta`.
std::string Note(int delta, int ch, int key, int ticks, int velocity = 100) {
  return Vlq(delta) +
         std::string{static_cast<char>(0x90 | ch), static_cast<char>(key),
                     static_cast<char>(velocity)} +
         Vlq(ticks) + std::string{static_cast<char>(0x80 | ch), static_cast<char>(key), 0};
}

TEST(MidiReader, RefusesWhatItCannotReadAndReadsPastWhatItCan) {
  const std::string note = Note(0, 0, 60, 96);
  const std::string song = Header(1, 1, 96) + Track(note + kEnd);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;    // what the refusal says, or empty
    const char* warning;  // what a warning says, or empty
    int notes;
  } cases[] = {
      {"zero-length file", "", "the file is empty", "", 0},
      {"no header", "RIFF....WAVEfmt ", "does not begin with \"MThd\"", "", 0},
      {"truncated header", song.substr(0, 10), "ends inside its header", "", 0},
      {"format 2", Header(2, 1, 96) + Track(note + kEnd), "format 2", "", 0},
      {"SMPTE division", Header(1, 1, 0xE728) + Track(note + kEnd),
       "SMPTE frames (25 frames a second, 40 ticks a frame)", "", 0},
      {"division 0", Header(1, 1, 0) + Track(note + kEnd), "0 ticks per quarter", "", 0},
      {"no track", Header(1, 0, 96), "holds no track", "", 0},
      {"well formed", song, "", "", 1},
      {"chunk length past the end", Header(1, 1, 96) + "MTrk" + U32(1000) + note + kEnd, "",
       "chunk says 1000 bytes, the file holds 12", 1},
      {"truncated in an event", song.substr(0, song.size() - 6), "",
       "the track ends inside a note or value", 1},
      {"delta of 2^32 ticks", Header(1, 1, 96) + Track(Vlq(std::uint64_t{1} << 32) + note + kEnd),
       "", "a delta time longer than four bytes", 0},
      {"no end of track", Header(1, 1, 96) + Track(note), "", "track 1 has no end-of-track", 1},
      {"data byte with no status", Header(1, 1, 96) + Track(std::string("\x00\x3C\x40", 3)), "",
       "a data byte with no status before it", 0},
      {"header counts other tracks", Header(1, 3, 96) + Track(note + kEnd), "",
       "the header says 3 tracks, the file holds 1", 1},
      // Running status: a note-on status, then its data alone twice, the
      // second a note-off by velocity 0.
      {"running status",
       Header(0, 1, 96) + Track(std::string("\x00\x90\x3C\x64\x60\x3C\x00", 7) + kEnd), "", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const MidiFileData file = Read(c.bytes);
      EXPECT_STREQ(c.error, "");
      std::string warnings;
      for (const std::string& w : file.warnings) warnings += w + "\n";
      EXPECT_EQ(warnings.empty(), !*c.warning) << warnings;
      EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
      int notes = 0;
      for (const MidiEvent& e : EventsOf(file)) notes += (e.status & 0xF0) == 0x90;
      EXPECT_EQ(notes, c.notes);
    } catch (const MidiError& e) {
      ASSERT_STRNE(c.error, "") << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(MidiReader, RandomBytesAreReadOrRefusedWithinTheirLength) {
  std::mt19937 random(7);
  const std::string song = Header(1, 1, 96) + Track(Note(0, 0, 60, 96) + kEnd);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes = song;
    for (int k = 0; k < 4; ++k) bytes[random() % bytes.size()] = static_cast<char>(random());
    bytes.resize(random() % (bytes.size() + 1));
    try {
      const MidiFileData file = Read(bytes);
      EXPECT_LE(EventsOf(file).size(), bytes.size());
    } catch (const MidiError&) {
    }
  }
}

TEST(Import, ParsesMapAndGrid) {
  ChannelMap map;
  EXPECT_EQ(ParseMap("1:A,2:BC,10:J", &map), "");
  EXPECT_EQ(map.parts[0], "A");
  EXPECT_EQ(map.parts[1], "BC");
  EXPECT_EQ(map.parts[9], "J");
  EXPECT_EQ(map.parts[2], "");
  for (const char* bad :
       {"", "1", "1:", ":A", "0:A", "17:A", "1:K", "1:a", "1:A,2:A", "1:A,1:B", "x:A", "1:A,"}) {
    SCOPED_TRACE(bad);
    ChannelMap m;
    EXPECT_NE(ParseMap(bad, &m), "");
  }
  const std::pair<const char*, int> grids[] = {{"1/16", 6}, {"1/12", 8}, {"1/4", 24}, {"1/96", 1},
                                               {"1/5", 0},  {"1/0", 0},  {"2/16", 0}, {"16", 0}};
  for (const auto& [text, ticks] : grids) {
    SCOPED_TRACE(text);
    int got = 0;
    EXPECT_EQ(ParseGrid(text, &got).empty(), ticks != 0);
    if (ticks) {
      EXPECT_EQ(got, ticks);
    }
  }
}

TEST(Import, ProgramsComeBackToTheVoicesThatGaveThem) {
  for (int v = 0; v < play::kVoiceCount; ++v) {
    const play::Voice& voice = play::VoiceOf(v);
    if (voice.midi_program >= 0) {
      EXPECT_EQ(play::VoiceForProgram(voice.midi_program), v);
    }
  }
  EXPECT_EQ(play::VoiceOf(play::DrumVoice()).source, play::Source::kDrums);
  // A program of no voice plays on one of its family: an acoustic piano on
  // the electric piano, a fingered bass on the bass.
  EXPECT_EQ(play::VoiceOf(play::VoiceForProgram(0)).midi_program, 4);
  EXPECT_EQ(play::VoiceOf(play::VoiceForProgram(33)).midi_program, 38);
}

// Each note of a MIDI file (the preview's, so one channel to a part and the
// drums on their own), as our reader sees it: key, start, length, velocity,
// and its channel's program, volume and pan then; the channels left out.
using MidiNote = std::tuple<int, std::uint64_t, std::uint64_t, int, int, int, int>;
std::multiset<MidiNote> NotesOf(const Bytes& midi) {
  const MidiFileData file = ReadMidi(midi.data(), midi.size());
  std::multiset<MidiNote> notes;
  struct Channel {
    int program = 0, volume = 100, pan = 64;
    std::map<int, std::pair<std::uint64_t, int>> on;
  };
  std::map<int, Channel> channels;
  for (const MidiEvent& e : EventsOf(file)) {
    if (e.status >= 0xF0) continue;
    Channel& ch = channels[e.status & 0x0F];
    const bool drum = (e.status & 0x0F) == 9;
    switch (e.status & 0xF0) {
      case 0xC0: ch.program = e.a; break;
      case 0xB0:
        if (e.a == 7) ch.volume = e.b;
        if (e.a == 10) ch.pan = e.b;
        break;
      case 0x90: ch.on[e.a] = {e.tick, e.b}; break;
      case 0x80: {
        const auto [start, velocity] = ch.on.at(e.a);
        notes.emplace(e.a, start, e.tick - start, velocity, drum ? -1 : ch.program,
                      drum ? -1 : ch.volume, drum ? -1 : ch.pan);
        ch.on.erase(e.a);
        break;
      }
    }
  }
  return notes;
}

std::vector<std::pair<std::uint64_t, std::uint32_t>> TemposOf(const Bytes& midi) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> tempos;
  for (const MidiEvent& e : EventsOf(ReadMidi(midi.data(), midi.size()))) {
    if (e.status != kStatusMeta || e.a != kMetaTempo) continue;
    if (!tempos.empty() && tempos.back().first == e.tick) tempos.pop_back();
    if (tempos.empty() || tempos.back().second != e.value) tempos.emplace_back(e.tick, e.value);
  }
  return tempos;
}

// The score compiles without an error or a warning, as mml2yex --lint
// lints it; but for the warning of a Timer B value that reads as a number
// of beats per minute, which every Timer B of about 47 to 125 bpm gets.
LintOptions NoTempoWarning() {
  LintOptions options;
  options.disabled.insert(WarningKind::kTempo);
  return options;
}
Bytes CompileClean(const std::string& mml) {
  const play::LintedScore linted = play::LintScoreText(mml, "import.mml", NoTempoWarning());
  for (const Diagnostic& d : linted.diagnostics) ADD_FAILURE() << d.message << "\n" << mml;
  EXPECT_TRUE(linted.output.empty());
  return linted.outcome.yex ? *linted.outcome.yex : Bytes();
}

// The score that --loops writes lints as clean, and plays what `yex`, the
// score without them, plays: the preview's MIDI file of both is the same,
// byte for byte (notes, ticks, tempi, volume, pan, voices). Gives the score.
std::string ExpectLoopsPlayTheSame(const Bytes& midi, const Bytes& yex) {
  ImportOptions options;
  options.loops = true;
  const ImportResult looped = Import(midi, options);
  const Bytes looped_yex = CompileClean(looped.mml);
  if (looped_yex.empty()) return looped.mml;
  EXPECT_EQ(static_cast<std::int64_t>(looped_yex.size()), looped.yex_bytes) << looped.mml;
  EXPECT_EQ(play::MidiBytes(test::ImageOf(looped_yex), {}), play::MidiBytes(test::ImageOf(yex), {}))
      << looped.mml;
  return looped.mml;
}

// A score through the preview's MIDI file, the import and the compiler plays
// the same notes, at the same ticks and tempo, with the same volume, pan and
// voice, and loses nothing on the way.
void ExpectRoundTrip(const std::string& score) {
  const Bytes midi = play::MidiBytes(test::CompiledImage(score), {});
  const ImportResult imported = Import(midi);
  for (const Loss& loss : imported.losses) {
    // The preview's own texts: each voice's name, the parts' names, the loop's markers.
    if (loss.what != "text events" && loss.what != "track names" && loss.what != "markers") {
      ADD_FAILURE() << "lost " << loss.what << " " << loss.count << "\n" << score;
    }
  }
  EXPECT_TRUE(imported.warnings.empty());
  EXPECT_EQ(imported.max_error_ms, 0);
  const Bytes yex = CompileClean(imported.mml);
  if (yex.empty()) return;
  EXPECT_EQ(static_cast<std::int64_t>(yex.size()), imported.yex_bytes);
  const Bytes again = play::MidiBytes(test::ImageOf(yex), {});
  const std::multiset<MidiNote> a = NotesOf(again), b = NotesOf(midi);
  std::vector<MidiNote> only_a, only_b;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_b));
  for (std::size_t k = 0; k < only_a.size() && k < 3; ++k) {
    const auto& [key, start, length, velocity, program, volume, pan] = only_a[k];
    ADD_FAILURE() << "only after the import: key " << key << " at " << start << " for " << length
                  << ", velocity " << velocity << ", program " << program << ", volume " << volume
                  << ", pan " << pan;
  }
  for (std::size_t k = 0; k < only_b.size() && k < 3; ++k) {
    const auto& [key, start, length, velocity, program, volume, pan] = only_b[k];
    ADD_FAILURE() << "only before the import: key " << key << " at " << start << " for " << length
                  << ", velocity " << velocity << ", program " << program << ", volume " << volume
                  << ", pan " << pan;
  }
  if (!only_a.empty() || !only_b.empty()) ADD_FAILURE() << score << "\n" << imported.mml;
  EXPECT_EQ(TemposOf(again), TemposOf(midi)) << score << "\n" << imported.mml;
  ExpectLoopsPlayTheSame(midi, yex);
}

TEST(Import, RoundTripsThroughThePreviewsMidiFile) {
  const char* scores[] = {
      "Example\n200\nA o4 l8 cdefgab>c<\nB o3 l2 v10 p2 @4 c e g c\nC @8 l16 o2 ccf+fd8f+8\n",
      // Ties across bars, long notes, lengths with no form, a tempo change
      // inside a note of part A, the lowest and highest notes.
      "Ties\n180\nA l1 c&1&4 d%30 t150 e%200 f32 o0 c o7 b+\nB o5 l%7 cdefgab t200 r1 c\n",
      // Loops, expanded by the preview; volume and pan on every note.
      "Loops\n190\nA [ v3 p1 c8 v15 p2 d8 p3 e4 ]3 L o3 g2\nB @5 [ o2 c4 > c4 ]6\n",
      // A voice changed inside a tied note, alone and with the volume,
      // across a bar line and inside a loop.
      "Voices\n200\nA o4 c4 @5 &4 d4 v10 @3 &8 e8 g2 @6 &1\nB o3 l4 [ c @7 &8 e8 @1 g ]2\n",
  };
  for (const char* score : scores) ExpectRoundTrip(score);
  const std::string example = test::ReadFile(test::SourceDir() + "/examples/song.mml");
  ExpectRoundTrip(example);
}

TEST(Import, RoundTripsGeneratedSongs) {
  std::mt19937 random(25);
  const int lengths[] = {3, 6, 8, 9, 12, 16, 18, 24, 32, 36, 48, 72, 96, 144, 7, 30, 200};
  for (int song = 0; song < 12; ++song) {
    std::string score =
        "Song " + std::to_string(song) + "\n" + std::to_string(150 + song * 7) + "\n";
    const int parts = 1 + static_cast<int>(random() % 10);
    for (int p = 0; p < parts; ++p) {
      std::string line = std::string(1, PartLetter(p)) + " o" + std::to_string(1 + random() % 6);
      for (int n = 0; n < 40; ++n) {
        const int r = static_cast<int>(random() % 20);
        if (r == 0) line += " v" + std::to_string(random() % 16);
        if (r == 1) line += " p" + std::to_string(1 + random() % 3);
        // Not the drums: the preview's MIDI file strikes every drum part's on
        // one channel, where two on one key at once are one note.
        if (r == 2) line += " @" + std::to_string(random() % 8);
        if (r == 3 && p == 0) line += " t" + std::to_string(120 + random() % 120);
        if (r == 4) line += random() % 2 ? " >" : " <";
        // A tie after a change of volume, pan or voice is a change while
        // the note sounds, which the import ties across in its turn.
        line += " " + std::string(1, "cdefgabr&"[random() % 9]) + "%" +
                std::to_string(lengths[random() % std::size(lengths)]);
        if (line.size() > 1500) break;
      }
      score += line + "\n";
    }
    SCOPED_TRACE(score);
    ExpectRoundTrip(score);
  }
}

// The tracks of a file: a conductor with `conductor`, then one per string.
std::string Song(int division, const std::string& conductor,
                 const std::vector<std::string>& tracks) {
  std::string bytes =
      Header(1, 1 + static_cast<int>(tracks.size()), division) + Track(conductor + kEnd);
  for (const std::string& t : tracks) bytes += Track(t + kEnd);
  return bytes;
}

std::vector<std::string> PartLines(const std::string& mml, char part) {
  std::vector<std::string> lines;
  for (const std::string& line : test::Lines(mml)) {
    if (!line.empty() && line[0] == part) lines.push_back(line);
  }
  return lines;
}

TEST(Import, ChordsSplitIntoSmoothVoicesAndTheTenLongestAreKept) {
  // Two chords, the second a step up in each voice, and a melody on top
  // that the first voice carries on.
  std::string chords;
  for (int key : {72, 67, 64, 60})
    chords += Vlq(0) + std::string{'\x90', static_cast<char>(key), 100};
  for (int key : {72, 67, 64, 60})
    chords += Vlq(key == 72 ? 96 : 0) + std::string{'\x80', static_cast<char>(key), 0};
  for (int key : {74, 69, 65, 62})
    chords += Vlq(0) + std::string{'\x90', static_cast<char>(key), 100};
  for (int key : {74, 69, 65, 62})
    chords += Vlq(key == 74 ? 96 : 0) + std::string{'\x80', static_cast<char>(key), 0};
  chords += Note(0, 0, 76, 96);
  const ImportResult r = Import(Song(96, "", {chords}));
  EXPECT_EQ(r.parts, 4);
  const std::vector<std::string> a = PartLines(r.mml, 'A'), d = PartLines(r.mml, 'D');
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], "A o5 l4 @1cder");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0], "D o4 l4 @1cdr2");

  // Twelve voices on twelve channels, each a quarter longer than the one
  // before: the two shortest go.
  std::vector<std::string> tracks;
  for (int ch = 0; ch < 12; ++ch) {
    const int c = ch < 9 ? ch : ch + 1;  // not the drums
    tracks.push_back(Note(0, c, 60 + ch, 24 * (ch + 1)));
  }
  const ImportResult ten = Import(Song(24, "", tracks));
  EXPECT_EQ(ten.parts, 10);
  ASSERT_EQ(ten.losses.size(), 1u);
  EXPECT_EQ(ten.losses[0].what, "voices over ten (their notes dropped)");
  EXPECT_EQ(ten.losses[0].count, 2);

  // By hand: channel 1 to two parts, the rest left out.
  ImportOptions options;
  ASSERT_EQ(ParseMap("1:CE", &options.map), "");
  const ImportResult mapped = Import(Song(96, "", {chords, Note(0, 1, 50, 96)}), options);
  EXPECT_EQ(mapped.parts, 2);
  EXPECT_EQ(PartLines(mapped.mml, 'A').size(), 0u);
  EXPECT_EQ(PartLines(mapped.mml, 'C')[0], "C o5 l4 @1cder");
  std::map<std::string, std::int64_t> lost;
  for (const Loss& l : mapped.losses) lost[l.what] = l.count;
  EXPECT_EQ(lost["notes overlapping in one voice (more than --map gives parts for)"], 4);
  EXPECT_EQ(lost["notes on channels that --map leaves out"], 1);
  CompileClean(mapped.mml);
}

TEST(Import, RoundsToTheTickOrTheGridAndSaysByHowMuch) {
  // At 480 to the quarter and 120 bpm a tick is 20.8 ms: a note 5 file
  // ticks late (at tick 24.25) is a quarter of a tick, 5.2 ms, off; at
  // --grid 1/16 the note at tick 53 goes to 54, a whole tick.
  const std::string notes = Note(0, 0, 60, 480) + Note(5, 0, 62, 475) + Note(100, 0, 64, 380);
  const ImportResult ticks = Import(Song(480, "", {notes}));
  EXPECT_NEAR(ticks.max_error_ms, 5.21, 0.01);
  EXPECT_EQ(PartLines(ticks.mml, 'A')[0], "A o4 l4 @1cdr%5e%19r");
  ImportOptions grid;
  grid.grid = 6;
  const ImportResult sixteenths = Import(Song(480, "", {notes}), grid);
  EXPECT_NEAR(sixteenths.max_error_ms, 20.83, 0.01);
  EXPECT_EQ(PartLines(sixteenths.mml, 'A')[0], "A o4 l4 @1cdr16e8.r");
  // A note shorter than a tick is dropped and told; a drum's is kept a tick
  // long, as a drum sounds the same whatever its length.
  const ImportResult short_note =
      Import(Song(480, "", {notes + Note(0, 0, 65, 9), Note(0, 9, 36, 9)}));
  ASSERT_EQ(short_note.losses.size(), 1u);
  EXPECT_EQ(short_note.losses[0].what, "notes shorter than a tick");
  EXPECT_EQ(short_note.losses[0].count, 1);
  EXPECT_EQ(short_note.losses[0].first_bar, 1);
  EXPECT_EQ(PartLines(short_note.mml, 'B')[0], "B o2 l4 @8c%1r%95");
}

TEST(Import, TempoBecomesLineTwoAndT) {
  // 120 bpm, then 90 from bar 2, then a tempo too fast for a clean Timer B.
  const std::string tempo = std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7) + Vlq(96 * 4) +
                            std::string("\xFF\x51\x03\x0A\x2C\x2A", 6) + Vlq(96 * 4) +
                            std::string("\xFF\x51\x03\x00\x75\x30", 6);
  const ImportResult r = Import(Song(96, tempo, {Note(0, 0, 60, 96 * 12)}));
  const std::vector<std::string> lines = test::Lines(r.mml);
  EXPECT_EQ(lines[1], "184");
  EXPECT_EQ(lines[3], "A o4 l1 @1c t160&1 t252&1");
  EXPECT_EQ(r.told[2], "tempo: bar 1: 120.00 bpm in the file, plays at 120.37 (line 2: 184)");
  EXPECT_EQ(r.told[3], "tempo: bar 2: 90.00 bpm in the file, plays at 90.28 (t160)");
  EXPECT_EQ(r.told[4], "tempo: bar 3: 2000.00 bpm in the file, plays at 2166.67 (t252)");
  CompileClean(r.mml);
}

// Runs of bars repeated back to back become loops, the longest saving
// first; a near repeat, or a repeat whose note goes on into the bar after
// it, stays written out.
TEST(Import, LoopsFoldTheRepeatsThatPlayTheSame) {
  // A bar: four quarters of keys; 0 is a quarter's rest. A key over 200 is
  // that key less 200, held into the next bar for a quarter. Each song
  // begins with bar w, which sets the voice and volume up.
  const std::map<char, std::vector<int>> bars = {
      {'x', {60, 62, 64, 65}},  {'y', {67, 0, 65, 64}},
      {'z', {72, 71, 69, 67}},  {'k', {60, 62, 64, 66}},  // x with one key a semitone off
      {'t', {60, 62, 64, 265}},                           // x with its last note held on
      {'r', {0, 67, 65, 64}},  // after t: its first quarter is the held note
      {'w', {55, 0, 0, 0}},     {'u', {60, 64, 67, 72}},  // ends an octave above where it begins
  };
  struct Case {
    const char* bars;                // 'X': bar x, a note louder
    std::vector<std::string> loops;  // the '[' ... ']n' of the score, in order
  };
  const Case cases[] = {
      {"xxxx", {"]4"}},
      {"xyxyxyz", {"]3"}},
      {"xyzxyzw", {"]2"}},
      // The song's first bar sets the voice and volume up: written before
      // the loop, once, the bar is folded with the next.
      {"wxxyyyzzzzw", {"]2", "]2", "]3", "]4"}},
      {"xkxk", {"]2"}},  // folded whole; each bar alone is no repeat
      {"uuuw", {"]3"}},
      {"xk", {}},
      {"xXw", {}},
      {"xtr", {}},
      {"xxtr", {"]2"}},  // t plays as x does, but the bar after the loop may not be a tie
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bars);
    std::string track;
    int delta = 0;
    for (const char b : "w" + std::string(c.bars)) {
      const std::vector<int>& keys = bars.at(static_cast<char>(std::tolower(b)));
      for (std::size_t k = 0; k < keys.size(); ++k) {
        const int key = keys[k] > 200 ? keys[k] - 200 : keys[k];
        if (key == 0) {
          delta += 96;
          continue;
        }
        const int velocity = std::isupper(b) && k == 1 ? 127 : 90;
        const int ticks = keys[k] > 200 ? 96 * 2 : 96;
        track += Note(delta, 0, key, ticks, velocity);
        delta = keys[k] > 200 ? -96 : 0;
      }
    }
    const std::string midi = Song(96, "", {track});
    const ImportResult plain = Import(midi);
    EXPECT_EQ(plain.mml.find('['), std::string::npos) << plain.mml;
    const std::string looped =
        ExpectLoopsPlayTheSame(Bytes(midi.begin(), midi.end()), CompileClean(plain.mml));
    std::vector<std::string> closes;
    for (std::size_t at = looped.find(']'); at != std::string::npos;
         at = looped.find(']', at + 1)) {
      closes.push_back(looped.substr(at, 2));
    }
    EXPECT_EQ(closes, c.loops) << looped;
    EXPECT_EQ(std::count(looped.begin(), looped.end(), '['),
              static_cast<std::ptrdiff_t>(c.loops.size()));
  }
}

// A score written out that is too long for a YEX file has nothing that
// loops could be checked against: it is written out, and the report says why.
TEST(Import, LoopsAreNotWrittenWhereNoYexFileHoldsTheScore) {
  std::string track;
  for (int n = 0; n < 40000; ++n) track += Note(0, 0, 60 + n % 4, 24);
  const std::string midi = Song(96, "", {track});
  ImportOptions options;
  options.loops = true;
  const ImportResult looped = Import(midi, options);
  EXPECT_GT(looped.yex_bytes, kMaxFileSize);
  EXPECT_EQ(looped.mml, Import(midi).mml);
  EXPECT_EQ(looped.told.back(),
            "loops: none written: the score written out is too long to check them");
}

// A song of the kinds that a streamed import must get right: chords, notes
// held over many blocks of bars, a part silent for a long while, notes that
// run a tick or two into the next (cut there), more voices than parts,
// volume, pan and program changed while notes sound. Random, from `seed`.
std::string StreamingSong(unsigned seed) {
  std::mt19937 random(seed);
  const int division = 96;  // 4 to a YEX tick
  std::string conductor = Vlq(0) + std::string("\xFF\x51\x03\x07\xA1\x20", 6);
  conductor += Vlq(division * 30) + std::string("\xFF\x51\x03\x06\x1A\x80", 6);
  // Each track's events as (tick, bytes), put in order at the end.
  std::vector<std::vector<std::pair<int, std::string>>> tracks(5);
  std::vector<int> ends;
  for (int ch = 0; ch < 5; ++ch) {
    std::vector<std::pair<int, std::string>>& events = tracks[static_cast<std::size_t>(ch)];
    const auto at = [&](int tick, std::string bytes) { events.emplace_back(tick, bytes); };
    const char on = static_cast<char>(0x90 | ch), off = static_cast<char>(0x80 | ch);
    int tick = 0;
    for (int n = 0; n < 150; ++n) {
      const int r = static_cast<int>(random() % 24);
      int length = division / 4 * static_cast<int>(1 + random() % 8);
      if (r == 0) length = division * 4 * static_cast<int>(10 + random() % 30);  // held on
      if (r == 1 && ch == 2) tick += division * 4 * 40;                          // silent
      const int chord = ch == 0 ? 2 + (r == 6) : 1;
      const int key = 40 + static_cast<int>(random() % 40);
      for (int k = 0; k < chord; ++k) {
        at(tick, std::string{on, static_cast<char>(key + 4 * k), 90});
        at(tick + length, std::string{off, static_cast<char>(key + 4 * k), 0});
      }
      if (r == 2) at(tick + length / 2, std::string{static_cast<char>(0xB0 | ch), 7, 60});
      if (r == 3) at(tick + length / 2, std::string{static_cast<char>(0xB0 | ch), 10, 10});
      if (r == 4) at(tick + length / 2, std::string{static_cast<char>(0xC0 | ch), 40});
      // On into the next note by a tick or two, or not.
      tick += r == 5 ? length - 4 - static_cast<int>(random() % 8) : length;
    }
    ends.push_back(tick);
  }
  // All but the last track play to the end, with no bar of rests there.
  const int end = *std::max_element(ends.begin(), ends.end());
  std::vector<std::string> bytes;
  for (int ch = 0; ch < 5; ++ch) {
    std::vector<std::pair<int, std::string>>& events = tracks[static_cast<std::size_t>(ch)];
    const int from = ends[static_cast<std::size_t>(ch)];
    if (ch < 4 && from < end) {
      events.emplace_back(from, std::string{static_cast<char>(0x90 | ch), 50, 90});
      events.emplace_back(end, std::string{static_cast<char>(0x80 | ch), 50, 0});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string track;
    int last = 0;
    for (const auto& [t, b] : events) {
      track += Vlq(static_cast<std::uint64_t>(t - last)) + b;
      last = t;
    }
    bytes.push_back(track);
  }
  return Song(division, conductor, bytes);
}

TEST(Import, StreamedScoreIsTheOneWrittenFromEveryNoteAtOnce) {
  // With --loops the whole song's notes are held and written at once; the
  // lines of each part that no loop was found in are those streamed block
  // by block.
  int compared = 0;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const std::string bytes = StreamingSong(seed);
    for (const int grid : {1, 6}) {
      ImportOptions options;
      options.grid = grid;
      const ImportResult streamed = Import(bytes, options);
      options.loops = true;
      const ImportResult held = Import(bytes, options);
      EXPECT_EQ(streamed.losses.size(), held.losses.size());
      for (int p = 0; p < kPartCount; ++p) {
        const std::vector<std::string> lines = PartLines(held.mml, PartLetter(p));
        if (std::any_of(lines.begin(), lines.end(),
                        [](const std::string& l) { return l.find('[') != std::string::npos; })) {
          continue;
        }
        EXPECT_EQ(PartLines(streamed.mml, PartLetter(p)), lines) << PartLetter(p);
        compared += lines.size() > 100;
      }
    }
  }
  EXPECT_GE(compared, 12);
}

TEST(Import, FileOnTheDiskIsReadAsInMemoryAndTheScoreGoesToTheSink) {
  struct Sink : ScoreSink {
    void Write(std::string_view text) override {
      pieces += 1;
      mml += text;
    }
    int pieces = 0;
    std::string mml;
  };
  // Tracks longer than the reader's window, with a title, a SysEx and a
  // text event that each run across windows, and broken ends.
  std::string long_meta = std::string("\x00\xFF\x01", 3) + Vlq(40000) + std::string(40000, 'x');
  std::string sysex = std::string("\x00\xF0", 2) + Vlq(30000) + std::string(30000, '\x10');
  std::string title = std::string("\x00\xFF\x03", 3) + Vlq(20000) + std::string(20000, 'T');
  const std::string song = StreamingSong(3);
  const std::string files[] = {
      song,
      Header(1, 2, 96) + Track(title + long_meta + Note(0, 0, 60, 96) + kEnd) +
          Track(sysex + Note(0, 1, 64, 96) + sysex + Note(0, 1, 65, 48) + kEnd),
      song.substr(0, song.size() - 1000),
      Header(1, 1, 96) + "MTrk" + U32(100000) + Note(0, 0, 60, 96) + long_meta,
  };
  test::TempDir dir;
  for (const std::string& bytes : files) {
    SCOPED_TRACE(bytes.size());
    test::WriteFile(dir / "song.mid", bytes);
    const int fd = open((dir / "song.mid").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const MidiBytes on_disk{nullptr, fd, bytes.size()};
    const MidiFileData read = ReadMidi(on_disk);
    const MidiFileData in_memory = Read(bytes);
    EXPECT_EQ(read.title, in_memory.title);
    EXPECT_EQ(read.warnings, in_memory.warnings);
    const std::vector<MidiEvent> a = EventsOf(read), b = EventsOf(in_memory);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(std::tie(a[k].tick, a[k].status, a[k].a, a[k].b, a[k].value),
                std::tie(b[k].tick, b[k].status, b[k].a, b[k].b, b[k].value));
    }
    for (const bool loops : {false, true}) {
      ImportOptions options;
      options.loops = loops;
      Sink sink;
      const ImportResult sunk = ImportMidi(on_disk, options, sink);
      const ImportResult whole = Import(bytes, options);
      EXPECT_TRUE(sunk.mml.empty());
      // A long song's score comes in pieces.
      if (bytes == song && !loops) {
        EXPECT_GT(sink.pieces, 1);
      }
      EXPECT_EQ(sink.mml, whole.mml);
      EXPECT_EQ(sunk.told, whole.told);
      EXPECT_EQ(sunk.warnings, whole.warnings);
      EXPECT_EQ(sunk.yex_bytes, whole.yex_bytes);
    }
    close(fd);
  }
}

}  // namespace
}  // namespace mml2yex::import
