/*
 * Checks the bytes of YEX files at two levels. Some tests compile a whole score and compare the
 * header, title, part records and closing user timbre byte; others drive a YexWriter directly and
 * look at its image. The direct tests set filepos and call Seek with the same offset before
 * writing records, because the writer's count and its stream position are separate state. The last
 * test checks the event code table over the whole byte range.
 */
#include "output/writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "output/event_codes.h"
#include "test_support.h"

namespace mml2yex {
namespace {

using test::Bytes;
using test::Compile;

constexpr int kPartJ = 9;  // the last part

TEST(Writer, FiftyTwoByteExampleFile) {
  const test::Compiled c = Compile("Song\n200\nA c\n");
  ASSERT_FALSE(c.error);
  // The 24-byte header holds ten part starts, a 0, timer B (0xC8 = 200) and the user timbre offset
  // (0x33 = 51). The title and its 0 fill 24 to 28, so part A starts at 29 = 0x1D. Its note and
  // end record take four bytes, which puts part B at 33 = 0x21.
  const Bytes expected = {
      0x00, 0x1D, 0x00, 0x21, 0x00, 0x23, 0x00, 0x25, 0x00, 0x27, 0x00, 0x29, 0x00,
      0x2B, 0x00, 0x2D, 0x00, 0x2F, 0x00, 0x31, 0x00, 0xC8, 0x00, 0x33, 'S',  'o',
      'n',  'g',  0x00, 0x31, 0x18, 0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00,
      0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00, 0x00,
  };
  EXPECT_EQ(c.bytes, expected);
}

TEST(Writer, TitleOnlyScoreHasTenEmptyParts) {
  for (const std::string title : {"", "x", "A longer title"}) {
    const test::Compiled c = Compile(title + "\n120\n");
    ASSERT_FALSE(c.error);
    const int n = static_cast<int>(title.size());
    // Header, title, the title's 0, ten end records of two bytes, and one user timbre byte. For
    // "x" that is 24 + 1 + 1 + 20 + 1 = 47 bytes, with part A at 26 and the timbre byte at 46.
    ASSERT_EQ(c.bytes.size(), static_cast<std::size_t>(24 + n + 1 + 20 + 1)) << title;
    for (int part = 0; part < kPartCount; ++part) {
      EXPECT_EQ(ReadU16(c.bytes.data(), PartStartFieldOffset(part)), 25 + n + 2 * part);
    }
    EXPECT_EQ(ReadU16(c.bytes.data(), kUserTimbreFieldOffset), 45 + n);
    EXPECT_EQ(c.bytes[24 + n], 0);  // end of the title
    EXPECT_EQ(c.bytes[kReservedOffset], 0);
    EXPECT_EQ(c.bytes[kTimerBOffset], 120);
    EXPECT_EQ(c.bytes.back(), 0);  // the user timbre area
  }
}

TEST(Writer, WriteNoteAdvancesAndEndtrackSkipsTheParameterByte) {
  YexWriter w;
  w.filepos = 29;
  w.Seek(29);
  w.WriteRecord(49, 24);
  EXPECT_EQ(w.filepos, 31);
  w.filepos = 49;
  w.Seek(49);
  w.endtrack(kPartJ);
  // The end record takes 49 and 50, so the user timbre area starts at 51. Ending the last part
  // also puts that area's single 0 in the image, hence 52 bytes.
  EXPECT_EQ(w.userneiropos, 51);
  ASSERT_EQ(w.image().size(), 52u);
  EXPECT_EQ(w.image()[29], 0x31);
  EXPECT_EQ(w.image()[30], 0x18);
  EXPECT_EQ(w.image()[49], kCodeEndOfPart);
  EXPECT_EQ(w.image()[50], 0);
  EXPECT_EQ(w.image()[51], 0);
}

TEST(Writer, RecordsWrittenAtOnceAsOneByOne) {
  // From the image's end, past it (the bytes between read 0), over bytes
  // already written, and up to and past the limit, where bytes are counted,
  // not kept.
  struct Case {
    int written;  // bytes of the image before
    int at;       // filepos and the stream position
    int records;
  };
  // With 24 bytes written, a start at 29 leaves a gap of five. With 40, eight records from 30
  // overwrite ten bytes and append six, while four from 20 stay inside. Three records from six
  // below the limit end exactly on it; five run four bytes over.
  const Case cases[] = {{0, 0, 3},
                        {24, 24, 1},
                        {24, 29, 5},
                        {40, 30, 8},
                        {40, 20, 4},
                        {0, kMaxFileSize - 6, 3},
                        {0, kMaxFileSize - 6, 5},
                        {0, kMaxFileSize + 2, 2}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> records;
    for (int i = 0; i < 2 * c.records; ++i) records.push_back(static_cast<std::uint8_t>(7 * i + 1));
    YexWriter at_once, one_by_one;
    for (YexWriter* w : {&at_once, &one_by_one}) {
      // 0xAA is neither 0 nor one of the record bytes, so a byte wrongly overwritten or left alone
      // shows up.
      for (int i = 0; i < c.written; ++i) w->EmitByte(0xAA);
      w->filepos = c.at;
      w->Seek(c.at);
    }
    at_once.WriteRecords(records.data(), c.records);
    for (int i = 0; i < c.records; ++i) one_by_one.WriteRecord(records[2 * i], records[2 * i + 1]);
    const std::string what = std::to_string(c.written) + " " + std::to_string(c.at);
    EXPECT_EQ(at_once.image(), one_by_one.image()) << what;
    EXPECT_EQ(at_once.filepos, one_by_one.filepos) << what;
    // Writing in bulk must also leave last_record describing the final record of the batch, as
    // single writes do.
    EXPECT_EQ(at_once.last_record.at, one_by_one.last_record.at) << what;
    EXPECT_EQ(at_once.last_record.code, one_by_one.last_record.code) << what;
    EXPECT_EQ(at_once.last_record.param, one_by_one.last_record.param) << what;
    // The stream goes on where the records end.
    at_once.EmitByte(0x55);
    one_by_one.EmitByte(0x55);
    EXPECT_EQ(at_once.image(), one_by_one.image()) << what;
  }
}

TEST(Writer, HeaderOffsetsAreBigEndian) {
  // 255 and 256 lie on either side of the carry into the high byte. 8224 is 0x2020 and 8448 is
  // 0x2100, and 65535 is the largest offset two bytes can hold.
  for (const int offset : {29, 255, 256, 8224, 8448, 65535}) {
    YexWriter w;
    w.WriteTimerB(77);
    for (int part = 0; part < kPartCount; ++part) w.starts[part] = offset;
    w.userneiropos = offset;
    w.writestartpos();
    const Bytes& b = w.image();
    for (int part = 0; part < kPartCount; ++part) {
      EXPECT_EQ(b[2 * part], offset >> 8);
      EXPECT_EQ(b[2 * part + 1], offset & 0xFF);
    }
    EXPECT_EQ(b[kReservedOffset], 0);
    EXPECT_EQ(b[kTimerBOffset], 77);
    EXPECT_EQ(ReadU16(b.data(), kUserTimbreFieldOffset), offset);
  }
}

TEST(Writer, ParameterBytesAreWrittenAsTheyAre) {
  // 0xFE as a parameter is no end of part; 0x20 and 0x00 are bytes like any other.
  const test::Compiled c = Compile("T\n0\nA #254 v2 @32 @255 @300 c3 #0\n");
  ASSERT_FALSE(c.error);
  // @300 keeps only its low byte, 300 - 256 = 44 = 0x2C. The length of c3 is a third of 96 ticks,
  // 32, which is 0x20 again.
  const test::Records expected = {{0xFD, 0xFE}, {0xF7, 0x20}, {0xFF, 0x20}, {0xFF, 0xFF},
                                  {0xFF, 0x2C}, {49, 32},     {0xFD, 0x00}};
  EXPECT_EQ(test::PartRecords(c.bytes, 0), expected);
  // Part B starts right after part A's seven records and its end record.
  EXPECT_EQ(ReadU16(c.bytes.data(), 2) - ReadU16(c.bytes.data(), 0), 2 * 8);
}

TEST(EventCodes, TableCoversExactlyTheCodesTheCompilerWrites) {
  std::vector<int> expected;
  // Twelve codes to an octave: c in octave 0 is 1, c in octave 4 is 49, b in octave 7 is 96, and
  // b+ adds the 97th.
  for (int code = 0x01; code <= 0x61; ++code) expected.push_back(code);  // c in octave 0 to b+ in 7
  for (const int code :
       {0x80, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF}) {
    expected.push_back(code);
  }
  std::vector<int> known;
  // Asking for all 256 codes catches an entry too many as well as a missing one.
  for (int code = 0; code < 256; ++code) {
    if (FindEvent(static_cast<std::uint8_t>(code))) known.push_back(code);
  }
  EXPECT_EQ(known, expected);
  EXPECT_EQ(known.size(), 97u + 15);  // the note codes and fifteen single codes
  EXPECT_EQ(FindEvent(0x00), nullptr);
  EXPECT_EQ(FindEvent(0x62), nullptr);
  EXPECT_EQ(FindEvent(0xF1), nullptr);
  EXPECT_TRUE(HasLengthParam(kCodeTie));
  EXPECT_FALSE(HasLengthParam(kCodeVolume));
}

}  // namespace
}  // namespace mml2yex
