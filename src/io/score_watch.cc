/*
 * Turns inotify events on one directory into a yes or no for one file name: the constructor sets
 * up a non-blocking descriptor, and Saved() drains it and looks for the name.
 */
#include "io/score_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace mml2yex {

ScoreWatch::ScoreWatch(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    // close() may change errno, which the caller reads once ok() is false.
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    errno = err;
  }
}

ScoreWatch::~ScoreWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool ScoreWatch::Saved() {
  bool saved = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return saved;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events on the directory itself carry no name (len 0), and one match is enough.
      if (e->len > 0 && name_ == e->name) saved = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

}  // namespace mml2yex
