// bench_lsp: a scripted editing session against `mml2yex --lsp`, as an
// editor holds it. The score is opened; then, round after round, a note is
// typed at the end of a line of part E halfway through it (and taken away
// again the next round), and the time is taken from the change going out
// to its diagnostics coming in; right after them a hover on that line,
// timed from the change to its answer (the song's times for the new text
// are worked out in between); then, after a keystroke's pause, a hover
// and the inlay hints of the screen around the line, each from request to
// answer.
// Last, the server is left alone for a while and its CPU time and
// wake-ups are read from /proc.
//   bench_lsp MML2YEX SCORE ROUNDS [IDLE_SECONDS]
// Prints one line, tab-separated: the median and the slowest milliseconds
// of the diagnostics, the medians of the hover, of the inlay hints and of
// the change to the hover's answer at once, the CPU milliseconds and the
// wake-ups while idle, and the seconds it was idle.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lsp/framing.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bench_lsp: %s\n", why.c_str());
  std::exit(1);
}

class Session {
 public:
  explicit Session(const std::string& mml2yex) {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) Fail("no pipe");
    pid_ = fork();
    if (pid_ < 0) Fail("no fork");
    if (pid_ == 0) {
      dup2(to[0], 0);
      dup2(from[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      close(to[1]);
      close(from[0]);
      execl(mml2yex.c_str(), mml2yex.c_str(), "--lsp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to[0]);
    close(from[1]);
    in_ = to[1];
    out_ = from[0];
  }
  // The end of its input ends the server; one that is still there after
  // a few seconds is killed.
  ~Session() {
    close(in_);
    for (int i = 0; i < 500 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
    close(out_);
  }

  pid_t pid() const { return pid_; }

  void Send(const Json& message) {
    const std::string bytes = mml2yex::lsp::Frame(message.dump());
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail("the server stopped reading");
      done += static_cast<std::size_t>(n);
    }
  }
  int Request(const std::string& method, Json params) {
    Send({{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}});
    return id_;
  }
  void Notify(const std::string& method, Json params) {
    Send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }

  // The next message for which `match` holds; the others are passed over.
  template <typename Match>
  Json Await(Match match) {
    std::string body;
    std::vector<std::string> problems;
    for (;;) {
      while (reader_.Next(&body, &problems)) {
        Json m = Json::parse(body);
        if (match(m)) return m;
      }
      char buf[65536];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail("the server stopped answering");
      reader_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  }
  Json Answer(int id) {
    Json m = Await([id](const Json& j) { return j.value("id", Json()) == id; });
    if (m.contains("error")) Fail("request " + std::to_string(id) + ": " + m["error"].dump());
    return m["result"];
  }
  Json Diagnostics(int version) {
    return Await([version](const Json& j) {
      return j.value("method", "") == "textDocument/publishDiagnostics" &&
             j["params"].value("version", -1) == version;
    });
  }

 private:
  pid_t pid_;
  int in_, out_;
  int id_ = 0;
  mml2yex::lsp::MessageReader reader_;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// utime + stime in clock ticks, and voluntary + involuntary context
// switches (each time the process went to sleep or was put off the CPU).
std::pair<long long, long long> Usage(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which is in parentheses.
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(rest)),
                             std::istream_iterator<std::string>());
  if (f.size() < 13) Fail("no /proc/PID/stat");
  const long long ticks = std::stoll(f[11]) + std::stoll(f[12]);
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long long switches = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.find("ctxt_switches:") != std::string::npos) {
      switches += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return {ticks, switches};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_lsp MML2YEX SCORE ROUNDS [IDLE_SECONDS]\n");
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[3]));
  const int idle_seconds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  std::ifstream file(argv[2], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  int line = -1;
  for (std::size_t i = lines.size() / 2; i < lines.size(); ++i) {
    if (lines[i].rfind("E ", 0) == 0) {
      line = static_cast<int>(i);
      break;
    }
  }
  if (line < 0) Fail("no line of part E in the second half of the score");
  const int end = static_cast<int>(lines[line].size());  // ASCII: bytes are UTF-16 units
  auto position = [](int l, int c) { return Json{{"line", l}, {"character", c}}; };

  Session s(argv[1]);
  s.Answer(s.Request("initialize", {{"processId", getpid()}, {"capabilities", Json::object()}}));
  s.Notify("initialized", Json::object());
  const std::string uri = "file:///bench/score.mml";
  const Json doc = {{"uri", uri}};
  int version = 1;
  s.Notify("textDocument/didOpen",
           {{"textDocument",
             {{"uri", uri}, {"languageId", "mml"}, {"version", version}, {"text", text}}}});
  s.Diagnostics(version);

  std::vector<double> diagnostics, hover, hover_at_once, inlay;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    Json change =
        round % 2 == 0
            ? Json{{"range", {{"start", position(line, end)}, {"end", position(line, end)}}},
                   {"text", " c"}}
            : Json{{"range", {{"start", position(line, end)}, {"end", position(line, end + 2)}}},
                   {"text", ""}};
    ++version;
    Clock::time_point t = Clock::now();
    s.Notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", version}}},
                                        {"contentChanges", Json::array({change})}});
    s.Diagnostics(version);
    const double d = Ms(Clock::now() - t);
    // A hover at once, while the server works out the song's times for
    // the new text; then one after the pause of a musician's keystroke.
    const Json hover_params = {{"textDocument", doc}, {"position", position(line, 2)}};
    t = Clock::now();
    if (s.Answer(s.Request("textDocument/hover", hover_params)).is_null()) {
      Fail("no hover on line " + std::to_string(line + 1));
    }
    const double at_once = Ms(Clock::now() - t);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t = Clock::now();
    s.Answer(s.Request("textDocument/hover", hover_params));
    const double hv = Ms(Clock::now() - t);
    t = Clock::now();
    const Json hints = s.Answer(s.Request(
        "textDocument/inlayHint",
        {{"textDocument", doc},
         {"range",
          {{"start", position(std::max(0, line - 30), 0)}, {"end", position(line + 30, 0)}}}}));
    const double in = Ms(Clock::now() - t);
    if (!hints.is_array() || hints.empty()) Fail("no inlay hints around the edit");
    if (round > 0) {
      diagnostics.push_back(d);
      hover.push_back(hv);
      hover_at_once.push_back(d + at_once);
      inlay.push_back(in);
    }
  }

  // Idle: nothing comes in; the server should not run at all.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto before = Usage(s.pid());
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const auto after = Usage(s.pid());
  const double cpu_ms = 1000.0 * static_cast<double>(after.first - before.first) /
                        static_cast<double>(sysconf(_SC_CLK_TCK));

  s.Answer(s.Request("shutdown", nullptr));
  s.Notify("exit", nullptr);
  std::printf("%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.0f\t%lld\t%d\n", Median(diagnostics),
              *std::max_element(diagnostics.begin(), diagnostics.end()), Median(hover),
              Median(inlay), Median(hover_at_once), cpu_ms, after.second - before.second,
              idle_seconds);
  return 0;
}
