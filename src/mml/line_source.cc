#include "mml/line_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/diagnostic.h"

namespace mml2yex {
namespace {

// Only a regular file's size and times follow its bytes: a
// device's or a FIFO's say nothing of what is read from it. (A template, so
// as to fill the class's private stamp without naming it.)
template <typename Stamp>
void Take(const struct stat& st, Stamp* stamp) {
  stamp->device = static_cast<std::uint64_t>(st.st_dev);
  stamp->inode = static_cast<std::uint64_t>(st.st_ino);
  stamp->regular = S_ISREG(st.st_mode);
  if (stamp->regular) {
    stamp->size = static_cast<std::int64_t>(st.st_size);
    stamp->modified_s = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    stamp->modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    stamp->changed_s = static_cast<std::int64_t>(st.st_ctim.tv_sec);
    stamp->changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  }
}

}  // namespace

bool StringLineSource::ReadLineSlow(RawLine* line) { return LastLine(line); }

bool StringLineSource::BytesAt(std::uint64_t offset, std::size_t keep, std::string_view* bytes) {
  Rewind();
  const std::uint64_t from = offset - keep;
  *bytes = from < text_.size() ? std::string_view(text_).substr(from) : std::string_view();
  return true;
}

bool FileLineSource::StampOf(int fd, Stamp* stamp) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  Take(st, stamp);
  return true;
}

bool FileLineSource::StampOf(const std::string& path, Stamp* stamp) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  Take(st, stamp);
  return true;
}

std::unique_ptr<FileLineSource> FileLineSource::Open(const std::string& path,
                                                     const volatile std::sig_atomic_t* stop) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && !(stop && *stop));
  if (fd < 0) return nullptr;
  // A directory opens, but no line can be read from it: it is no score to
  // open, and the caller says so.
  struct stat st;
  const int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (err != 0) {
    ::close(fd);
    errno = err;  // the caller tells why
    return nullptr;
  }
  Stamp opened;
  Take(st, &opened);
  return std::unique_ptr<FileLineSource>(new FileLineSource(fd, path, opened, stop));
}

FileLineSource::FileLineSource(int fd, std::string path, const Stamp& opened,
                               const volatile std::sig_atomic_t* stop)
    : fd_(fd), stop_(stop), path_(std::move(path)), opened_(opened), buf_(new char[kBufferSize]) {
  next_ = end_ = buf_.get();
}

FileLineSource::~FileLineSource() { ::close(fd_); }

void FileLineSource::Fail(const char* what, int err) const {
  throw CompileError(FileDiagnostic(path_, std::string(what) + ": " + std::strerror(err)));
}

void FileLineSource::CheckUnchanged() const {
  Stamp now;
  if (!StampOf(fd_, &now)) Fail("cannot read the score", errno);
  // The path is looked at too: a score saved by writing a new file and
  // renaming it over the old one leaves the open file as it was.
  Stamp named;
  if (now == opened_ && StampOf(path_, &named) && named == opened_) return;
  throw CompileError(FileDiagnostic(path_, "the score changed while it was compiled"));
}

bool FileLineSource::Unchanged() const {
  Stamp now;
  Stamp named;
  return StampOf(fd_, &now) && now == opened_ && StampOf(path_, &named) && named == opened_;
}

bool FileLineSource::BytesAt(std::uint64_t offset, std::size_t keep, std::string_view* bytes) {
  // Only a regular file gives the same bytes when read again.
  if (!opened_.regular || keep > bytes_held_ || keep >= kBufferSize) return false;
  char* const buffer = buf_.get();
  std::memmove(buffer, buffer + bytes_held_ - keep, keep);
  next_ = end_ = buffer;
  eof_ = false;
  skipping_ = false;
  restart_ = true;
  if (offset != bytes_at_) {
    bytes_at_ = kNowhere;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  }
  // A part of the buffer at a time, which keeps the memory touched small,
  // and all of that part, so that less says the file ends there.
  const std::size_t want = std::min(kBufferSize, keep + kBytesRead);
  std::size_t got = keep;
  while (got < want) {
    const ssize_t n = ::read(fd_, buffer + got, want - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR && !Stopped()) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  bytes_at_ = offset + (got - keep);
  bytes_held_ = got;
  *bytes = std::string_view(buffer, got);
  return true;
}

bool FileLineSource::Fill() {
  if (eof_) return false;
  if (restart_) {
    restart_ = false;
    bytes_at_ = kNowhere;
    bytes_held_ = 0;
    if (::lseek(fd_, 0, SEEK_SET) < 0) Fail("cannot read the score again from its start", errno);
  }
  const std::size_t held = static_cast<std::size_t>(end_ - next_);
  std::memmove(buf_.get(), next_, held);
  next_ = buf_.get();
  end_ = next_ + held;
  for (;;) {
    const std::size_t room = kBufferSize - held;
    const ssize_t n = ::read(fd_, buf_.get() + held, room);
    if (n > 0) {
      end_ += n;
      return true;
    }
    if (n == 0) {
      // A pass ends here, the last one after its last rewind: a score cut
      // short or grown while it was read is caught now.
      CheckUnchanged();
      eof_ = true;
      return false;
    }
    if (errno != EINTR || Stopped()) Fail("cannot read the score", errno);
  }
}

bool FileLineSource::SkipRest() {
  for (;;) {
    next_ = end_;  // none of it is kept
    if (!Fill()) return false;
    if (const void* nl = std::memchr(next_, '\n', static_cast<std::size_t>(end_ - next_))) {
      next_ = static_cast<const char*>(nl) + 1;
      return true;
    }
  }
}

bool FileLineSource::ReadLineSlow(RawLine* line) {
  if (skipping_) {
    skipping_ = false;
    return SkipRest() && ReadLine(line);
  }
  // The data held has no line feed: read on until one comes, the buffer is
  // full, or the file ends.
  for (;;) {
    const std::size_t scanned = static_cast<std::size_t>(end_ - next_);
    if (scanned == kBufferSize) {
      // Longer than the buffer: handed out cut, the rest left unread.
      line->text = std::string_view(next_, scanned);
      line->cut = true;
      next_ = end_;
      skipping_ = true;
      return true;
    }
    if (!Fill()) return LastLine(line);
    if (const void* nl =
            std::memchr(next_ + scanned, '\n', static_cast<std::size_t>(end_ - next_) - scanned)) {
      const char* at = static_cast<const char*>(nl);
      line->text = std::string_view(next_, static_cast<std::size_t>(at - next_));
      line->cut = false;
      next_ = at + 1;
      return true;
    }
  }
}

void FileLineSource::Rewind() {
  CheckUnchanged();
  if (::lseek(fd_, 0, SEEK_SET) < 0) Fail("cannot read the score again from its start", errno);
  next_ = end_ = buf_.get();
  eof_ = false;
  skipping_ = false;
  restart_ = false;
  bytes_at_ = kNowhere;
  bytes_held_ = 0;
}

}  // namespace mml2yex
