// Faults the command must survive: whatever goes wrong, a correct file or a
// clear error, and never a partial file or a lost earlier one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "test_support.h"

namespace mml2yex {
namespace {

using test::FileExists;
using test::ListDir;
using test::ReadFile;
using test::RunResult;
using test::TempDir;
using test::WriteFile;

const std::string kStale = "stale YEX file from an earlier run";
const std::vector<std::string> kScoreAndStale = {"song.mml", "song.yex"};

using test::Mml2yex;

// The YEX file of `score`, compiled in a directory of its own.
std::string Expected(const std::string& score) {
  TempDir dir;
  WriteFile(dir / "song.mml", score);
  EXPECT_EQ(Mml2yex(dir, {"song"}).status, 0);
  return ReadFile(dir / "song.yex");
}

TEST(Faults, OutputThatCannotBeWrittenPastASizeLimit) {
  TempDir dir;
  // The limit binds the captured standard error as well: a file of 500
  // bytes against a limit of 200 leaves room for the message.
  WriteFile(dir / "song.mml", "Song\n120\nA " + std::string(250, 'c') + "\n");
  WriteFile(dir / "song.yex", kStale);
  const RunResult r = Mml2yex(dir, {"song"}, {/*max_file_size=*/200});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "song.yex: error: cannot write the YEX file: File too large\n");
  EXPECT_EQ(ReadFile(dir / "song.yex"), kStale);
  EXPECT_EQ(ListDir(dir.path()), kScoreAndStale);
}

TEST(Faults, ScoreInADirectoryThatDoesNotExist) {
  // The YEX file goes beside the score, so a missing directory is met when
  // the score is opened: nothing is created anywhere.
  TempDir dir;
  const RunResult r = Mml2yex(dir, {"nodir/song"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Can't open file nodir/song.mml\n");
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST(Faults, DirectoryThatMayNotBeWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "ro").c_str(), 0755), 0);
  WriteFile(dir / "ro/song.mml", "T\n0\n");
  WriteFile(dir / "ro/song.yex", kStale);
  ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
  const RunResult r = Mml2yex(dir, {"ro/song"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Can't open file ro/song.yex\n");
  EXPECT_EQ(ReadFile(dir / "ro/song.yex"), kStale);
}

TEST(Faults, LongestLineAndLargestFileEndToEnd) {
  TempDir dir;
  WriteFile(dir / "song.mml", "T\n0\nA " + std::string(2044, 'c') + "\n");
  EXPECT_EQ(Mml2yex(dir, {"song"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "song.yex").size(), 47u + 2 * 2044);

  // Part A of 32745 rests: 46 + 2 x 32745 = 65536 bytes.
  std::string fits = "\n0\n";
  for (int left = 32745; left > 0; left -= 2044) {
    fits += "A " + std::string(static_cast<std::size_t>(std::min(left, 2044)), 'r') + "\n";
  }
  WriteFile(dir / "big.mml", fits);
  EXPECT_EQ(Mml2yex(dir, {"big"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "big.yex").size(), 65536u);

  WriteFile(dir / "big.mml", fits + "A r\n");
  const RunResult over = Mml2yex(dir, {"big"});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err,
            "big.mml: error: the YEX file would be 65538 bytes long, over the 65536 bytes its "
            "header can address (part J passes the limit)\n");
  EXPECT_EQ(ReadFile(dir / "big.yex").size(), 65536u);  // the earlier file is untouched
}

TEST(Faults, HundredMegabytesOfCommentsInBoundedMemory) {
  TempDir dir;
  WriteFile(dir / "small.mml", "Song\n120\nA c\n");
  {
    std::ofstream f(dir / "huge.mml", std::ios::binary);
    f << "Song\n120\nA c\n";
    const std::string block = [] {
      std::string b;
      while (b.size() < (1 << 20)) b += "; a comment line that no part compiles, with some text\n";
      return b;
    }();
    for (std::size_t written = 0; written < 100u * 1000 * 1000; written += block.size()) f << block;
    ASSERT_TRUE(f.good());
  }
  const RunResult small = Mml2yex(dir, {"small"});
  const RunResult huge = Mml2yex(dir, {"huge"});
  ASSERT_EQ(small.status, 0);
  ASSERT_EQ(huge.status, 0) << huge.err;
  EXPECT_EQ(ReadFile(dir / "huge.yex"), ReadFile(dir / "small.yex"));
  std::cout << "peak RSS: 1 KB score " << small.peak_rss_kb << " KB, 100 MB score "
            << huge.peak_rss_kb << " KB\n";
  // The score is streamed, never held: a few buffers more at the most.
  EXPECT_LT(huge.peak_rss_kb, small.peak_rss_kb + 4 * 1024);
}

TEST(Faults, InterruptedRunLeavesNothingBehind) {
  TempDir dir;
  {
    std::ofstream f(dir / "song.mml", std::ios::binary);
    f << "Song\n120\nA c\n";
    const std::string comment = "; a comment line that no part compiles, with some text\n";
    for (int i = 0; i < 1000 * 1000; ++i) f << comment;  // 55 MB: a run of a few tenths of a second
  }
  WriteFile(dir / "song.yex", kStale);
  const int pid = test::Start({test::Mml2yexBinary(), "song"}, dir.path());
  ::usleep(50 * 1000);
  ::kill(pid, SIGINT);
  const RunResult r = test::Wait(pid);
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_EQ(ReadFile(dir / "song.yex"), kStale);
  EXPECT_EQ(ListDir(dir.path()), kScoreAndStale);
}

TEST(Faults, OddBytesAndLineEnds) {
  TempDir dir;
  // Bytes 128 to 255 select nothing and are skipped, on any line.
  std::string high;
  for (int c = 128; c < 256; ++c) high += static_cast<char>(c);
  WriteFile(dir / "song.mml", high + "\n0\nA c" + high + "d\n" + high + "\n");
  const RunResult r = Mml2yex(dir, {"song"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "song.yex").substr(24 + 128 + 1, 6),
            std::string("\x31\x18\x33\x18\xFE\x00", 6));

  // Carriage returns alone end no line: the whole score is its title.
  std::string cr_only = "Song\r120\rA c\r";
  WriteFile(dir / "cr.mml", cr_only);
  EXPECT_EQ(Mml2yex(dir, {"cr"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "cr.yex").substr(24, cr_only.size() + 1), cr_only + '\0');
  std::string long_cr;
  while (long_cr.size() < 3000) long_cr += "A cdef\r";
  WriteFile(dir / "cr.mml", long_cr);
  const RunResult too_long = Mml2yex(dir, {"cr"});
  EXPECT_EQ(too_long.status, 1);
  EXPECT_EQ(too_long.err,
            "cr.mml:1: error: line is 3003 bytes long; a score line holds at most 2046 bytes\n");

  // No final line feed: the last line still counts.
  EXPECT_EQ(Expected("T\n0\nA c"), Expected("T\n0\nA c\n"));
}

TEST(Faults, TwoRunsOnOneScoreAtOnce) {
  TempDir dir;
  std::string score = "Song\n120\n";
  for (int i = 0; i < 2000; ++i) score += "; " + std::string(200, 'x') + "\n";
  score += "A cdefgab\n";
  WriteFile(dir / "song.mml", score);
  const std::string expected = Expected(score);
  for (int round = 0; round < 10; ++round) {
    const std::vector<std::string> args = {test::Mml2yexBinary(), "song"};
    const int first = test::Start(args, dir.path());
    const int second = test::Start(args, dir.path());
    EXPECT_EQ(test::Wait(first).status, 0);
    EXPECT_EQ(test::Wait(second).status, 0);
    EXPECT_EQ(ReadFile(dir / "song.yex"), expected);
    EXPECT_EQ(ListDir(dir.path()), kScoreAndStale);  // no temporary file left
  }
}

}  // namespace
}  // namespace mml2yex
