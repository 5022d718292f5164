#include "io/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/diagnostic.h"

namespace mml2yex {
namespace {

// The directory part of `path`, with its final slash ("" for a bare name).
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string DirectoryToOpen(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  return dir.empty() ? "." : dir;
}

// The file that opening `path` for writing writes: the last target of its
// chain of symbolic links, or `path` itself when it is no link.
std::string FinalTarget(std::string path) {
  constexpr int kMostLinks = 40;  // as the kernel follows them
  for (int hop = 0; hop < kMostLinks; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char link[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) return path;
    const std::string to(link, static_cast<std::size_t>(n));
    path = to[0] == '/' ? to : DirectoryOf(path) + to;
  }
  return path;  // a loop of links: writing it fails, as opening it would
}

// A name for the temporary file beside `target`, short whatever the
// length of the target's, and in the same directory, so that the rename
// stays on one file system.
std::string TempName(const std::string& target, unsigned attempt) {
  return DirectoryOf(target) + ".mml2yex-" + std::to_string(::getpid()) + "-" +
         std::to_string(attempt) + ".tmp";
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

bool InterruptPending() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (int sig : kInterrupts) {
    if (::sigismember(&pending, sig) == 1) return true;
  }
  return false;
}

// True when a signal is waiting that, let through, would end the run: one
// that is caught, or whose default action ends the process.
bool EndingSignalPending() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (::sigismember(&pending, sig) != 1) continue;
    struct sigaction action;
    if (::sigaction(sig, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    const bool harmless = sig == SIGCHLD || sig == SIGCONT || sig == SIGURG || sig == SIGWINCH ||
                          sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
    if (action.sa_handler == SIG_DFL && harmless) continue;
    return true;
  }
  return false;
}

// Opens a target that is no regular file. A FIFO opens for writing only
// once it has a reader, which may never come: it is tried without blocking
// until it opens or a signal that would end the run is waiting, since the
// caller holds the signals. -1 with errno saying why, EINTR for a signal.
int OpenDirect(const std::string& target, bool fifo) {
  constexpr long kLongestWaitNs = 50 * 1000 * 1000;
  long wait_ns = 1000 * 1000;
  for (;;) {
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (fifo ? O_NONBLOCK : 0));
    if (fd >= 0) {
      // Written as any file is, blocking while the reader lags.
      if (fifo) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno == EINTR) continue;
    if (!fifo || errno != ENXIO) return -1;
    if (EndingSignalPending()) {
      errno = EINTR;
      return -1;
    }
    const timespec pause = {0, wait_ns};
    ::nanosleep(&pause, nullptr);
    wait_ns = wait_ns * 2 > kLongestWaitNs ? kLongestWaitNs : wait_ns * 2;
  }
}

}  // namespace

bool OutputFile::Writable(const std::string& path) {
  const std::string target = FinalTarget(path);
  struct stat existing;
  if (::stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      errno = EISDIR;
      return false;
    }
    return ::access(target.c_str(), W_OK) == 0;
  }
  if (errno != ENOENT) return false;  // a name too long, a path through a file...
  return ::access(DirectoryToOpen(target).c_str(), W_OK | X_OK) == 0;
}

void OutputFile::CheckNotInput(const std::string& path, const char* what, const std::string& input,
                               const char* input_what) {
  struct stat out;
  struct stat in;
  if (::stat(path.c_str(), &out) != 0 || ::stat(input.c_str(), &in) != 0) return;
  if (out.st_dev != in.st_dev || out.st_ino != in.st_ino) return;
  throw CompileError(FileDiagnostic(path, std::string(what) + " would overwrite " + input_what +
                                              " it is made from, " + input +
                                              " (the same file); nothing was written"));
}

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& path, const char* what) {
  const std::string target = FinalTarget(path);
  struct stat existing;
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    // Nothing of a device or a FIFO can be seen half-written on the disk.
    const int fd = OpenDirect(target, S_ISFIFO(existing.st_mode));
    if (fd < 0) return nullptr;
    std::unique_ptr<OutputFile> out(new OutputFile(path, target, fd, what));
    out->direct_ = true;
    return out;
  }

  int fd = -1;
  bool unnamed = false;
