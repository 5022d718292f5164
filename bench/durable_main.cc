// bench_durable: the floor of a compile that keeps its file safe, and nothing
// else: writes BYTES bytes into a new temporary file beside FILE, flushes it
// to the disk, renames it onto FILE and flushes the directory, as the
// compiler puts its YEX file in place.
//   bench_durable BYTES FILE
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "bench_durable: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const long long bytes = argc == 3 ? std::strtoll(argv[1], &end, 10) : -1;
  if (argc != 3 || end == argv[1] || *end != '\0' || bytes < 0) {
    std::fputs("usage: bench_durable BYTES FILE\n", stderr);
    return 2;
  }
  const std::string target = argv[2];
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string temp = target + ".tmp" + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(temp);
  const std::vector<char> data(static_cast<std::size_t>(bytes), 'x');
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(temp);
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) return Fail(temp);
  if (rename(temp.c_str(), target.c_str()) != 0) return Fail(target);
  const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) return Fail(directory);
  return 0;
}
