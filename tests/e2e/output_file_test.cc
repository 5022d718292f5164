// How an output file is put in place: links followed, owner and mode kept,
// nothing left behind by a signal or a failed write, an interrupt taken
// either before the rename or not at all.
#include "io/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "common/diagnostic.h"
#include "io/stdio_reporter.h"
#include "test_support.h"

namespace mml2yex {
namespace {

using test::kStale;
using test::ListDir;
using test::Mml2yex;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

const std::string kScore = "T\n200\nA o4 c d e f\n";

// A score whose YEX file is about 60 KB.
std::string BigScore() {
  std::string score = "Big\n200\n";
  for (int line = 0; line < 15; ++line) score += "A " + std::string(2000, 'c') + "\n";
  return score;
}

std::string Compiled(const std::string& score) {
  TempDir dir;
  WriteFile(dir / "song.mml", score);
  EXPECT_EQ(Mml2yex(dir, {"song"}).status, 0);
  return ReadFile(dir / "song.yex");
}

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct stat StatOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(OutputFile, SizeLimitAndClosedPipeLeaveNoTemporaryFile) {
  // As a user's shell runs it: SIGXFSZ as it comes, and the messages to a
  // pipe whose reader has gone.
  TempDir dir;
  WriteFile(dir / "s.mml", BigScore());
  WriteFile(dir / "s.yex", kStale);
  const test::RunResult limited = test::Run(
      {"/bin/sh", "-c", "ulimit -f 20; exec \"$0\" s", test::Mml2yexBinary()}, dir.path());
  EXPECT_EQ(limited.status, 1);
  EXPECT_NE(limited.err.find("s.yex: error: cannot write the YEX file: File too large"),
            std::string::npos)
      << limited.err;
  EXPECT_EQ(ReadFile(dir / "s.yex"), kStale);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"s.mml", "s.yex"}));

  test::Run(
      {"/bin/sh", "-c", "(ulimit -f 20; exec \"$0\" s) 2>&1 >/dev/null | { exec 0<&-; sleep 0.2; }",
       test::Mml2yexBinary()},
      dir.path());
  EXPECT_EQ(ReadFile(dir / "s.yex"), kStale);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"s.mml", "s.yex"}));
}

TEST(OutputFile, ASymbolicLinkIsWrittenThrough) {
  TempDir dir;
  WriteFile(dir / "song.mml", kScore);
  const std::string expected = Compiled(kScore);
  ASSERT_EQ(::mkdir((dir / "other").c_str(), 0755), 0);

  // A link to a file, relative to the link's directory, and a link to a
  // link to a file that is not there yet.
  WriteFile(dir / "other/target.yex", kStale);
  ASSERT_EQ(::chmod((dir / "other/target.yex").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("other/target.yex", (dir / "song.yex").c_str()), 0);
  ASSERT_EQ(Mml2yex(dir, {"song"}).status, 0);
  EXPECT_TRUE(IsLink(dir / "song.yex"));
  EXPECT_EQ(ReadFile(dir / "other/target.yex"), expected);
  EXPECT_EQ(StatOf(dir / "other/target.yex").st_mode & 07777, 0640u);
  EXPECT_EQ(ListDir(dir / "other"), (std::vector<std::string>{"target.yex"}));

  ASSERT_EQ(::unlink((dir / "song.yex").c_str()), 0);
  ASSERT_EQ(::symlink("hop", (dir / "song.yex").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "other/new.yex").c_str(), (dir / "hop").c_str()), 0);
  ASSERT_EQ(Mml2yex(dir, {"song"}).status, 0);
  EXPECT_TRUE(IsLink(dir / "song.yex"));
  EXPECT_TRUE(IsLink(dir / "hop"));
  EXPECT_EQ(ReadFile(dir / "other/new.yex"), expected);
}

TEST(OutputFile, ALinkToAFifoWritesIntoIt) {
  // As a link to /dev/null would: the bytes go to what the link names,
  // which stays what it was.
  TempDir dir;
  WriteFile(dir / "song.mml", kScore);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("pipe", (dir / "song.yex").c_str()), 0);
  std::string got;
  std::thread reader([&] { got = ReadFile(dir / "pipe"); });
  const test::RunResult r = Mml2yex(dir, {"song"});
  // Had the compiler not opened the FIFO, the reader would wait for ever:
  // a writer of our own lets it go.
  const int unblock = ::open((dir / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
  if (unblock >= 0) ::close(unblock);
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got, Compiled(kScore));
  EXPECT_TRUE(IsLink(dir / "song.yex"));
  EXPECT_TRUE(S_ISFIFO(StatOf(dir / "pipe").st_mode));
}

