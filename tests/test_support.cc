/*
 * Compiles scores in memory and runs the built commands as child processes, so that tests can
 * examine both. A score given to Compile is compiled plainly, then again with the linter, and if
 * it did not stop, its bytes are checked, turned back into MML and compiled once more. Mismatches
 * are recorded as googletest failures and the helpers still return a value, so a test goes on
 * after one. Run and the command wrappers go through Spawn and Reap in one call, while Start hands
 * out a pid that has to be reaped once, by Wait or by a Child.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "compile/compiler.h"
#include "dump/check.h"
#include "dump/to_mml.h"
#include "mml/line_source.h"
#include "mml/lint.h"
#include "output/writer.h"
#include "output/yex_format.h"
#include "play/score_lint.h"

namespace mml2yex::test {

namespace {

// A score or its MML in a failure message, cut short when it is long.
std::string Shown(const std::string& text) {
  constexpr std::size_t kMax = 300;
  return text.size() <= kMax
             ? text
             : text.substr(0, kMax) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Compiles with a linter watching: it must change nothing of the result.
void ExpectLintChangesNothing(const std::string& score, const Compiled& plain) {
  CollectingReporter reporter;
  Linter linter("song.mml", reporter);
  StringLineSource source(score);
  Bytes bytes;
  std::optional<CompileError> error;
  try {
    bytes = CompileScore(source, "song.mml", reporter, {&linter});
    // Reached only when the compilation did not stop, since a CompileError jumps straight to the
    // handler.
    linter.Finish();
  } catch (const CompileError& e) {
    error = e;
  }
  EXPECT_EQ(bytes, plain.bytes) << "lint changed the bytes of: " << Shown(score);
  EXPECT_EQ(error.has_value(), plain.error.has_value());
  if (error && plain.error) {
    EXPECT_EQ(error->diagnostic.message, plain.error->diagnostic.message);
  }
  // Diagnostics are not compared: the linter was given this same reporter, so its own findings may
  // be among them.
  EXPECT_EQ(reporter.out, plain.reporter.out);

  // The lint of the whole score, which goes on past its errors: its first
  // error is the stop, and without one it gives the same file.
  const play::LintedScore linted = play::LintScoreText(score, "song.mml");
  EXPECT_EQ(linted.outcome.yex.has_value(), !plain.error.has_value()) << Shown(score);
  if (linted.outcome.yex) {
    EXPECT_EQ(*linted.outcome.yex, plain.bytes);
  }
  if (plain.error) {
    const auto first =
        std::find_if(linted.diagnostics.begin(), linted.diagnostics.end(),
                     [](const Diagnostic& d) { return d.severity == Severity::kError; });
    // Fatal on purpose: it leaves the function before the next line dereferences an end iterator.
    ASSERT_NE(first, linted.diagnostics.end()) << Shown(score);
    EXPECT_EQ(FormatDiagnostic(*first), FormatDiagnostic(plain.error->diagnostic));
  }
  // The "error" of a stop on a missing number is the command's to print.
  std::vector<std::string> out = plain.reporter.out;
  if (plain.error && plain.error->error_exit) out.emplace_back("error");
  EXPECT_EQ(linted.output, out);
}

}  // namespace

Compiled Compile(const std::string& score) {
  Compiled c;
  StringLineSource source(score);
  try {
    // A throw skips the assignment, so bytes stays empty after a stop. The lint comparison relies
    // on that, as both sides are then empty.
    c.bytes = CompileScore(source, "song.mml", c.reporter);
  } catch (const CompileError& e) {
    c.error = e;
  }
  ExpectLintChangesNothing(score, c);
  if (!c.error) ExpectSoundAndRoundTrips(c.bytes, score);
  return c;
}

// Faults from the check do not end the function, so one bad file can show both its faults and a
// failed round trip. Only a dump that gives no MML ends it early.
void ExpectSoundAndRoundTrips(const Bytes& yex, const std::string& score) {
  for (const Fault& f : CheckYex(yex)) {
    ADD_FAILURE() << "offset " << f.offset << ": " << f.message << "\nin the file of\n"
                  << Shown(score);
  }
  const DumpResult mml = YexToMml(yex);
  for (const Fault& f : mml.errors) {
    ADD_FAILURE() << "no MML: offset " << f.offset << ": " << f.message << "\nin the file of\n"
                  << Shown(score);
  }
  if (!mml.ok()) return;
  CollectingReporter reporter;
  StringLineSource source(mml.text);
  try {
    // Calls CompileScore and not Compile, which would come back here for the new bytes and recurse
    // without end.
    const Bytes again = CompileScore(source, "round-trip.mml", reporter);
    EXPECT_TRUE(again == yex) << "its MML compiles to other bytes:\n"
                              << Shown(mml.text) << "\nthe file of\n"
                              << Shown(score);
  } catch (const CompileError& e) {
    ADD_FAILURE() << "its MML does not compile: " << e.diagnostic.message << "\n"
                  << Shown(mml.text) << "\nthe file of\n"
                  << Shown(score);
  }
  EXPECT_TRUE(reporter.out.empty() && reporter.diagnostics.empty()) << "its MML gives messages:\n"
                                                                    << Shown(mml.text);
}

Bytes MakeYex(const std::string& title, int timer_b, const std::vector<Records>& parts) {
  YexWriter w;
  w.WriteTitle(title);
  w.WriteTimerB(static_cast<std::uint8_t>(timer_b));
  // Runs over all kPartCount parts so that those missing from `parts` still get their end of part.
  // Entries past kPartCount are ignored, and values are cut to a byte: 256 is written as 0.
  for (int part = 0; part < kPartCount; ++part) {
    if (part < static_cast<int>(parts.size())) {
      for (const auto& [code, param] : parts[part]) {
        w.WriteRecord(static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(param));
      }
    }
    w.endtrack(part);
  }
  w.writestartpos();
  return w.image();
}

Records PartRecords(const Bytes& yex, int part) {
  Records records;
  // An image too short for a header, such as the empty one left by a stopped compilation, gives no
  // records instead of a read out of bounds.
  if (yex.size() < static_cast<std::size_t>(kHeaderSize)) return records;
  const int start = ReadU16(yex.data(), PartStartFieldOffset(part));
  // No length is stored for a part: it ends where the next one starts, and the last part ends
  // where the user timbres start.
  const int end = part + 1 < kPartCount ? ReadU16(yex.data(), PartStartFieldOffset(part + 1))
                                        : ReadU16(yex.data(), kUserTimbreFieldOffset);
  // Bounded by the file size as well as by `end`, because the offsets come from the file and may
  // point past its last byte.
  for (int at = start; at + kRecordSize <= end && at + 1 < static_cast<int>(yex.size());
       at += kRecordSize) {
    records.emplace_back(yex[at], yex[at + 1]);
  }
  if (!records.empty()) records.pop_back();  // the end of the part
  return records;
}

// Stores 0x1234 as 0x12 then 0x34, and drops bits above the low 16. Offsets are not checked:
// `offset` + 1 must lie inside `bytes`.
void SetU16(Bytes& bytes, int offset, int value) {
  bytes[offset] = static_cast<std::uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<std::uint8_t>(value);
}

// The bytes are promoted to int before the shift, so 0x01 0x02 gives 258. Both must exist in
// `yex`.
int Word(const Bytes& yex, int offset) { return yex[offset] << 8 | yex[offset + 1]; }

int PartBytes(const Bytes& yex, int part) {
  const int end = part + 1 < kPartCount ? Word(yex, PartStartFieldOffset(part + 1))
                                        : Word(yex, kUserTimbreFieldOffset);
  return end - Word(yex, PartStartFieldOffset(part));
}

// The search resumes one character after each hit, so "aa" is found twice in "aaa". An empty
// `what` matches at each position and at the end: 4 times in "abc".
int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Records RecordsOf(const std::string& line) {
  Compiled c = Compile("T\n0\n" + line + "\n");
  EXPECT_FALSE(c.error.has_value())
      << "stopped on: " << line << ": " << (c.error ? c.error->diagnostic.message : "");
  // After a stop the bytes are empty, so the caller gets no records along with the failure.
  return PartRecords(c.bytes, 0);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/mml2yex-test-XXXXXX";
  // mkdtemp replaces the X's in the string it is given, so the path can be kept only after the
  // call.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // Children's permissions may have been taken away by a test.
  const std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  // The status is looked at but ignored: a directory that cannot be removed does not fail the
  // test.
  if (std::system(cmd.c_str()) != 0) {
  }
}

SmallDisk::SmallDisk(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  // A refused mount does not throw. It is kept as a state, so the test can ask ok() and decide
  // what to do.
  mounted_ =
      ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  if (!mounted_) {
    why_ = std::string("cannot mount a small tmpfs to fill up (it takes root): ") +
           std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  // Runs before dir_ is destroyed, so the directory is no longer a mount point when it is removed.
  // MNT_DETACH lets the unmount succeed even while a file on it is still open.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Uses lstat, so a symbolic link counts as existing even when its target does not.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A directory that cannot be opened gives an empty list. Sorting is needed because readdir
// promises no order.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Forks and runs `argv` in `cwd`, its output going to `out` and `err`
// (nothing when empty), under `limits`. Returns the child's pid.
int Spawn(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out,
          const std::string& err, const RunLimits& limits) {
  // Built before the fork, since allocating memory in the child would not be async-signal-safe.
  // The pointers lead into the strings of `argv`, which outlive the exec.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid > 0) return pid;
  // The child: only async-signal-safe calls until exec.
  const int in_fd = ::open("/dev/null", O_RDONLY);
  const int out_fd =
      ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd =
      ::open(err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The output files are opened before chdir, so relative `out` and `err` are taken from the
  // caller's directory, while a relative argv[0] is taken from `cwd`. Status 126 means this setup
  // failed, 127 that the exec did.
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
      ::dup2(err_fd, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
    ::_exit(126);
  }
  if (limits.max_file_size >= 0) {
    // The limit covers whatever regular file the child writes, its captured output included. 0 is
    // a real limit; only a negative value means none.
    const rlimit limit{static_cast<rlim_t>(limits.max_file_size),
                       static_cast<rlim_t>(limits.max_file_size)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (limits.max_seconds > 0) ::alarm(limits.max_seconds);  // an alarm outlives exec
  ::execv(args[0], args.data());
  ::_exit(127);
}

RunResult Reap(int pid) {
  int wstatus = 0;
  rusage usage{};
  // wait4 gives the resource usage of this one child, and a wait interrupted by a signal is simply
  // repeated.
  while (::wait4(pid, &wstatus, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait failed");
  }
  RunResult r;
  // A run ended by SIGKILL (9) gives 137, and one ended by the SIGALRM (14) of max_seconds gives
  // 142.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.peak_rss_kb = usage.ru_maxrss;
  return r;
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
              const RunLimits& limits) {
  // The captures get a directory of their own, so they never show up among the files in `cwd`.
  // Being files and not pipes, they cannot fill up and block the child, so it can be reaped before
  // they are read.
  TempDir capture;
  const std::string out_path = capture / "out";
  const std::string err_path = capture / "err";
  RunResult r = Reap(Spawn(argv, cwd, out_path, err_path, limits));
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  return r;
}

RunResult Mml2yex(const TempDir& dir, const std::vector<std::string>& args,
                  const RunLimits& limits) {
  std::vector<std::string> argv = {Mml2yexBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, dir.path(), limits);
}

RunResult Yexdump(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {YexdumpBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, dir.path());
}

RunResult Yexplay(const TempDir& dir, const std::vector<std::string>& args) {
  // Without a built yexplay the path is empty, the exec fails and the status is 127.
  std::vector<std::string> argv = {YexplayBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, dir.path());
}

RunResult Midi2mml(const TempDir& dir, const std::vector<std::string>& args,
                   const RunLimits& limits) {
  std::vector<std::string> argv = {Midi2mmlBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, dir.path(), limits);
}

int Start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out,
          const std::string& err) {
  return Spawn(argv, cwd, out, err, {});
}

// Fills in the status and peak memory only; the output is in the files named to Start.
RunResult Wait(int pid) { return Reap(pid); }

YexImage ImageOf(const Bytes& yex) {
  ParsedYex parsed = ParseYex(yex);
  // Not fatal, because googletest's fatal assertions need a function returning void. After a
  // failure the caller still gets whatever image the parser left.
  EXPECT_TRUE(parsed.ok());
  return parsed.image;
}

YexImage CompiledImage(const std::string& score) {
  const Compiled c = Compile(score);
  EXPECT_FALSE(c.error) << score;
  return ImageOf(c.bytes);
}

Child::~Child() {
  // A negative pid_ means already reaped. Going on would be disastrous: kill with pid -1 signals
  // every process the test may signal.
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  test::Wait(pid_);
}

// To be called once: pid_ is -1 afterwards, and waiting for -1 would reap any child.
int Child::Wait() {
  const int status = test::Wait(pid_).status;
  pid_ = -1;
  return status;
}

// Polls about every millisecond without blocking. On a timeout pid_ is kept, so the caller may
// wait again or leave the killing to the destructor. A patience of 0 returns -1 without polling.
int Child::WaitPatiently(std::chrono::milliseconds patience) {
  for (const auto deadline = std::chrono::steady_clock::now() + patience;
       std::chrono::steady_clock::now() < deadline;) {
    int wstatus;
    if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    ::usleep(1000);
  }
  return -1;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    // Empty entries of PATH, which a shell takes as the current directory, are skipped.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string ToolPath(const std::string& name, const char* package) {
  if (std::string found = FindOnPath(name); !found.empty()) return found;
  ADD_FAILURE() << name << " is not installed (Debian package " << package
                << "): this test checks our output with it";
  return "";
}

std::string RestScore(int records) {
  std::string score = "\n0\n";
  while (records > 0) {
    // 5000 rests become lines of 2044, 2044 and 912, all for part A.
    const int n = std::min(records, 2044);
    score += "A " + std::string(static_cast<std::size_t>(n), 'r') + "\n";
    records -= n;
  }
  return score;
}

unsigned CurrentUmask() {
  // The mask can only be read by setting it, so it is 0 for a moment. No other thread should be
  // creating files then.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string Mml2yexBinary() { return MML2YEX_BINARY; }
std::string YexdumpBinary() { return YEXDUMP_BINARY; }
std::string Midi2mmlBinary() { return MIDI2MML_BINARY; }
#ifdef YEXPLAY_BINARY
std::string YexplayBinary() { return YEXPLAY_BINARY; }
#else
std::string YexplayBinary() { return ""; }
#endif
std::string SourceDir() { return MML2YEX_SOURCE_DIR; }
std::string CorpusDir() { return MML2YEX_CORPUS_DIR; }

std::string PartLinesOnly(const std::string& score) {
  std::string view;
  std::size_t start = 0;
  for (int number = 1; start < score.size(); ++number) {
    std::size_t end = score.find('\n', start);
    if (end == std::string::npos) end = score.size();
    std::string line = score.substr(start, end - start);
    start = end + 1;
    if (number > 2) {
      // Only the first character is tested. From "T", "0", "A cd;x", "K c" the result is "T", "0",
      // "A cd"; the first two lines are kept whole even when they hold a ';'.
      if (line.empty() || line[0] < 'A' || line[0] > 'J') continue;
      line = line.substr(0, line.find(';'));
    }
    view += line + "\n";
  }
  return view;
}

std::string ChromiumBinary() {
  // The build's setting is returned as it stands, without checking that the program is there.
  if (*MML2YEX_CHROMIUM != '\0') return MML2YEX_CHROMIUM;
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (std::string found = FindOnPath(name); !found.empty()) return found;
  }
  return "";
}

}  // namespace mml2yex::test
