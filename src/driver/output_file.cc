#include "driver/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/diagnostic.h"

namespace mml2yex {
namespace {

// The directory part of `path`, with its final slash ("" for a bare name).
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

bool OutputFile::Writable(const std::string& path) {
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0) {
    return !S_ISDIR(existing.st_mode) && ::access(path.c_str(), W_OK) == 0;
  }
  if (errno != ENOENT) return false;  // a name too long, a path through a file...
  const std::string dir = DirectoryOf(path);
  return ::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) == 0;
}

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& path, const char* what) {
  struct stat existing;
  const bool exists = ::stat(path.c_str(), &existing) == 0;

  // A short name in the same directory, so that the rename stays on one file
  // system and the name fits whatever the length of the target's.
  const std::string dir = DirectoryOf(path);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string temp =
        dir + ".mml2yex-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // A file written again keeps its permissions.
      if (exists) ::fchmod(fd, existing.st_mode & 07777);
      return std::unique_ptr<OutputFile>(new OutputFile(path, temp, fd, what));
    }
    if (errno != EEXIST && errno != EINTR) return nullptr;
  }
  return nullptr;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

void OutputFile::Fail(const std::string& what_failed, int err) {
  Diagnostic d;
  d.file = path_;
  d.message = what_failed + ": " + std::strerror(err);
  throw CompileError(std::move(d));
}

void OutputFile::Write(const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(std::string("cannot write ") + what_, errno);
    }
    if (n == 0) Fail(std::string("cannot write ") + what_, EIO);
    done += static_cast<std::size_t>(n);
  }
}

void OutputFile::Commit(const std::vector<std::uint8_t>& bytes) {
  Write(bytes.data(), bytes.size());
  Commit();
}

void OutputFile::Commit() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail(std::string("cannot write ") + what_, errno);
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) Fail(std::string("cannot put ") + what_ + " in place", errno);
  temp_path_.clear();
}

}  // namespace mml2yex
