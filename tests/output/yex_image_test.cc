// Reading YEX files into their parts: what is no YEX file at all, and that
// no bytes whatever make any mode read past the end or stop.
#include "output/yex_image.h"

#include <gtest/gtest.h>

#include <random>

#include "dump/check.h"
#include "dump/listing.h"
#include "dump/svg.h"
#include "dump/to_mml.h"
#include "output/event_codes.h"
#include "test_support.h"

namespace mml2yex {
namespace {

using test::Bytes;
using test::SetU16;

Bytes Compiled(const std::string& score) {
  const test::Compiled c = test::Compile(score);
  EXPECT_FALSE(c.error);
  return c.bytes;
}

// The header field that holds where the user timbre area starts.
constexpr int kUserTimbreField = 22;

TEST(YexImage, PartsOfACompiledFile) {
  const Bytes yex = Compiled("Song\n200\nA c r8 &%7\nB v12\n");
  const ParsedYex parsed = ParseYex(yex);
  ASSERT_TRUE(parsed.ok());
  const YexImage& image = parsed.image;
  EXPECT_EQ(image.title, "Song");
  EXPECT_EQ(image.title_end, 28);
  EXPECT_EQ(image.timer_b, 200);
  EXPECT_EQ(image.user_timbre_offset, static_cast<int>(yex.size()) - 1);
  const YexPart& a = image.parts[0];
  EXPECT_EQ(a.start, 29);
  EXPECT_EQ(a.end, 37);
  ASSERT_EQ(a.records.size(), 4u);
  EXPECT_EQ(a.records[2].offset, 33);
  EXPECT_EQ(a.records[2].code, kCodeTie);
  EXPECT_EQ(a.records[2].param, 7);
  EXPECT_EQ(a.records[3].code, kCodeEndOfPart);
  const PartTotals ta = TotalsOf(a);
  EXPECT_EQ(ta.events, 3);
  EXPECT_EQ(ta.timed, 3);
  EXPECT_EQ(ta.ticks, 24 + 12 + 7);
  const PartTotals tb = TotalsOf(image.parts[1]);
  EXPECT_EQ(tb.events, 1);
  EXPECT_EQ(tb.timed, 0);
  for (int part = 2; part < kPartCount; ++part) {
    EXPECT_EQ(image.parts[part].records.size(), 1u) << part;
  }
}

TEST(YexImage, WhatIsNoYexFile) {
  const Bytes sound = Compiled("T\n0\nA c\n");  // 49 bytes
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<std::pair<int, std::string>> errors;
  };
  Bytes outside = sound;
  SetU16(outside, 4, 500);
  SetU16(outside, kUserTimbreField, 49);
  Bytes inside = sound;
  SetU16(inside, 0, 3);
  Bytes zero = sound;
  std::fill(zero.begin(), zero.begin() + 24, 0);
  const Case cases[] = {
      {"empty", {}, {{0, "the file is 0 bytes long, shorter than the 24-byte header"}}},
      {"one byte", {0x41}, {{0, "the file is 1 byte long, shorter than the 24-byte header"}}},
      {"short",
       Bytes(sound.begin(), sound.begin() + 23),
       {{0, "the file is 23 bytes long, shorter than the 24-byte header"}}},
      {"outside",
       outside,
       {{4, "the start of part C is 500, past the end of the file (49 bytes)"},
        {kUserTimbreField,
         "the user timbre area offset is 49, past the end of the file (49 bytes)"}}},
      {"inside",
       inside,
       {{0,
         "the start of part A is 3; nothing can start before offset 25, after the header and "
         "the title's 0"}}},
      {"unfinished",
       zero,
       {{0,
         "the header's offsets are all 0, as a compilation that stopped leaves them: the file "
         "was never finished"}}},
  };
  for (const Case& c : cases) {
    const ParsedYex parsed = ParseYex(c.bytes);
    std::vector<std::pair<int, std::string>> errors;
    for (const Fault& f : parsed.errors) errors.emplace_back(f.offset, f.message);
    EXPECT_EQ(errors, c.errors) << c.what;
    // Every mode gives the same errors and no text.
    EXPECT_EQ(CheckYex(c.bytes).size(), c.errors.size()) << c.what;
    EXPECT_EQ(YexListing(c.bytes).errors.size(), c.errors.size()) << c.what;
    EXPECT_EQ(YexSummary(c.bytes).text, "") << c.what;
    EXPECT_EQ(YexToSvg(c.bytes).text, "") << c.what;
    EXPECT_EQ(YexToMml(c.bytes).text, "") << c.what;
  }
}

TEST(YexImage, StreamsOfABrokenHeaderEndAtTheNextOffsetAboveThem) {
  Bytes yex = Compiled("Title\n0\nA c d\nB e\n");
  // Part B's start put below part A's, on the title's last byte and its 0:
  // part B then runs up to part A.
  const int a = ReadU16(yex.data(), 0);
  SetU16(yex, 2, a - 2);
  const ParsedYex parsed = ParseYex(yex);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.image.parts[1].start, a - 2);
  EXPECT_EQ(parsed.image.parts[1].end, a);
  EXPECT_EQ(parsed.image.parts[0].end, ReadU16(yex.data(), 4));
}

// Every mode on every prefix of a file and on many files with bytes changed:
// nothing may stop, and a file that passes the check and gives MML must
// compile back to itself.
TEST(YexImage, AnyBytesAreSafeInEveryMode) {
  const Bytes base = Compiled(
      "Tune\n150\nA t120 @3 v12 p2 [ o5 c+8 d%7 r & ]3 #9 !5 !-2 L *1 V0\nB o2 e- f l16 g\n");
  auto every_mode = [](const Bytes& bytes) {
    const std::vector<Fault> faults = CheckYex(bytes);
    const DumpResult listing = YexListing(bytes);
    EXPECT_EQ(listing.ok(), YexSummary(bytes).ok());
    EXPECT_EQ(listing.ok(), YexToSvg(bytes).ok());
    const DumpResult mml = YexToMml(bytes);
    if (!faults.empty()) {
      EXPECT_FALSE(mml.ok());
    }
    if (mml.ok()) test::ExpectSoundAndRoundTrips(bytes, "(bytes changed)");
  };
  for (std::size_t n = 0; n <= base.size(); ++n) {
    every_mode(Bytes(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  std::mt19937 random(20261222);
  std::uniform_int_distribution<std::size_t> position(0, base.size() - 1);
  std::uniform_int_distribution<int> value(0, 255);
  for (int round = 0; round < 3000; ++round) {
    Bytes changed = base;
    const int changes = 1 + round % 4;
    for (int i = 0; i < changes; ++i) {
      // Half the changes hit the header, where they matter most.
      const std::size_t at = i % 2 == 0 ? position(random) % kHeaderSize : position(random);
      changed[at] = static_cast<std::uint8_t>(value(random));
    }
    every_mode(changed);
  }
}

}  // namespace
}  // namespace mml2yex