TEST(OutputFile, TheNewFileKeepsOwnerAndModeButNotTheSetIdBits) {
  TempDir dir;
  WriteFile(dir / "song.mml", kScore);
  WriteFile(dir / "song.yex", kStale);
  ASSERT_EQ(::chmod((dir / "song.yex").c_str(), 06750), 0);
  const bool root = ::geteuid() == 0;
  constexpr uid_t kUser = 12345;
  constexpr gid_t kGroup = 23456;
  if (root) {
    ASSERT_EQ(::chown((dir / "song.yex").c_str(), kUser, kGroup), 0);
  }
  ASSERT_EQ(Mml2yex(dir, {"song"}).status, 0);
  const struct stat st = StatOf(dir / "song.yex");
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  if (root) {
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_gid, kGroup);
  } else {
    GTEST_SKIP() << "the owner is kept only where the process may give it: run as root to test it";
  }
}

TEST(OutputFile, TheTemporaryFileHasNoNameUntilItIsPutInPlace) {
  TempDir dir;
  WriteFile(dir / "song.yex", kStale);
  std::unique_ptr<OutputFile> out = OutputFile::Create(dir / "song.yex");
  ASSERT_TRUE(out);
  const std::uint8_t bytes[] = {1, 2, 3};
  out->Write(bytes, sizeof bytes);
  // Where the file system cannot make one without a name, it has one
  // beside the target until the end.
  const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe >= 0) {
    ::close(probe);
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"song.yex"}));
  }
  EXPECT_EQ(ReadFile(dir / "song.yex"), kStale);
  EXPECT_TRUE(out->Commit());
  EXPECT_EQ(ReadFile(dir / "song.yex"), std::string("\x01\x02\x03"));
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"song.yex"}));
  if (probe < 0) GTEST_SKIP() << "this file system makes no file without a name (O_TMPFILE)";
}

volatile std::sig_atomic_t caught[65];
void Catch(int sig) { caught[sig] = caught[sig] + 1; }

class Signals : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int sig : kWatched) {
      caught[sig] = 0;
      struct sigaction action = {};
      action.sa_handler = Catch;
      sigemptyset(&action.sa_mask);
      ASSERT_EQ(::sigaction(sig, &action, &before_[sig]), 0);
    }
  }
  void TearDown() override {
    for (int sig : kWatched) ::sigaction(sig, &before_[sig], nullptr);
  }
  static constexpr int kWatched[] = {SIGINT, SIGUSR1, SIGXFSZ, SIGPIPE, SIGALRM};
  struct sigaction before_[65];
};

TEST_F(Signals, HeldWhileTheFileIsWrittenThenTakenOrDropped) {
  {
    SignalsHeld held;
    for (int sig : {SIGUSR1, SIGALRM, SIGXFSZ, SIGPIPE, SIGINT}) ::raise(sig);
    for (int sig : kWatched) EXPECT_EQ(caught[sig], 0) << sig;
    held.Release(/*done=*/true);
  }
  // The job was done: the interrupt is dropped with what a failed write
  // raises; anything else comes through.
  EXPECT_EQ(caught[SIGINT], 0);
  EXPECT_EQ(caught[SIGXFSZ], 0);
  EXPECT_EQ(caught[SIGPIPE], 0);
  EXPECT_EQ(caught[SIGUSR1], 1);
  EXPECT_EQ(caught[SIGALRM], 1);
}

TEST_F(Signals, AnInterruptBeforeTheRenameLeavesTheOldFile) {
  TempDir dir;
  WriteFile(dir / "song.yex", kStale);
  {
    SignalsHeld held;
    std::unique_ptr<OutputFile> out = OutputFile::Create(dir / "song.yex");
    ASSERT_TRUE(out);
    ::raise(SIGINT);
    EXPECT_FALSE(out->Commit(std::vector<std::uint8_t>{1, 2, 3}));
    out.reset();
    EXPECT_EQ(caught[SIGINT], 0);
    held.Release(/*done=*/false);
  }
  EXPECT_EQ(caught[SIGINT], 1);
  EXPECT_EQ(ReadFile(dir / "song.yex"), kStale);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"song.yex"}));
}

TEST(StandardStreams, AClosedOneIsStoodInForAndStillFailsAWrite) {
  // In a child, since it changes the process's descriptors.
  TempDir dir;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(1);
    ::close(2);
    StandInForClosedStreams();
    const int file = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    const bool fails = ::write(1, "x", 1) < 0 && errno == EBADF && ::write(2, "x", 1) < 0;
    ::_exit(file > 2 && fails ? 0 : 1);
  }
  EXPECT_EQ(test::Wait(pid).status, 0)
      << "a file opened took the number of standard output or error, or a write to one worked";
  EXPECT_EQ(ReadFile(dir / "out"), "");
}

}  // namespace
}  // namespace mml2yex
