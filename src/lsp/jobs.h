// The commands the server runs for the editor (yexplay playing or writing
// a file): a child process with its standard output and error in a pipe
// that the server's loop watches, so that a long run holds nothing up.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace mml2yex::lsp {

class Job {
 public:
  // Starts `argv` (argv[0] found on PATH when it has no '/'), with standard
  // input from /dev/null; nullptr, with the reason in `error`, when it
  // cannot be started.
  static std::unique_ptr<Job> Start(const std::vector<std::string>& argv, std::string* error);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // The pipe to watch; -1 once it has closed.
  int fd() const { return fd_; }
  // Reads what the pipe holds; once it closes, waits for the child.
  void Read();
  // Asks the child to stop (SIGTERM).
  void Stop();
  // Stops the child and waits for it.
  void Kill();

  bool done() const { return done_; }
  // The exit status, or 128 + the signal that ended it.
  int status() const { return status_; }
  // What it wrote, the last 16 KiB of it.
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  Job(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  void Wait();

  pid_t pid_;
  int fd_;
  bool done_ = false;
  int status_ = -1;
  std::string output_;
};

// A directory of our own for the score a job reads, removed with what it
// holds when it goes.
class TempDir {
 public:
  // nullptr, with the reason in `error`, when none can be made.
  static std::unique_ptr<TempDir> Make(std::string* error);
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Writes `bytes` to `path`, which nobody else reads meanwhile; false, with
// the reason, when it cannot.
bool WriteWhole(const std::string& path, const std::string& bytes, std::string* error);

}  // namespace mml2yex::lsp
