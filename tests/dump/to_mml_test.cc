// MML back from a YEX file: what it looks like, that it compiles to the same
// bytes for every record a command can yield, and what it cannot express.
#include "dump/to_mml.h"

#include <gtest/gtest.h>

#include "dump/modes.h"
#include "mml/score_reader.h"
#include "output/event_codes.h"
#include "test_support.h"

namespace mml2yex {
namespace {

using test::Bytes;
using test::Records;

// The file as the command's --mml mode writes it.
DumpResult ToMml(const Bytes& yex) { return RunDumpMode(*FindDumpMode("--mml"), yex); }

// The lines of `text`, each of which ends in a line feed.
std::vector<std::string> Lines(const std::string& text) {
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line has no line feed";
  return test::Lines(text);
}

TEST(ToMml, StatesOctavesAndLengthsEverywhere) {
  // Part B relies on the octave and the default length that part A left.
  const test::Compiled c =
      test::Compile("Song\r\n300\nA l8 o5 c d8.r32 &%7 < b > > c- ]\nB c d\nE V1\n");
  ASSERT_FALSE(c.error);
  const DumpResult mml = ToMml(c.bytes);
  ASSERT_TRUE(mml.ok());
  EXPECT_EQ(mml.text,
            "Song\r\n"
            "44\n"
            "A o5 c8 d8. r32 &%7 o4 b8 o5 b8 ]0\n"
            "B o6 c8 d8\n"
            "C\n"
            "D\n"
            "E V1\n"
            "F\n"
            "G\n"
            "H\n"
            "I\n"
            "J\n");
}

TEST(ToMml, EveryRecordACommandYieldsComesBack) {
  // Every note with every length, and every parameter of every command.
  Records all;
  for (int code = kCodeFirstNote; code <= kCodeLastNote; ++code) {
    for (int ticks = 0; ticks < 256; ticks += 1 + code % 7) all.emplace_back(code, ticks);
  }
  for (int ticks = 0; ticks < 256; ++ticks) {
    all.emplace_back(kCodeRest, ticks);
    all.emplace_back(kCodeTie, ticks);
    for (int code : {kCodeLoopEnd, kCodeTimerB, kCodeHash, kCodeTimbre})
      all.emplace_back(code, ticks);
  }
  for (int n = 0; n <= kMaxPitchBend; ++n) {
    all.emplace_back(kCodePitchBend, n);
    all.emplace_back(kCodePitchBendDown, n);
  }
  for (int v = 0; v <= kMaxVolume; ++v) all.emplace_back(kCodeVolume, VolumeParam(v));
  for (int p = 0; p <= kMaxPan; ++p) all.emplace_back(kCodePan, PanParam(p));
  for (int flag = 0; flag <= 1; ++flag) {
    all.emplace_back(kCodeStar, flag);
    all.emplace_back(kCodeV, flag);
  }
  all.emplace_back(kCodeLoopStart, 0);
  all.emplace_back(kCodeL, 0);

  for (int timer_b = 0; timer_b < 256; timer_b += 51) {
    const Bytes yex =
        test::MakeYex("Every", timer_b, {all, {}, {{1, 1}}, {}, {}, {}, {}, {}, {}, all});
    test::ExpectSoundAndRoundTrips(yex, "every record");
    const DumpResult mml = ToMml(yex);
    ASSERT_TRUE(mml.ok());
    // Part A is split over many lines, none too long, each setting the
    // octave before its first note.
    const std::vector<std::string> lines = Lines(mml.text);
    int a_lines = 0;
    for (std::size_t i = 2; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      EXPECT_LE(line.size(), 100u);
      if (line[0] != 'A') continue;
      ++a_lines;
      const std::size_t note = line.find_first_of("cdefgab");
      if (note != std::string::npos) {
        EXPECT_EQ(line[note - 3], 'o') << line.substr(0, 40);
      }
    }
    EXPECT_GT(a_lines, 5);
  }
}

TEST(ToMml, LinesAreFilledUpTo100CharactersWithoutSplittingACommand) {
  // "A", 31 times " r1" and " r%77" make 99 characters; the next " r1"
  // goes on a line of its own.
  Records rests(31, {kCodeRest, 96});
  rests.emplace_back(kCodeRest, 77);
  rests.emplace_back(kCodeRest, 96);
  const DumpResult mml = ToMml(test::MakeYex("T", 0, {rests}));
  ASSERT_TRUE(mml.ok());
  const std::vector<std::string> lines = Lines(mml.text);
  ASSERT_EQ(lines.size(), 2u + 2 + 9);
  EXPECT_EQ(lines[2].size(), 99u);
  EXPECT_EQ(lines[2].substr(lines[2].size() - 5), " r%77");
  EXPECT_EQ(lines[3], "A r1");
  EXPECT_EQ(lines[4], "B");
}

TEST(ToMml, WhatNoScoreCanExpress) {
  struct Case {
    const char* what;
    Records part_b;
    std::string message;
  };
  const Case cases[] = {
      {"pitch bend above 99",
       {{kCodePitchBend, 100}},
       "no command yields pitch bend with parameter 100: '!' takes at most 2 digits, so its "
       "parameter is 0 to 99"},
      {"pitch bend down above 99",
       {{kCodePitchBendDown, 255}},
       "no command yields pitch bend down with parameter 255: '!-' takes at most 2 digits, so its "
       "parameter is 0 to 99"},
      {"odd volume",
       {{kCodeVolume, 7}},
       "no command yields volume with parameter 7: 'v' gives only 36 - 2 x volume: the even "
       "numbers 6 to 36"},
      {"volume below 6",
       {{kCodeVolume, 4}},
       "no command yields volume with parameter 4: 'v' gives only 36 - 2 x volume: the even "
       "numbers 6 to 36"},
      {"pan",
       {{kCodePan, 1}},
       "no command yields pan with parameter 1: 'p' gives only 0, 64, 128 or 192"},
      {"star", {{kCodeStar, 2}}, "no command yields * with parameter 2: '*' gives only 0 or 1"},
      {"V", {{kCodeV, 255}}, "no command yields V with parameter 255: 'V' gives only 0 or 1"},
      {"loop start",
       {{kCodeLoopStart, 1}},
       "no command yields loop start with parameter 1: '[' always gives the parameter 0"},
      {"L",
       {{kCodeL, 9}},
       "no command yields L with parameter 9: 'L' always gives the parameter 0"},
  };
  for (const Case& c : cases) {
    // Part B begins at 28 after the title "T" and empty part A; the record
    // follows a note.
    Records b = {{49, 24}};
    b.insert(b.end(), c.part_b.begin(), c.part_b.end());
    const DumpResult mml = ToMml(test::MakeYex("T", 0, {{}, b}));
    ASSERT_EQ(mml.errors.size(), 1u) << c.what;
    EXPECT_EQ(mml.errors[0].offset, 30) << c.what;
    EXPECT_EQ(mml.errors[0].message, c.message) << c.what;
    EXPECT_EQ(mml.text, "") << c.what;
  }
}

TEST(ToMml, TitlesAndFilesNoScoreGives) {
  const DumpResult line_feed = ToMml(test::MakeYex("two\nlines", 0, {}));
  ASSERT_EQ(line_feed.errors.size(), 1u);
  EXPECT_EQ(line_feed.errors[0].offset, 24 + 3);
  EXPECT_EQ(line_feed.errors[0].message,
            "the title holds a line feed, and a score's title is one line");

  const DumpResult long_title = ToMml(test::MakeYex(std::string(2047, 't'), 0, {}));
  ASSERT_EQ(long_title.errors.size(), 1u);
  EXPECT_EQ(long_title.errors[0].message,
            "the title is 2047 bytes long; a score line holds at most 2046");
  EXPECT_TRUE(YexToMml(test::MakeYex(std::string(2046, 't'), 0, {})).ok());

  // A file that fails the check gives its faults; codes outside the table among them.
  Bytes reserved = test::MakeYex("T", 0, {{{0x62, 0}}});
  reserved[kReservedOffset] = 3;
  const DumpResult faulty = ToMml(reserved);
  ASSERT_EQ(faulty.errors.size(), 2u);
  EXPECT_EQ(faulty.errors[0].message, "the reserved byte is 3, not 0");
  EXPECT_EQ(faulty.errors[1].message, "code 0x62 in part A is no event code");
}

}  // namespace
}  // namespace mml2yex
