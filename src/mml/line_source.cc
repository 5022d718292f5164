#include "mml/line_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/diagnostic.h"

namespace mml2yex {
namespace {

constexpr std::size_t kBufferSize = 256 * 1024;

}  // namespace

bool StringLineSource::ReadLine(RawLine* line) {
  if (pos_ >= text_.size()) return false;
  const char* start = text_.data() + pos_;
  const std::size_t left = text_.size() - pos_;
  const void* nl = std::memchr(start, '\n', left);
  const std::size_t len = nl ? static_cast<const char*>(nl) - start : left;
  line->text = std::string_view(start, len);
  line->size = len;
  pos_ += nl ? len + 1 : len;
  return true;
}

std::unique_ptr<FileLineSource> FileLineSource::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FileLineSource>(new FileLineSource(fd, path));
}

FileLineSource::FileLineSource(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), buf_(kBufferSize) {}

FileLineSource::~FileLineSource() { ::close(fd_); }

void FileLineSource::Fail(const char* what, int err) const {
  Diagnostic d;
  d.file = path_;
  d.message = std::string(what) + ": " + std::strerror(err);
  throw CompileError(std::move(d));
}

bool FileLineSource::Fill() {
  if (eof_) return false;
  if (begin_ > 0) {  // keep the unfinished line at the front
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) Fail("cannot read the score", errno);
  }
}

bool FileLineSource::ReadLine(RawLine* line) {
  std::size_t scanned = begin_;  // bytes before this hold no line feed
  for (;;) {
    const void* nl = std::memchr(buf_.data() + scanned, '\n', end_ - scanned);
    if (nl) {
      const std::size_t at = static_cast<const char*>(nl) - buf_.data();
      line->text = std::string_view(buf_.data() + begin_, at - begin_);
      line->size = line->text.size();
      begin_ = at + 1;
      return true;
    }
    if (begin_ == 0 && end_ == buf_.size()) break;  // a line longer than the buffer
    scanned = end_ - begin_;
    if (!Fill()) {
      if (begin_ == end_) return false;
      line->text = std::string_view(buf_.data() + begin_, end_ - begin_);  // no final line feed
      line->size = line->text.size();
      begin_ = end_;
      return true;
    }
  }
  // Hand out the buffered prefix and pass over the rest of the line, counting it.
  std::size_t size = end_;
  end_ = begin_ = 0;
  for (;;) {
    if (!Fill()) break;
    const void* nl = std::memchr(buf_.data(), '\n', end_);
    if (nl) {
      const std::size_t at = static_cast<const char*>(nl) - buf_.data();
      size += at;
      begin_ = at + 1;
      break;
    }
    size += end_;
    end_ = 0;
  }
  line->text = std::string_view();
  line->size = size;
  return true;
}

void FileLineSource::Rewind() {
  if (::lseek(fd_, 0, SEEK_SET) < 0) Fail("cannot read the score again from its start", errno);
  begin_ = end_ = 0;
  eof_ = false;
}

}  // namespace mml2yex
