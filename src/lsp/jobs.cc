/*
 * Runs a command as a child process whose standard output and error come back through one pipe.
 * Start() returns a Job; Read() takes what the pipe holds and, at its end, closes it and reaps the
 * child through Wait(). Kill(), which the destructor calls too, ends a child that still runs. Once
 * done_ is set the pid is not signalled or waited for again, as the system may give it to another
 * process. TempDir and WriteWhole() handle temporary directories and new files.
 */
#include "lsp/jobs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace mml2yex::lsp {
namespace {

constexpr std::size_t kKeptOutput = 16 * 1024;

}  // namespace

std::unique_ptr<Job> Job::Start(const std::vector<std::string>& argv, std::string* error) {
  int fds[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the child; the copies made as 1 and 2 stay
  // open there.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Nothing the child writes may reach the protocol's standard output.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // A bare name is looked up in PATH, one with a slash is run as it stands; argv must not be
  // empty.
  const int err = argv[0].find('/') == std::string::npos
                      ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                      : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this end still open here, read() would never see the end of the output.
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    *error = "cannot run " + argv[0] + ": " + std::strerror(err);
    return nullptr;
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<Job>(new Job(pid, fds[0]));
}

Job::~Job() { Kill(); }

void Job::Read() {
  if (fd_ < 0) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      output_.append(buf, static_cast<std::size_t>(n));
      // Cutting only past 32 KiB saves moving the bytes at each read: at 33,000 bytes the first
      // 16,616 go and 16,384 stay.
      if (output_.size() > 2 * kKeptOutput) output_.erase(0, output_.size() - kKeptOutput);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    break;  // closed, or broken
  }
  close(fd_);
  fd_ = -1;
  Wait();
}

void Job::Wait() {
  if (done_) return;
  int wstatus = 0;
  while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  done_ = true;
  // Death by a signal gives 128 plus its number, as in a shell: SIGTERM (15) gives 143.
  status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

void Job::Stop() {
  if (!done_) kill(pid_, SIGTERM);
}

void Job::Kill() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (done_) return;
  Stop();
  // A second to end by itself, then for good.
  for (int i = 0; i < 100; ++i) {
    int wstatus = 0;
    const pid_t got = waitpid(pid_, &wstatus, WNOHANG);
    // 0 means that the child still runs; an error other than EINTR ends the wait too.
    if (got == pid_ || (got < 0 && errno != EINTR)) {
      done_ = true;
      status_ = got == pid_ && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus)
                                                  : 128 + (got == pid_ ? WTERMSIG(wstatus) : 0);
      return;
    }
    usleep(10 * 1000);
  }
  kill(pid_, SIGKILL);
  Wait();
}

std::unique_ptr<TempDir> TempDir::Make(std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mml2yex-lsp-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    *error = "cannot make a temporary directory: " + std::string(std::strerror(errno));
    return nullptr;
  }
  return std::unique_ptr<TempDir>(new TempDir(pattern));
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool WriteWhole(const std::string& path, const std::string& bytes, std::string* error) {
  // O_EXCL makes a file that is already there a failure, so nothing is overwritten.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  const int err = errno;
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) *error = "cannot write " + path + ": " + std::strerror(err);
  return ok;
}

}  // namespace mml2yex::lsp
