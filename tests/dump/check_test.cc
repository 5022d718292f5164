// The check of a YEX file: one fault for each way a file can break the format.
#include "dump/check.h"

#include <gtest/gtest.h>

#include <functional>

#include "output/event_codes.h"
#include "test_support.h"

namespace mml2yex {
namespace {

using test::Bytes;
using test::SetU16;
using Faults = std::vector<std::pair<int, std::string>>;

// Flattens each fault to an offset and message pair in the order CheckYex gives them, so comparing
// with an expected list fails on a missing, extra or reordered fault.
Faults FaultsOf(const Bytes& yex) {
  Faults faults;
  for (const Fault& f : CheckYex(yex)) faults.emplace_back(f.offset, f.message);
  return faults;
}

// "T", Timer B 0, part A c d (offsets 26 to 31), part B e (32 to 35), parts
// C to J empty (36 to 51), the user timbre area at 52.
Bytes Sound() {
  const test::Compiled c = test::Compile("T\n0\nA c d\nB e\n");
  EXPECT_FALSE(c.error);
  // Guards the fixed offsets that the cases below write to: 24 header bytes, 2 for the title and
  // its 0, 6 for part A, 4 for B, 16 for the eight empty parts and 1 for the user timbre area make
  // 53.
  EXPECT_EQ(c.bytes.size(), 53u);
  return c.bytes;
}

TEST(Check, CompiledFilesAreSound) {
  EXPECT_EQ(FaultsOf(Sound()), Faults{});
  // Parameters 0xFE and 0xFF are no ends of parts; records at odd offsets are fine.
  const test::Compiled c = test::Compile("Ti\n255\nA #254 @255 c%254\nJ r%255\n");
  // The two-letter title puts part A at the odd offset 24 + 2 + 1 = 27.
  ASSERT_FALSE(c.error);
  EXPECT_EQ(FaultsOf(c.bytes), Faults{});
}

TEST(Check, EachFaultAtItsOffset) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    Faults faults;
  };
  // Each list is complete, so it also shows what goes unreported: the early end of part at 26
  // keeps the parameter 24 of the c it replaces, yet only its place is a fault. When part C starts
  // on B's 32, B's stream runs on to the next higher start, 38, and C's stream adds no fault of
  // its own. Moving part B to 31 pairs the bytes anew, so the 0 that was the parameter of A's end
  // is read as a code.
  const Case cases[] = {
      {"reserved byte", [](Bytes& b) { b[20] = 1; }, {{20, "the reserved byte is 1, not 0"}}},
      {"user timbre area not 0",
       [](Bytes& b) { b[52] = 7; },
       {{52, "the user timbre area holds 7, not 0"}}},
      {"a byte after the user timbre area",
       [](Bytes& b) { b.push_back(0); },
       {{kUserTimbreFieldOffset,
         "the user timbre area is at 52, not at the last byte of the file (53)"}}},
      {"code outside the table",
       [](Bytes& b) { b[28] = 0x62; },
       {{28, "code 0x62 in part A is no event code"}}},
      {"end of part with a parameter",
       [](Bytes& b) { b[31] = 5; },
       {{31, "the end-of-part record of part A has the parameter 5, not 0"}}},
      {"end of part before the end",
       [](Bytes& b) { b[26] = kCodeEndOfPart; },
       {{26, "an end-of-part record inside part A, before the end of its stream at 32"}}},
      {"no end of part",
       [](Bytes& b) { b[30] = kCodeRest; },
       {{30, "part A does not end with an end-of-part record: its last record has the code 0x80"}}},
      {"part A not after the title",
       [](Bytes& b) { SetU16(b, 0, 28); },
       {{0, "part A starts at 28, not right after the title's terminating 0 at 25"}}},
      {"parts that do not rise",
       [](Bytes& b) { SetU16(b, 4, 32); },
       {{4, "the start of part C is 32, not at least 2 above the start of part B (32)"},
        {34, "an end-of-part record inside part B, before the end of its stream at 38"}}},
      {"user timbre area not above part J",
       [](Bytes& b) { SetU16(b, kUserTimbreFieldOffset, 51); },
       {{kUserTimbreFieldOffset,
         "the user timbre area offset is 51, not at least 2 above the start of part J (50)"},
        {kUserTimbreFieldOffset,
         "the user timbre area is at 51, not at the last byte of the file (52)"},
        {50, "part J's stream is 1 byte long, not a whole number of 2-byte records"}}},
      {"parts that are no whole records",
       [](Bytes& b) { SetU16(b, 2, 31); },
       // Byte 33, 0x18, is taken for a note code (o1 b).
       {{28, "part A does not end with an end-of-part record: its last record has the code 0x33"},
        {30, "part A's stream is 5 bytes long, not a whole number of 2-byte records"},
        {31, "code 0x00 in part B is no event code"},
        {33, "part B does not end with an end-of-part record: its last record has the code 0x18"},
        {35, "part B's stream is 5 bytes long, not a whole number of 2-byte records"}}},
  };
  for (const Case& c : cases) {
    // A fresh file for each case keeps one change from reaching the next.
    Bytes yex = Sound();
    c.change(yex);
    EXPECT_EQ(FaultsOf(yex), c.faults) << c.what;
  }
}

TEST(Check, FileLongerThanAYexFileCanBe) {
  Bytes yex = Sound();
  // The appended zeros leave the user timbre offset at 52, while the last byte now lies at 65536,
  // one more than a 16-bit offset can hold.
  yex.resize(kMaxFileSize + 1, 0);
  EXPECT_EQ(FaultsOf(yex),
            (Faults{{kUserTimbreFieldOffset,
                     "the user timbre area is at 52, not at the last byte of the file (65536)"},
                    {65536,
                     "the file is 65537 bytes long, over the 65536 bytes a YEX file can "
                     "hold"}}));
}

}  // namespace
}  // namespace mml2yex
