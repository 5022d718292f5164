#include "mml/line_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/diagnostic.h"

namespace mml2yex {
bool StringLineSource::ReadLineSlow(RawLine* line) { return LastLine(line); }

std::unique_ptr<FileLineSource> FileLineSource::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FileLineSource>(new FileLineSource(fd, path));
}

FileLineSource::FileLineSource(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), buf_(new char[kBufferSize]) {
  next_ = end_ = buf_.get();
}

FileLineSource::~FileLineSource() { ::close(fd_); }

void FileLineSource::Fail(const char* what, int err) const {
  Diagnostic d;
  d.file = path_;
  d.message = std::string(what) + ": " + std::strerror(err);
  throw CompileError(std::move(d));
}

bool FileLineSource::Fill() {
  if (eof_) return false;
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
      eof_ = true;
      return false;
    }
    if (errno != EINTR) Fail("cannot read the score", errno);
  }
}

bool FileLineSource::ReadLineSlow(RawLine* line) {
  // The data held has no line feed: read on until one comes, the buffer is
  // full, or the file ends.
  for (;;) {
    const std::size_t scanned = static_cast<std::size_t>(end_ - next_);
    if (scanned == kBufferSize) break;  // a line longer than the buffer
    if (!Fill()) return LastLine(line);
    if (const void* nl =
            std::memchr(next_ + scanned, '\n', static_cast<std::size_t>(end_ - next_) - scanned)) {
      const char* at = static_cast<const char*>(nl);
      line->text = std::string_view(next_, static_cast<std::size_t>(at - next_));
      line->size = line->text.size();
      next_ = at + 1;
      return true;
    }
  }
  // Pass over the rest of an overlong line, counting it; none of it is kept.
  std::size_t size = kBufferSize;
  next_ = end_ = buf_.get();
  for (;;) {
    if (!Fill()) break;
    const std::size_t held = static_cast<std::size_t>(end_ - next_);
    if (const void* nl = std::memchr(next_, '\n', held)) {
      const char* at = static_cast<const char*>(nl);
      size += static_cast<std::size_t>(at - next_);
      next_ = at + 1;
      break;
    }
    size += held;
    next_ = end_ = buf_.get();
  }
  line->text = std::string_view();
  line->size = size;
  return true;
}

void FileLineSource::Rewind() {
  if (::lseek(fd_, 0, SEEK_SET) < 0) Fail("cannot read the score again from its start", errno);
  next_ = end_ = buf_.get();
  eof_ = false;
}

}  // namespace mml2yex
