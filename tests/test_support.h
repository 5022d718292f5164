// Helpers shared by the tests: in-process compilation with collected
// messages, the records and bytes of a part, text lines, temporary
// directories and runs of the built commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostic.h"
#include "output/yex_image.h"

namespace mml2yex::test {

using Bytes = std::vector<std::uint8_t>;
using Record = std::pair<int, int>;  // code, parameter
using Records = std::vector<Record>;

class CollectingReporter : public Reporter {
 public:
  void Output(std::string_view line) override { out.emplace_back(line); }
  void Report(const Diagnostic& d) override { diagnostics.push_back(d); }
  void ErrorText(std::string_view text) override { err_text += text; }

  std::vector<std::string> out;
  std::vector<Diagnostic> diagnostics;
  std::string err_text;
};

struct Compiled {
  Bytes bytes;                        // empty when the compilation stopped
  std::optional<CompileError> error;  // why it stopped
  CollectingReporter reporter;
};

// Compiles a whole score held in memory. Every file it compiles must pass
// yexdump's check and come back byte for byte from the MML yexdump writes
// for it; a test fails when one does not.
Compiled Compile(const std::string& score);

// The image of a YEX file that must parse; fails the test when it does not.
YexImage ImageOf(const Bytes& yex);
// The image of a score that must compile; fails the test when it does not.
YexImage CompiledImage(const std::string& score);

// The check and the round trip that Compile runs on every file it compiles.
void ExpectSoundAndRoundTrips(const Bytes& yex, const std::string& score);

// A YEX file made by the writer: the title, the Timer B byte, and the
// records of each part (parts left out are empty), whatever their values.
Bytes MakeYex(const std::string& title, int timer_b, const std::vector<Records>& parts);

// The records of `part` (0 = A) in a YEX image, its end-of-part record left out.
Records PartRecords(const Bytes& yex, int part);

// The records that one score line gives part A, in a score titled "T" with
// Timer B 0. Fails the test if the compilation stops.
Records RecordsOf(const std::string& line);

// Writes `value` as the big-endian 16-bit field at `offset`, to break a file
// in one place.
void SetU16(Bytes& bytes, int offset, int value);
// The big-endian 16-bit field at `offset`.
int Word(const Bytes& yex, int offset);
// Bytes of the stream of `part` (0 = A), its end-of-part record included.
int PartBytes(const Bytes& yex, int part);

// How many times `what` occurs in `text`, overlapping occurrences counted.
int CountOf(const std::string& text, const std::string& what);
// The lines of `text` without their line feeds; text after the last line
// feed is a line too.
std::vector<std::string> Lines(const std::string& text);

// What the tests put where a command must not write, to see it left alone.
inline const std::string kStale = "stale YEX file from an earlier run";

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A small file system (a tmpfs of `bytes`) mounted on a fresh directory
// and unmounted at the end of the test, for a disk that fills up. Mounting
// takes root: where the machine does not allow it, ok() is false and why()
// says so.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Names of the entries of `dir`, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  long peak_rss_kb = 0;
};

struct RunLimits {
  long max_file_size = -1;  // RLIMIT_FSIZE in bytes, SIGXFSZ left as a shell leaves it; -1 for none
  // Wall-clock seconds after which SIGALRM ends the run, so that a run that
  // hangs fails its test instead of the suite; 0 for none.
  unsigned max_seconds = 0;
};

// Runs `argv` (argv[0] is the program's path) in `cwd` and collects its output.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
              const RunLimits& limits = {});

// The built mml2yex, yexdump and yexplay with `args`, run in `dir`.
RunResult Mml2yex(const TempDir& dir, const std::vector<std::string>& args,
                  const RunLimits& limits = {});
RunResult Yexdump(const TempDir& dir, const std::vector<std::string>& args);
RunResult Yexplay(const TempDir& dir, const std::vector<std::string>& args);
RunResult Midi2mml(const TempDir& dir, const std::vector<std::string>& args,
                   const RunLimits& limits = {});

// Starts `argv` in `cwd`, its standard output and error going to the files
// `out` and `err` (thrown away when empty), and waits for it.
int Start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& out = "",
          const std::string& err = "");
RunResult Wait(int pid);

// A child that is killed and reaped should its test end early, so that a
// failed assertion cannot leave it blocked on a FIFO or stopped.
class Child {
 public:
  explicit Child(int pid) : pid_(pid) {}
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  // Waits for the end of the run: its status, or 128 + signal.
  int Wait();
  // The same, or -1 when the run is still going after `patience`.
  int WaitPatiently(std::chrono::milliseconds patience);
  // Records an end that waitpid() already reaped.
  void Reaped() { pid_ = -1; }

 private:
  int pid_;
};

// The path of the program `name` on PATH; empty when it is not there.
std::string FindOnPath(const std::string& name);

// The path of the program `name` on PATH, for the tests that check our
// output with independent tools. Empty, and the test failed, when it is not
// installed: CI installs the Debian package `package`.
std::string ToolPath(const std::string& name, const char* package);

// A score whose part A holds `records` rests, on lines as long as they may
// be: its YEX file is 46 + 2 x records bytes, 65536 for 32745 of them.
std::string RestScore(int records);

// The process's file creation mask.
unsigned CurrentUmask();

// The built commands, the source tree, and the corpus of other people's
// scores (it may be absent).
std::string Mml2yexBinary();
std::string YexdumpBinary();
std::string YexplayBinary();  // empty when yexplay is not built
std::string Midi2mmlBinary();
std::string SourceDir();
std::string CorpusDir();
// The browser the piano roll is looked at in: the build's setting
// MML2YEX_CHROMIUM, else chromium or chromium-browser on PATH; empty when
// there is none.
std::string ChromiumBinary();

// A song of the corpus cut down to what this compiler reads: lines 1 and 2,
// then only the part lines, each cut at its first ';'.
std::string PartLinesOnly(const std::string& score);

}  // namespace mml2yex::test
