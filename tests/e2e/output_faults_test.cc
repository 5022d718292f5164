// What the commands write when the output is in the way: onto their own
// input, onto a disk that fills up or past a file size limit, onto a FIFO
// that no one reads, into a standard output that cannot take it, or under a
// signal. Each run either does all of its job or reports that it failed,
// and then leaves every file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace mml2yex {
namespace {

using test::ListDir;
using test::ReadFile;
using test::RunResult;
using test::TempDir;
using test::WriteFile;

using Clock = std::chrono::steady_clock;
using test::Child;
// Long enough for any machine under any load: a guard against a hang, not a
// measure of speed.
constexpr auto kPatience = std::chrono::seconds(20);

std::string ExampleScore() { return ReadFile(test::SourceDir() + "/examples/song.mml"); }

// A file's bytes, or for a long one its size and a hash of them, so that a
// difference reads short.
std::string Summary(const std::string& bytes) {
  if (bytes.size() <= 64) return bytes;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(hash);
}

// What a directory holds, by name: the bytes of each file, the target of
// each link, and the kind of anything else.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> held;
  for (const std::string& name : ListDir(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char to[PATH_MAX];
      const ssize_t n = ::readlink(path.c_str(), to, sizeof to);
      held[name] = "link to " + std::string(to, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      held[name] = "a directory";
    } else if (S_ISFIFO(st.st_mode)) {
      held[name] = "a FIFO";
    } else {
      held[name] = Summary(ReadFile(path));
    }
  }
  return held;
}

// A directory with the example score, its YEX file, and whatever `setup` adds.
struct Example {
  TempDir dir;
  explicit Example(const std::function<void(const TempDir&)>& setup = nullptr) {
    WriteFile(dir / "song.mml", ExampleScore());
    EXPECT_EQ(test::Mml2yex(dir, {"song"}).status, 0);
    if (setup) setup(dir);
  }
};

void Link(const TempDir& dir, const std::string& to, const std::string& name) {
  ASSERT_EQ(::symlink(to.c_str(), (dir / name).c_str()), 0) << name;
}

bool NeedsYexplay(const std::vector<std::string>& argv) { return argv[0] == "yexplay"; }

// The command of `argv`, its first element a name: mml2yex, yexdump or yexplay.
std::vector<std::string> Command(std::vector<std::string> argv) {
  argv[0] = argv[0] == "mml2yex"   ? test::Mml2yexBinary()
            : argv[0] == "yexdump" ? test::YexdumpBinary()
                                   : test::YexplayBinary();
  return argv;
}

TEST(OutputFaults, NoOutputIsWrittenOverTheInput) {
  const std::string kept = "; nothing was written\n";
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> argv;
    std::string err;
  } cases[] = {
      {"a YEX file that is a link to the score",
       [](const TempDir& d) {
         WriteFile(d / "s2.mml", ExampleScore());
         Link(d, "s2.mml", "s2.yex");
       },
       {"mml2yex", "s2"},
       "s2.yex: error: the YEX file would overwrite the score it is made from, s2.mml (the same "
       "file)" +
           kept},
      {"a YEX file that is a link to a link to the score",
       [](const TempDir& d) {
         WriteFile(d / "s2.mml", ExampleScore());
         Link(d, "hop", "s2.yex");
         Link(d, "s2.mml", "hop");
       },
       {"mml2yex", "s2"},
       "s2.yex: error: the YEX file would overwrite the score it is made from, s2.mml (the same "
       "file)" +
           kept},
      {"a YEX file that is a hard link of the score",
       [](const TempDir& d) {
         WriteFile(d / "s2.mml", ExampleScore());
         ASSERT_EQ(::link((d / "s2.mml").c_str(), (d / "s2.yex").c_str()), 0);
       },
       {"mml2yex", "s2"},
       "s2.yex: error: the YEX file would overwrite the score it is made from, s2.mml (the same "
       "file)" +
           kept},
      {"a WAV file that is a link to the score",
       [](const TempDir& d) { Link(d, "song.mml", "song.wav"); },
       {"yexplay", "song.mml", "-o", "song.wav"},
       "song.wav: error: the WAV file would overwrite the score it is made from, song.mml (the "
       "same file)" +
           kept},
      {"a MIDI file that is a link to the YEX file",
       [](const TempDir& d) { Link(d, "song.yex", "x.mid"); },
       {"yexplay", "-o", "x.mid", "song.yex"},
       "x.mid: error: the MIDI file would overwrite the YEX file it is made from, song.yex (the "
       "same file)" +
           kept},
      {"a YEX file named as the output",
       [](const TempDir& d) { WriteFile(d / "song.mid", ReadFile(d / "song.yex")); },
       {"yexplay", "song.mid", "-o", "song.mid"},
       "song.mid: error: the MIDI file would overwrite the YEX file it is made from, song.mid "
       "(the same file)" +
           kept},
      {"a stem that is a link to the YEX file",
       [](const TempDir& d) { Link(d, "song.yex", "song-B.wav"); },
       {"yexplay", "--stems", "song.yex"},
       "song-B.wav: error: the WAV file would overwrite the YEX file it is made from, song.yex "
       "(the same file)" +
           kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (NeedsYexplay(c.argv) && test::YexplayBinary().empty()) continue;
    Example example(c.setup);
    const auto before = Snapshot(example.dir.path());
    const RunResult r = test::Run(Command(c.argv), example.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Snapshot(example.dir.path()), before);
  }
}

// Stems: a score whose part B gives a much larger MIDI file than part A.
constexpr const char* kUnevenParts =
    "Uneven\n200\n"
    "A o4 c4\n"
    "B o4 l%1 [cdefgab]255\n";

TEST(OutputFaults, StemsAreWrittenAllOrNone) {
  if (test::YexplayBinary().empty()) GTEST_SKIP() << "yexplay is not built (no libsndfile)";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::map<std::string, std::string> old;  // files there before
    bool directory_c;                        // song-C.wav a directory
    long max_file_size;
    std::string err;
  } cases[] = {
      {"the last stem's place taken by a directory",
       {"--stems", "song.yex"},
       {{"song-A.wav", "old A"}, {"song-B.wav", "old B"}},
       true,
       -1,
       "song-C.wav: error: cannot write the WAV file: Is a directory\n"},
      {"the last stem past the file size limit",
       {"--stems", "-o", "song.mid", "uneven.yex"},
       {{"song-A.mid", "old A"}, {"song-B.mid", "old B"}},
       false,
       2000,
       "song-B.mid: error: cannot write the MIDI file: File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Example example([&c](const TempDir& d) {
      const test::Compiled uneven = test::Compile(kUnevenParts);
      WriteFile(d / "uneven.yex", std::string(uneven.bytes.begin(), uneven.bytes.end()));
      for (const auto& [name, bytes] : c.old) WriteFile(d / name, bytes);
      if (c.directory_c) {
        ASSERT_EQ(::mkdir((d / "song-C.wav").c_str(), 0755), 0);
      }
    });
    const auto before = Snapshot(example.dir.path());
    test::RunLimits limits;
    limits.max_file_size = c.max_file_size;
    std::vector<std::string> argv = {test::YexplayBinary()};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    const RunResult r = test::Run(argv, example.dir.path(), limits);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Snapshot(example.dir.path()), before);
  }
}

