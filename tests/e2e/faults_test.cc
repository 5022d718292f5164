// Faults the command must survive: whatever goes wrong, a correct file or a
// clear error, and never a partial file or a lost earlier one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "test_support.h"

namespace mml2yex {
namespace {

using test::FileExists;
using test::kStale;
using test::ListDir;
using test::ReadFile;
using test::RunResult;
using test::TempDir;
using test::WriteFile;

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
  EXPECT_EQ(r.err,
            "Can't open file nodir/song.mml\n"
            "nodir/song.mml: No such file or directory\n");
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
  EXPECT_EQ(r.err, "Can't open file ro/song.yex\nro/song.yex: Permission denied\n");
  EXPECT_EQ(ReadFile(dir / "ro/song.yex"), kStale);
}

TEST(Faults, LongestLineAndLargestFileEndToEnd) {
  TempDir dir;
  WriteFile(dir / "song.mml", "T\n0\nA " + std::string(2044, 'c') + "\n");
  EXPECT_EQ(Mml2yex(dir, {"song"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "song.yex").size(), 47u + 2 * 2044);

  // Part A of 32745 rests: 46 + 2 x 32745 = 65536 bytes.
  const std::string fits = test::RestScore(32745);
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

using test::Child;

using Clock = std::chrono::steady_clock;
// Long enough for any machine under any load: a guard against a hang, not a
// measure of speed.
constexpr auto kPatience = std::chrono::seconds(20);

TEST(Faults, InterruptedRunLeavesNothingBehind) {
  // The score is a FIFO: the compiler cannot finish while the test holds
  // its writing end open, so the interrupt lands in the compilation.
  TempDir dir;
  const std::string score = dir / "song.mml";
  ASSERT_EQ(::mkfifo(score.c_str(), 0600), 0);
  WriteFile(dir / "song.yex", kStale);
  Child run(test::Start({test::Mml2yexBinary(), "song"}, dir.path()));

  // A FIFO opens for writing without blocking only once its reader, the
  // compiler, has it open.
  int fd = -1;
  for (const auto deadline = Clock::now() + kPatience; fd < 0;) {
    fd = ::open(score.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_TRUE(fd >= 0 || errno == ENXIO) << std::strerror(errno);
    ASSERT_LT(Clock::now(), deadline) << "the compiler never opened its score";
    if (fd < 0) ::usleep(1000);
  }
  const std::string start = "Song\n120\nA cdefg\nB c";
  ASSERT_EQ(::write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  // Once the compiler has taken all of it, it waits for the rest of line 4.
  for (const auto deadline = Clock::now() + kPatience;;) {
    int unread = 0;
    ASSERT_EQ(::ioctl(fd, FIONREAD, &unread), 0);
    if (unread == 0) break;
    ASSERT_LT(Clock::now(), deadline) << "the compiler never read its score";
    ::usleep(1000);
  }
  ::kill(run.pid(), SIGINT);
  EXPECT_EQ(run.Wait(), 128 + SIGINT);
  ::close(fd);
  EXPECT_EQ(ReadFile(dir / "song.yex"), kStale);
  EXPECT_EQ(ListDir(dir.path()), kScoreAndStale);
}

TEST(Faults, EndlessLineIsRefusedAtOnce) {
  // /dev/zero is one line that never ends; the compiler must not wait for
  // its end to refuse it.
  TempDir dir;
  ASSERT_EQ(::symlink("/dev/zero", (dir / "z.mml").c_str()), 0);
  test::RunLimits limits;
  limits.max_seconds = 20;
  const RunResult r = Mml2yex(dir, {"z"}, limits);
  EXPECT_EQ(r.status, 1) << "128 + " << SIGALRM << " is a run that did not end";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "z.mml:1: error: line 1 is at least 65536 bytes long; a line holds at most 2046 "
            "bytes, comment lines too\n");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"z.mml"});
}

// The descriptor through which process `pid` has `file` open, or -1.
int DescriptorOf(int pid, const struct stat& file) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& name : ListDir(fds)) {
    struct stat st;
    if (::stat((fds + "/" + name).c_str(), &st) == 0 && st.st_dev == file.st_dev &&
        st.st_ino == file.st_ino) {
      return std::stoi(name);
    }
  }
  return -1;
}

// The file offset of descriptor `fd` of process `pid`, or -1.
long long OffsetOf(int pid, int fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string key;
  long long pos = -1;
  while (info >> key) {
    if (key == "pos:") {
      info >> pos;
      break;
    }
  }
  return pos;
}

TEST(Faults, ScoreChangedWhileCompiledIsRefused) {
  // The run is stopped once it has read part of its score, and the score is
  // cut in half while it stands still: reads are still to come in that pass,
  // so the compiler is bound to meet the change. A run that ends before it
  // can be caught so is tried again on a score twice as large.
  if (!FileExists("/proc/self/fdinfo")) GTEST_SKIP() << "no /proc to watch the run through";
  TempDir dir;
  TempDir capture;
  const std::string score = dir / "song.mml";
  std::string megabyte;
  while (megabyte.size() < (1 << 20)) megabyte += "; a comment line that no part compiles\n";
  for (int megabytes = 4; megabytes <= 256; megabytes *= 2) {
    {
      std::ofstream f(score, std::ios::binary | std::ios::trunc);
      f << "Song\n120\nA cdefgab\nB cdefgab\n";
      for (int i = 0; i < megabytes; ++i) f << megabyte;
      f << "C cdefgab\n";
      ASSERT_TRUE(f.good());
    }
    WriteFile(dir / "song.yex", kStale);
    struct stat st;
    ASSERT_EQ(::stat(score.c_str(), &st), 0);
    Child run(test::Start({test::Mml2yexBinary(), "song"}, dir.path(), "", capture / "err"));

    bool ended = false;
    for (const auto deadline = Clock::now() + kPatience;;) {
      const int fd = DescriptorOf(run.pid(), st);
      if (fd >= 0 && OffsetOf(run.pid(), fd) > 0) break;
      int wstatus;
      if (::waitpid(run.pid(), &wstatus, WNOHANG) == run.pid()) {
        run.Reaped();
        ended = true;
        break;
      }
      ASSERT_LT(Clock::now(), deadline) << "the compiler never read its score";
    }
    if (ended) continue;
    ::kill(run.pid(), SIGSTOP);
    int wstatus;
    ASSERT_EQ(::waitpid(run.pid(), &wstatus, WUNTRACED), run.pid());
    if (!WIFSTOPPED(wstatus)) {
      run.Reaped();
      continue;
    }
    const int fd = DescriptorOf(run.pid(), st);
    const long long pos = fd >= 0 ? OffsetOf(run.pid(), fd) : -1;
    const bool mid_pass = pos > 0 && pos < static_cast<long long>(st.st_size);
    if (mid_pass) {
      ASSERT_EQ(::truncate(score.c_str(), st.st_size / 2), 0);
    }
    ::kill(run.pid(), SIGCONT);
    const int status = run.Wait();
    if (!mid_pass) continue;

    EXPECT_EQ(status, 1);
    EXPECT_EQ(ReadFile(capture / "err"),
              "song.mml: error: the score changed while it was compiled\n");
    EXPECT_EQ(ReadFile(dir / "song.yex"), kStale);
    EXPECT_EQ(ListDir(dir.path()), kScoreAndStale);
    return;
  }
  FAIL() << "every run ended before it could be stopped halfway through a pass";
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
  EXPECT_EQ(too_long.err, "cr.mml:1: error: line 1 is " + std::to_string(long_cr.size()) +
                              " bytes long; a line holds at most 2046 bytes, comment lines too\n");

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
