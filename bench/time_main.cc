// bench_time: runs commands side by side and reports their wall-clock times
// and peak memory.
//   bench_time RUNS [-xN] [-sS] COMMAND [ARG...] [:: [-xN] [-sS] COMMAND [ARG...]]...
// One round runs every command once (N times in a row with -xN, for cheap
// commands whose median then rests on more runs), each round starting with
// the next command, so that noise on the machine falls on all of them alike.
// A first round warms the caches and is not counted. Standard input, output and
// error of the commands are /dev/null. For each command, in order, one line:
//   median_ns q1_ns q3_ns min_ns max_ns median_rss_kib max_rss_kib failures
// where a failure is a run, the warm-up too, that did not exit with status S
// (0 unless -sS says otherwise: a command timed for its refusal). The peak
// resident set comes from wait4(), so it needs no tool of its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Sample {
  long long wall_ns = 0;
  long rss_kib = 0;
  bool ok = false;
};

long long NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

Sample RunOnce(const std::vector<char*>& argv, int expected_status) {
  Sample s;
  const long long start = NowNs();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(126);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      std::exit(2);
    }
  }
  s.wall_ns = NowNs() - start;
  s.rss_kib = usage.ru_maxrss;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == expected_status;
  return s;
}

// The value at fraction `f` of the sorted values (nearest rank).
template <typename T>
T At(std::vector<T> values, double f) {
  std::sort(values.begin(), values.end());
  const auto i = static_cast<std::size_t>(f * static_cast<double>(values.size() - 1) + 0.5);
  return values[i];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 2 ? std::atoi(argv[1]) : 0;
  if (runs < 1) {
    std::fputs(
        "usage: bench_time RUNS [-xN] [-sS] COMMAND [ARG...] [:: [-xN] [-sS] COMMAND "
        "[ARG...]]...\n",
        stderr);
    return 2;
  }
  std::vector<std::vector<char*>> commands(1);
  std::vector<int> repeats(1, 1);
  std::vector<int> statuses(1, 0);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "::") == 0) {
      commands.emplace_back();
      repeats.push_back(1);
      statuses.push_back(0);
    } else if (commands.back().empty() && std::strncmp(argv[i], "-x", 2) == 0) {
      repeats.back() = std::atoi(argv[i] + 2);
      if (repeats.back() < 1) {
        std::fprintf(stderr, "bench_time: bad repeat count %s\n", argv[i]);
        return 2;
      }
    } else if (commands.back().empty() && std::strncmp(argv[i], "-s", 2) == 0) {
      statuses.back() = std::atoi(argv[i] + 2);
    } else {
      commands.back().push_back(argv[i]);
    }
  }
  for (auto& command : commands) {
    if (command.empty()) {
      std::fputs("bench_time: empty command\n", stderr);
      return 2;
    }
    command.push_back(nullptr);
  }
  const std::size_t n = commands.size();
  std::vector<std::vector<Sample>> samples(n);
  std::vector<int> failures(n, 0);
  for (int round = 0; round <= runs; ++round) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t which = (static_cast<std::size_t>(round) + k) % n;
      for (int r = 0; r < repeats[which]; ++r) {
        const Sample s = RunOnce(commands[which], statuses[which]);
        if (!s.ok) ++failures[which];
        if (round > 0) samples[which].push_back(s);  // round 0 only warms up
      }
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    std::vector<long long> wall;
    std::vector<long> rss;
    for (const Sample& s : samples[k]) {
      wall.push_back(s.wall_ns);
      rss.push_back(s.rss_kib);
    }
    std::printf("%lld %lld %lld %lld %lld %ld %ld %d\n", At(wall, 0.5), At(wall, 0.25),
                At(wall, 0.75), At(wall, 0.0), At(wall, 1.0), At(rss, 0.5), At(rss, 1.0),
                failures[k]);
  }
  return 0;
}
