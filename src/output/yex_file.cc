/*
 * Reads a whole file into memory through plain POSIX calls, where an interrupted call is tried
 * again or, once `*stop` is set, fails with its error.
 */
#include "output/yex_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mml2yex {

bool ReadYexFile(const std::string& path, YexBytes* bytes, std::string* error,
                 const volatile std::sig_atomic_t* stop) {
  const auto stopped = [stop] { return stop && *stop; };
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && !stopped());
  if (fd < 0) {
    *error = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  bytes->clear();
  constexpr std::size_t kChunk = 64 * 1024;
  bool ok = true;
  for (;;) {
    const std::size_t have = bytes->size();
    // The buffer grows by a full chunk first and is cut back to what arrived: 10 bytes read into
    // an empty buffer leave a size of 10.
    bytes->resize(have + kChunk);
    const ssize_t n = ::read(fd, bytes->data() + have, kChunk);
    if (n < 0 && errno == EINTR && !stopped()) {
      bytes->resize(have);
      continue;
    }
    if (n < 0) {
      *error = std::string("cannot read the file: ") + std::strerror(errno);
      ok = false;
      break;
    }
    bytes->resize(have + static_cast<std::size_t>(n));
    if (n == 0) break;
    // Tested after each chunk, so input without an end is given up at most one chunk past the
    // limit.
    if (bytes->size() > kMaxReadSize) {
      *error = "the file is over " + std::to_string(kMaxReadSize) +
               " bytes long, far too long for a YEX file";
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) bytes->clear();
  return ok;
}

}  // namespace mml2yex
