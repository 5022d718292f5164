// The listing and the summary: every record in the score's own terms.
#include "dump/listing.h"

#include <gtest/gtest.h>

#include "output/event_codes.h"
#include "test_support.h"

namespace mml2yex {
namespace {

using test::Bytes;
using test::Record;

TEST(Listing, WholeListingOfASmallScore) {
  // The last line names no part, so its c goes to all ten. The title's 8 bytes and its 0 follow
  // the 24 header bytes, which puts part A at 33.
  const test::Compiled c = test::Compile("Song \"1\"\n150\nA t120 [ o7 b+32 r1 &%7 ]3\nc\n");
  ASSERT_FALSE(c.error);
  // A loop counts once in the ticks as written: 3 for b+32, 96 for r1, 7 for the tie and 24 for c
  // make 130, whatever ]3 repeats. The end-of-part record is not among the 7 events.
  const std::string expected =
      "YEX file of 86 bytes; offsets in decimal, bytes in hexadecimal\n"
      "\n"
      "Header\n"
      "  part starts       A 33, B 49, C 53, D 57, E 61, F 65, G 69, H 73, I 77, J 81\n"
      "  reserved byte     0\n"
      "  Timer B           150\n"
      "  user timbre area  85\n"
      "Title               \"Song \\\"1\\\"\", 8 bytes\n"
      "\n"
      "Part A, offsets 33 to 48\n"
      "     33  FC 78  t120\n"
      "     35  FB 00  [\n"
      "     37  61 03  o7 b+  3 (32)\n"
      "     39  80 60  r      96 (1)\n"
      "     41  F9 07  &      7\n"
      "     43  FA 03  ]3\n"
      "     45  55 18  o7 c   24 (4)\n"
      "     47  FE 00  end of part\n"
      "  A: 7 events, 130 ticks as written\n"
      "\n"
      "Part B, offsets 49 to 52\n"
      "     49  55 18  o7 c   24 (4)\n"  // the octave carried over from part A
      "     51  FE 00  end of part\n"
      "  B: 1 event, 24 ticks as written\n";
  const std::string text = YexListing(c.bytes).text;
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  const std::string part_j =
      "\n"
      "Part J, offsets 81 to 84\n"
      "     81  55 18  o7 c   24 (4)\n"
      "     83  FE 00  end of part\n"
      "  J: 1 event, 24 ticks as written\n";
  EXPECT_EQ(text.substr(text.size() - part_j.size()), part_j);
}

TEST(Listing, EveryKindOfRecord) {
  // A note code is 12 x octave plus the semitone counted from c = 1, so 97 is 12 x 7 + 13, the b+
  // of octave 7. Ticks get a note length in brackets where one matches, with 96 to a whole note:
  // 144 is 96 x 1.5, hence (1.), and 9 is a dotted sixteenth, 6 x 1.5; 0 and 255 stand alone.
  const std::pair<Record, const char*> cases[] = {
      {{1, 24}, "o0 c   24 (4)"},
      {{2, 0}, "o0 c+  0"},
      {{13, 144}, "o1 c   144 (1.)"},
      {{97, 255}, "o7 b+  255"},
      {{kCodeRest, 9}, "r      9 (16.)"},
      {{kCodeTie, 8}, "&      8 (12)"},
      {{kCodePitchBendDown, 99}, "!-99"},
      {{kCodePitchBend, 0}, "!0"},
      {{kCodeV, 1}, "V1"},
      {{kCodeL, 0}, "L"},
      {{kCodeStar, 0}, "*0"},
      {{kCodeVolume, 36}, "v0"},
      {{kCodeVolume, 6}, "v15"},
      {{kCodePan, 192}, "p3"},
      {{kCodeLoopEnd, 0}, "]0"},
      {{kCodeLoopStart, 0}, "["},
      {{kCodeTimerB, 255}, "t255"},
      {{kCodeHash, 254}, "#254"},
      {{kCodeTimbre, 0}, "@0"},
      {{kCodeEndOfPart, 0}, "end of part"},
      // What no command gives.
      {{kCodePitchBend, 100},
       "pitch bend, parameter 100 ('!' takes at most 2 digits, so its parameter is 0 to 99)"},
      {{kCodeV, 2}, "V, parameter 2 ('V' gives only 0 or 1)"},
      {{kCodeL, 1}, "L, parameter 1 ('L' always gives the parameter 0)"},
      {{kCodeVolume, 7},
       "volume, parameter 7 ('v' gives only 36 - 2 x volume: the even numbers 6 to 36)"},
      {{kCodeVolume, 38},
       "volume, parameter 38 ('v' gives only 36 - 2 x volume: the even numbers 6 to 36)"},
      {{kCodePan, 65}, "pan, parameter 65 ('p' gives only 0, 64, 128 or 192)"},
      {{kCodeEndOfPart, 3}, "end of part, parameter 3 (it should be 0)"},
      {{0x00, 0}, "no event code"},
      {{0x62, 0}, "no event code"},
      {{0xF1, 0}, "no event code"},
  };
  for (const auto& [record, meaning] : cases) {
    EXPECT_EQ(RecordMeaning(static_cast<std::uint8_t>(record.first),
                            static_cast<std::uint8_t>(record.second)),
              meaning)
        << record.first << " " << record.second;
  }
}

TEST(Listing, BrokenPartsAreStillListed) {
  // Part B's start moved one byte on: part A ends in a lone byte.
  Bytes yex = test::MakeYex("T", 0, {{{49, 24}}, {{51, 24}}});
  // Part starts are stored high byte first, so byte 3 is the low half of part B's start. It goes
  // from 30 to 31, and byte 30, B's note code 51 (0x33), falls to part A.
  yex[3] += 1;
  const std::string text = YexListing(yex).text;
  EXPECT_NE(text.find("Part A, offsets 26 to 30\n"
                      "     26  31 18  o4 c   24 (4)\n"
                      "     28  FE 00  end of part\n"
                      "     30  33     a byte left over, no whole record\n"
                      "  A: 1 event, 24 ticks as written\n"),
            std::string::npos)
      << text;
}

TEST(Listing, TitleBytesAreShownSafely) {
  // Control bytes and the lone 0xFF come out as escapes and the backslash is doubled, while the
  // valid UTF-8 pair C3 A9 passes unchanged. The 10 counts the title's own bytes, not the escaped
  // characters.
  const Bytes yex = test::MakeYex("a\tb\r\x01\xff \xc3\xa9\\", 0, {});
  EXPECT_NE(YexListing(yex).text.find(
                "Title               \"a\\tb\\r\\x01\\xFF \xc3\xa9\\\\\", 10 bytes\n"),
            std::string::npos);
}

TEST(Summary, MarksPartsWhoseLengthAsPlayedDiffers) {
  // B's loop counts twice as played; the time is Timer B 0 for tick 0, then t120.
  const test::Compiled c =
      test::Compile("T\n0\nt120\nA c1 r1\nB [ c2 ]2 c2\nC c1 r2.\nD c1 r%96\nJ l%20 c d&\n");
  ASSERT_FALSE(c.error);
  EXPECT_EQ(YexSummary(c.bytes).text,
            "           as written      played once               loop\n"
            "part  events    ticks      ticks    seconds      ticks    seconds\n"
            "A          3      192        192       7.53\n"
            "B          5       96        144       5.65                        <- differs from "
            "part A by -48\n"
            "C          3      168        168       6.59                        <- differs from "
            "part A by -24\n"
            "D          3      192        192       7.53\n"
            "E          1        0          0       0.00\n"
            "F          1        0          0       0.00\n"
            "G          1        0          0       0.00\n"
            "H          1        0          0       0.00\n"
            "I          1        0          0       0.00\n"
            "J          4       60         60       2.35                        <- differs from "
            "part A by -132\n"
            "\n"
            "total 7.53 s: no part loops, so the song stops at its end\n"
            "\n"
            "tempo    at tick  Timer B      bpm\n"
            "header         0        0    33.85\n"
            "t              0      120    63.73  parts A-J\n");
}

TEST(Summary, SilentPartALoopAndTempoChange) {
  // A and E play no note: B, the first part that does, is the one compared
  // with. B loops from tick 48; A and C both go to t150 at tick 48.
  const test::Compiled c = test::Compile(
      "T\n200\nt200\nA r2 t150\nB c2 L d4 e4\nC [ c8 ]4 t150 r4 c4\nD c4 c4\nE r1\nF c1 c4\n");
  ASSERT_FALSE(c.error);
  // The tempo is shared by the parts: t150 stands only in A and C, yet B's loop of 48 ticks is
  // timed at 81.76 bpm and lasts 1.47 seconds. The total is the 0.78 intro, two passes of 1.47 and
  // the fade, 6.71 after rounding. C plays 4 x 12 + 48 = 96 ticks, as long as B, and so is
  // unmarked.
  EXPECT_EQ(YexSummary(c.bytes).text,
            "           as written      played once               loop\n"
            "part  events    ticks      ticks    seconds      ticks    seconds\n"
            "A          3       48         48       0.78\n"
            "B          5       96         96       2.24         48       1.47\n"
            "C          7       60         96       2.24\n"
            "D          3       48         48       0.78                        <- differs from "
            "part B by -48\n"
            "E          2       96         96       2.24\n"
            "F          3      120        120       2.98                        <- differs from "
            "part B by +24\n"
            "G          1        0          0       0.00\n"
            "H          1        0          0       0.00\n"
            "I          1        0          0       0.00\n"
            "J          1        0          0       0.00\n"
            "\n"
            "total 6.71 s: intro, then the loop played 2 times, then a 3 s fade\n"
            "\n"
            "tempo    at tick  Timer B      bpm\n"
            "header         0      200   154.76\n"
            "t              0      200   154.76  parts A-J\n"
            "t             48      150    81.76  parts A, C\n");
}

TEST(Summary, LongTempoListsAndPartsTooLongToFollow) {
  const std::string tempo = YexSummary(test::Compile("T\n200\nA [ t200 c%1 ]70\n").bytes).text;
  // The loop sets t200 at 70 successive ticks, 0 to 69. The list stops after 64 of them, at tick
  // 63, and counts the other 6; repeating the same tempo still counts as a change.
  const std::string tail =
      "t             63      200   154.76  part A\n"
      "and 6 more changes\n";
  // With a text shorter than the tail, the unsigned subtraction below would wrap and substr would
  // throw.
  ASSERT_GE(tempo.size(), tail.size());
  EXPECT_EQ(tempo.substr(tempo.size() - tail.size()), tail) << tempo;

  // Played out, A would last most of a year: the walk gives up long before,
  // and the song is cut at an hour.
  const std::string cut =
      YexSummary(test::Compile("T\n200\nA [ [ [ c1 ]255 ]255 ]255\nB c1\n").bytes).text;
  EXPECT_NE(cut.find("<- not followed to its end\nB "), std::string::npos) << cut;
  // B's row must end without a mark: A is the first part with notes, but its full length is not
  // known, so B is not compared with it.
  EXPECT_NE(cut.find("\nB          1       96         96       1.55\n"), std::string::npos) << cut;
  EXPECT_NE(
      cut.find("\ntotal 3600.00 s: the song plays longer and is cut there, with a 3 s fade\n"),
      std::string::npos)
      << cut;
}

}  // namespace
}  // namespace mml2yex