#ifdef O_TMPFILE
  // Linking it in later goes through /proc; without it, the file gets a name now.
  if (::access("/proc/self/fd", X_OK) == 0) {
    fd = ::open(DirectoryToOpen(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    unnamed = fd >= 0;
  }
#endif
  std::string temp;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = TempName(target, attempt);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return nullptr;
  }
  if (fd < 0) return nullptr;
  std::unique_ptr<OutputFile> out(new OutputFile(path, target, fd, what));
  out->unnamed_ = unnamed;
  if (!unnamed) out->temp_path_ = temp;
  if (exists) {
    // The owner first, since a change of owner clears the mode's special bits.
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Only root may give a file away; anyone else keeps it as created.
    }
    ::fchmod(fd, existing.st_mode & 01777);
  }
  return out;
}

std::unique_ptr<OutputFile> OutputFile::StandardOutput(const std::string& name, const char* what) {
  // A descriptor of its own, closed when the file is done, so that standard
  // output itself stays open for the rest of the run.
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::unique_ptr<OutputFile> out(new OutputFile(name, name, fd, what));
  out->direct_ = true;
  return out;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  temp_path_.clear();
}

void OutputFile::Fail(const std::string& what_failed, int err) const {
  throw CompileError(FileDiagnostic(path_, what_failed + ": " + std::strerror(err)));
}

void OutputFile::WriteFailed(int err) const { Fail("cannot write " + what_, err); }

void OutputFile::StopWaitingOn(const volatile std::sig_atomic_t* stop) {
  struct stat st;
  if (::fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) stop_ = stop;
}

bool OutputFile::WriteAll(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    std::size_t most = size;
    if (stop_) {
      // Written only when the reader has made room, a pipe's atomic piece
      // at a time, so that no write blocks, and the stop is looked at while
      // the reader lags.
      pollfd ready = {fd_, POLLOUT, 0};
      int polled = 0;
      while (!*stop_ && (polled = ::poll(&ready, 1, 50)) <= 0) {
        if (polled < 0 && errno != EINTR) return false;
      }
      if (*stop_) {
        errno = EINTR;
        return false;
      }
      most = std::min<std::size_t>(size, PIPE_BUF);
    }
    const ssize_t n = ::write(fd_, bytes, most);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void OutputFile::Write(const std::uint8_t* data, std::size_t size) {
  if (!WriteAll(data, size)) WriteFailed(errno);
}

bool OutputFile::Commit(const std::vector<std::uint8_t>& bytes) {
  Write(bytes.data(), bytes.size());
  return Commit();
}

bool OutputFile::Commit() { return CommitAll({this}); }

bool OutputFile::CommitAll(const std::vector<OutputFile*>& files) {
  for (OutputFile* file : files) file->Flush();
  // A device or a FIFO has had its bytes already; a file to be replaced is
  // kept as it was when an interrupt came in before the renames.
  bool replacing = false;
  for (const OutputFile* file : files) replacing = replacing || !file->direct_;
  if (replacing && InterruptPending()) {
    for (OutputFile* file : files) file->Discard();
    return false;
  }
  for (OutputFile* file : files) file->Name();
  for (OutputFile* file : files) file->Place();
  return true;
}

void OutputFile::Flush() {
  if (direct_) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) WriteFailed(errno);
    return;
  }
  // On the disk before it has the target's name: after a power failure the
  // file holds either its old bytes or all of its new ones.
  if (::fsync(fd_) != 0) WriteFailed(errno);
}

void OutputFile::Name() {
  if (direct_) return;
  if (unnamed_) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (unsigned attempt = 0;; ++attempt) {
      const std::string temp = TempName(target_, attempt);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_path_ = temp;
        break;
      }
      if (errno != EEXIST || attempt >= 100) {
        Fail("cannot put " + what_ + " in place", errno);
      }
    }
    unnamed_ = false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) WriteFailed(errno);
}

void OutputFile::Place() {
  if (direct_) return;
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    Fail("cannot put " + what_ + " in place", errno);
  }
  temp_path_.clear();
  // The rename itself is on the disk once the directory is.
  const int dir = ::open(DirectoryToOpen(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

SignalsHeld::SignalsHeld() {
  sigset_t all;
  sigfillset(&all);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&all, sig);
  pthread_sigmask(SIG_BLOCK, &all, &before_);
}

void SignalsHeld::Release(bool done) {
  if (!held_) return;
  held_ = false;
  sigset_t drop;
  sigemptyset(&drop);
  auto add = [&](int sig) {
    if (sigismember(&before_, sig) != 1) sigaddset(&drop, sig);
  };
  add(SIGXFSZ);
  add(SIGPIPE);
  if (done) {
    for (int sig : kInterrupts) add(sig);
  }
  const timespec now = {0, 0};
  while (sigtimedwait(&drop, nullptr, &now) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace mml2yex
