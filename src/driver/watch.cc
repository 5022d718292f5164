#include "driver/watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "driver/file_names.h"
#include "driver/run.h"
#include "io/score_watch.h"

namespace mml2yex {
namespace {

// The interrupts are taken from a descriptor, between compiles: one that
// comes during a compile waits for it, so that no YEX file is ever left
// half-made and no save is half-read.
class Interrupts {
 public:
  Interrupts() {
    sigemptyset(&set_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set_, sig);
    pthread_sigmask(SIG_BLOCK, &set_, &before_);
    fd_ = ::signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  ~Interrupts() {
    if (fd_ >= 0) ::close(fd_);
    // What came in after the last look is the caller's to take, as it
    // would have been without us.
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  int fd() const { return fd_; }
  // The signal that came, or 0.
  int Taken() {
    signalfd_siginfo info;
    if (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      return static_cast<int>(info.ssi_signo);
    }
    return 0;
  }

 private:
  sigset_t set_;
  sigset_t before_;
  int fd_ = -1;
};

// "21:04:13": when a compile ended, in local time.
std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[16] = "";
  if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

void CompileOnce(std::string_view argument, const FileNames& names, Reporter& reporter, bool lint,
                 const LintOptions& lint_options) {
  const int status = RunCompiler(argument, reporter, lint, lint_options);
  reporter.Output(Now() + " " + names.filename2 + ": " +
                  (status == 0 ? "compiled into " + names.newfilename
                               : "not compiled; " + names.newfilename + " is as it was"));
  reporter.Flush();
}

}  // namespace

int WatchCompiler(std::string_view argument, Reporter& reporter, bool lint,
                  const LintOptions& lint_options) {
  const FileNames names = FormFileNames(argument);
  if (names.filename.empty()) return RunCompiler(argument, reporter, lint, lint_options);
  Interrupts interrupts;
  // Watched before the first compile, so that a save made while it runs
  // is not missed.
  ScoreWatch watch(names.filename2);
  if (!watch.ok() || interrupts.fd() < 0) {
    reporter.ErrorText(names.filename2 +
                       ": error: cannot watch the score for saves: " + std::strerror(errno) + "\n");
    return 1;
  }
  CompileOnce(argument, names, reporter, lint, lint_options);
  for (;;) {
    pollfd fds[2] = {{interrupts.fd(), POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      reporter.ErrorText(names.filename2 + ": error: cannot watch the score for saves: " +
                         std::strerror(errno) + "\n");
      return 1;
    }
    if (const int sig = interrupts.Taken()) return 128 + sig;
    if (watch.Saved()) CompileOnce(argument, names, reporter, lint, lint_options);
  }
}

}  // namespace mml2yex
