// bench_gen: writes one of the benchmark's scores.
//   bench_gen SHAPE SIZE SEED FILE
// SHAPE is sparse, dense, dense-shuffled, song, short-lines, notes-scattered,
// song-too-big, comments or playground; SIZE is bytes, or KiB and MiB with a
// K or M after the number.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "score_gen.h"

namespace {

bool ParseSize(const char* text, std::size_t* bytes) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text) return false;
  std::size_t unit = 1;
  if (*end == 'K') unit = 1024;
  if (*end == 'M') unit = 1024 * 1024;
  if (unit != 1) ++end;
  if (*end != '\0' || value == 0) return false;
  *bytes = static_cast<std::size_t>(value) * unit;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using mml2yex::bench::Shape;
  Shape shape;
  std::size_t bytes = 0;
  char* seed_end = nullptr;
  const unsigned long long seed = argc == 5 ? std::strtoull(argv[3], &seed_end, 10) : 0;
  if (argc != 5 || !mml2yex::bench::ParseShape(argv[1], &shape) || !ParseSize(argv[2], &bytes) ||
      seed_end == argv[3] || *seed_end != '\0') {
    std::fputs(
        "usage: bench_gen sparse|dense|dense-shuffled|song|short-lines|notes-scattered|"
        "song-too-big|comments|playground SIZE[K|M] SEED FILE\n",
        stderr);
    return 2;
  }
  std::FILE* file = std::fopen(argv[4], "wb");
  if (!file) {
    std::perror(argv[4]);
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
  mml2yex::bench::GenerateScore(shape, bytes, seed, [file](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
  });
  const bool write_failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || write_failed) {
    std::perror(argv[4]);
    return 1;
  }
  return 0;
}