// A song long enough to pass 16 KiB in every format: three parts of 1785
// notes a tick long, 29 seconds.
constexpr const char* kBusySong =
    "Busy\n200\n"
    "A o4 l%1 [cdefgab]255\n"
    "B o5 l%1 [cdefgab]255\n"
    "C o3 l%1 [cdefgab]255\n";

TEST(OutputFaults, EveryFormatReportsAWriteThatFails) {
  if (test::YexplayBinary().empty()) GTEST_SKIP() << "yexplay is not built (no libsndfile)";
  constexpr std::size_t kRoom = 16 * 1024;
  const test::Compiled busy = test::Compile(kBusySong);
  const std::string yex(busy.bytes.begin(), busy.bytes.end());
  struct Format {
    const char* extension;
    const char* kind;
  } formats[] = {{"wav", "WAV"}, {"flac", "FLAC"}, {"ogg", "Ogg"}, {"mp3", "MP3"}, {"mid", "MIDI"}};
  std::string skipped;
  for (const Format& f : formats) {
    const std::string out = std::string("busy.") + f.extension;
    const std::string old = "an older " + out;
    SCOPED_TRACE(out);
    {
      // A file size limit.
      TempDir dir;
      WriteFile(dir / "busy.yex", yex);
      WriteFile(dir / out, old);
      const auto before = Snapshot(dir.path());
      test::RunLimits limits;
      limits.max_file_size = kRoom;
      const RunResult r =
          test::Run({test::YexplayBinary(), "-o", out, "busy.yex"}, dir.path(), limits);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, out + ": error: cannot write the " + f.kind + " file: File too large\n");
      EXPECT_EQ(Snapshot(dir.path()), before);
    }
    {
      // A disk with 16 KiB free: the old file takes one page of it.
      test::SmallDisk disk(kRoom + 4096);
      if (!disk.ok()) {
        skipped = disk.why();
        continue;
      }
      TempDir dir;
      WriteFile(dir / "busy.yex", yex);
      WriteFile(disk / out, old);
      const RunResult r =
          test::Run({test::YexplayBinary(), "-o", disk / out, "busy.yex"}, dir.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, disk / out + ": error: cannot write the " + f.kind +
                           " file: No space left on device\n");
      EXPECT_EQ(Snapshot(disk.path()), (std::map<std::string, std::string>{{out, Summary(old)}}));
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "the full disk is not tried: " << skipped;
}

TEST(OutputFaults, StandardOutputThatCannotTakeTheOutputIsAFailure) {
  // Output of some 14 KB as MML.
  std::string score = "Long\n200\n";
  for (int line = 0; line < 4; ++line) score += "A o4 l8 " + std::string(1500, 'c') + "\n";
  test::SmallDisk disk(4096);
  struct Case {
    const char* command;  // for sh, the built commands as $M, $D and $P
    const char* err;      // "" for a run that must succeed
  } cases[] = {
      {"$D --svg song.yex > /dev/full",
       "yexdump: error: cannot write the standard output: No space left on device\n"},
      {"$D song.yex >&-",
       "yexdump: error: cannot write the standard output: Bad file descriptor\n"},
      {"$D --mml long.yex > \"$DISK\"/long.mml",
       "yexdump: error: cannot write the standard output: No space left on device\n"},
      {"$M --help > /dev/full",
       "mml2yex: error: cannot write the standard output: No space left on device\n"},
      {"$M --version >&-",
       "mml2yex: error: cannot write the standard output: Bad file descriptor\n"},
      {"$M song >&-", ""},  // nothing to print: nothing lost
      {"$P -o song.wav song.yex > /dev/full",
       "yexplay: error: cannot write the standard output: No space left on device\n"},
      {"$P -o song.wav song.yex >&-",
       "yexplay: error: cannot write the standard output: Bad file descriptor\n"},
  };
  Example example([&score](const TempDir& d) {
    WriteFile(d / "long.mml", score);
    ASSERT_EQ(test::Mml2yex(d, {"long"}).status, 0);
    ASSERT_GT(test::Yexdump(d, {"--mml", "long.yex"}).out.size(), 4096u);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string command = c.command;
    if (command.find("$P") != std::string::npos && test::YexplayBinary().empty()) continue;
    if (command.find("$DISK") != std::string::npos && !disk.ok()) continue;
    const RunResult r = test::Run(
        {"/bin/sh", "-c", "M=\"$1\" D=\"$2\" P=\"$3\" DISK=\"$4\"; " + command, "sh",
         test::Mml2yexBinary(), test::YexdumpBinary(), test::YexplayBinary(), disk.path()},
        example.dir.path());
    EXPECT_EQ(r.status, *c.err ? 1 : 0);
    EXPECT_EQ(r.err, c.err);
  }
  if (!disk.ok()) GTEST_SKIP() << "the nearly full disk is not tried: " << disk.why();
}

TEST(OutputFaults, AFifoThatNoOneReadsCanBeInterrupted) {
  struct Case {
    std::vector<std::string> argv;
    const char* fifo;
    int signal;
  } cases[] = {
      {{"mml2yex", "song"}, "song.yex", SIGINT},
      {{"mml2yex", "song"}, "song.yex", SIGTERM},
      {{"yexplay", "-o", "out.wav", "song.yex"}, "out.wav", SIGINT},
      {{"yexplay", "-o", "out.wav", "song.yex"}, "out.wav", SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.fifo + ", signal " + std::to_string(c.signal));
    if (NeedsYexplay(c.argv) && test::YexplayBinary().empty()) continue;
    Example example([&c](const TempDir& d) {
      ::unlink((d / c.fifo).c_str());
      ASSERT_EQ(::mkfifo((d / c.fifo).c_str(), 0600), 0);
    });
    const auto before = Snapshot(example.dir.path());
    Child run(test::Start(Command(c.argv), example.dir.path()));
    // Time to reach the FIFO; a signal that comes sooner ends the run all the same.
    ::usleep(200 * 1000);
    ::kill(run.pid(), c.signal);
    EXPECT_EQ(run.WaitPatiently(kPatience), 128 + c.signal) << "-1: the run did not end";
    EXPECT_EQ(Snapshot(example.dir.path()), before);
  }
}

TEST(OutputFaults, AReaderThatStopsReadingLetsAnInterruptThrough) {
  if (test::YexplayBinary().empty()) GTEST_SKIP() << "yexplay is not built (no libsndfile)";
  // A reader that opened the FIFO and reads nothing: the pipe fills, and
  // the write would wait for ever.
  const std::string yexplay = "'" + test::YexplayBinary() + "' --loops 1000 --max-time 3600 ";
  struct Case {
    std::string command;
    int signal;
    const char* err;
  } cases[] = {
      {yexplay + "-o out.wav song.mml", SIGINT, "yexplay: interrupted; out.wav was not written\n"},
      {yexplay + "-o out.wav song.mml", SIGTERM, "yexplay: interrupted; out.wav was not written\n"},
      {yexplay + "--format mid -o - song.mml > out.wav", SIGINT,
       "yexplay: interrupted; standard output was not written to its end\n"},
      {yexplay + "-o - song.mml > out.wav", SIGINT,
       "yexplay: interrupted; standard output was not written to its end\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + ", signal " + std::to_string(c.signal));
    TempDir dir;
    WriteFile(dir / "song.mml", "Long\n200\nA o4 l16 L cdefgab>c<\nB o3 l16 L [c]8\n");
    ASSERT_EQ(::mkfifo((dir / "out.wav").c_str(), 0600), 0);
    const int reader = ::open((dir / "out.wav").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    TempDir capture;
    Child run(test::Start({"/bin/sh", "-c", "exec " + c.command}, dir.path(), "", capture / "err"));
    // Long enough to fill the pipe and wait on it.
    ::usleep(500 * 1000);
    ::kill(run.pid(), c.signal);
    EXPECT_EQ(run.WaitPatiently(kPatience), 128 + c.signal) << "-1: the run did not end";
    EXPECT_EQ(ReadFile(capture / "err"), c.err);
    ::close(reader);
  }
}

TEST(OutputFaults, AFifoAsTheInputCanBeInterrupted) {
  if (test::YexplayBinary().empty()) GTEST_SKIP() << "yexplay is not built (no libsndfile)";
  // The input a FIFO with no writer (the open waits), or with a writer that
  // sends nothing (the read waits): an interrupt ends either wait.
  struct Case {
    const char* input;
    bool writer;
  } cases[] = {{"in.mml", false}, {"in.yex", false}, {"in.mml", true}, {"in.yex", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + (c.writer ? ", a silent writer" : ", no writer"));
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / c.input).c_str(), 0600), 0);
    // Opened both ways, so that the test itself never waits for a reader.
    const int writer = c.writer ? ::open((dir / c.input).c_str(), O_RDWR) : -1;
    TempDir capture;
    Child run(test::Start({test::YexplayBinary(), c.input}, dir.path(), "", capture / "err"));
    ::usleep(200 * 1000);
    ::kill(run.pid(), SIGINT);
    EXPECT_EQ(run.WaitPatiently(kPatience), 130) << "-1: the run did not end";
    EXPECT_EQ(ReadFile(capture / "err"), "yexplay: interrupted; nothing was written\n");
    if (writer >= 0) ::close(writer);
  }
}

// The files in `dir` that process `pid` has open, but `input`.
std::vector<std::string> FilesOpenIn(int pid, const std::string& dir, const std::string& input) {
  std::vector<std::string> open;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : ListDir(fds)) {
    char to[PATH_MAX];
    const ssize_t n = ::readlink((fds + "/" + fd).c_str(), to, sizeof to);
    const std::string target(to, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (target.rfind(dir + "/", 0) == 0 && target != dir + "/" + input) open.push_back(target);
  }
  return open;
}

TEST(OutputFaults, ASignalStopsARenderAndLeavesTheOldFiles) {
  if (test::YexplayBinary().empty()) GTEST_SKIP() << "yexplay is not built (no libsndfile)";
  if (!test::FileExists("/proc/self/fd")) GTEST_SKIP() << "no /proc to watch the run through";
  // Ten parts for an hour at 8000 Hz: seconds of work.
  std::string score = "Hour\n200\n";
  for (char part = 'A'; part <= 'J'; ++part) score += std::string(1, part) + " o4 L l8 cdefgab\n";
  struct Case {
    std::vector<std::string> args;
    int signal;
    const char* err;
  } cases[] = {
      {{}, SIGINT, "yexplay: interrupted; hour.wav was not written\n"},
      {{}, SIGTERM, "yexplay: interrupted; hour.wav was not written\n"},
      {{}, SIGHUP, "yexplay: interrupted; hour.wav was not written\n"},
      {{}, SIGQUIT, "yexplay: interrupted; hour.wav was not written\n"},
      {{"--stems", "--solo", "AB"}, SIGINT, "yexplay: interrupted; no stem was written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal));
    TempDir dir;
    WriteFile(dir / "hour.mml", score);
    for (const char* name : {"hour.wav", "hour-A.wav", "hour-B.wav"}) {
      WriteFile(dir / name, std::string("an older ") + name);
    }
    const auto before = Snapshot(dir.path());
    // The loop played until the hour is up, so that the signal comes long
    // before the end, however quick the render.
    std::vector<std::string> argv = {test::YexplayBinary(), "--rate", "8000", "--loops", "1000",
                                     "--max-time",          "3600"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("hour.mml");
    TempDir capture;
    Child run(test::Start(argv, dir.path(), "", capture / "err"));
    // Under way once its output file is open.
    for (const auto deadline = Clock::now() + kPatience;
         FilesOpenIn(run.pid(), dir.path(), "hour.mml").empty();) {
      ASSERT_LT(Clock::now(), deadline) << "yexplay never opened its output";
      ::usleep(1000);
    }
    ::kill(run.pid(), c.signal);
    EXPECT_EQ(run.WaitPatiently(kPatience), 128 + c.signal);
    EXPECT_EQ(ReadFile(capture / "err"), c.err);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

}  // namespace
}  // namespace mml2yex
