// mml2yex --watch: a compile on every save of the score, as the editors
// save, and none for the other files beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "test_support.h"

namespace mml2yex {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr const char* kSong = "Watched\n200\nA o4 l8 cdefgab>c\n";

// The lines the run has written to `path` so far.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = test::FileExists(path) ? ReadFile(path) : "";
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// Waits (a few seconds at most) until the run has written `n` result lines,
// and gives the last without its time.
std::string ResultLine(const std::string& path, std::size_t n) {
  for (int i = 0; i < 500; ++i) {
    std::vector<std::string> results;
    for (const std::string& l : Lines(path)) {
      if (l.find(" watched.mml: ") != std::string::npos) results.push_back(l);
    }
    if (results.size() >= n) return results[n - 1].substr(results[n - 1].find(' ') + 1);
    ::usleep(10 * 1000);
  }
  return "(no result line " + std::to_string(n) + ")";
}

TEST(Watch, EverySaveCompiledAndTheLastGoodFileKept) {
  TempDir dir;
  WriteFile(dir / "watched.mml", kSong);
  TempDir capture;
  const int pid = test::Start({test::Mml2yexBinary(), "--watch", "--lint", "watched"}, dir.path(),
                              capture / "out", capture / "err");
  EXPECT_EQ(ResultLine(capture / "out", 1), "watched.mml: compiled into watched.yex");
  const std::string first = ReadFile(dir / "watched.yex");

  // Saved in place.
  WriteFile(dir / "watched.mml", std::string(kSong) + "B o3 l4 ceg\n");
  EXPECT_EQ(ResultLine(capture / "out", 2), "watched.mml: compiled into watched.yex");
  const std::string second = ReadFile(dir / "watched.yex");
  EXPECT_NE(second, first);

  // A broken save: the error told, the YEX file as the last good save made it.
  WriteFile(dir / "watched.mml", std::string(kSong) + "B o3 c%\n");
  EXPECT_EQ(ResultLine(capture / "out", 3), "watched.mml: not compiled; watched.yex is as it was");
  EXPECT_EQ(ReadFile(dir / "watched.yex"), second);
  EXPECT_NE(ReadFile(capture / "err").find("watched.mml:4:8: error: '%' needs a length"),
            std::string::npos)
      << ReadFile(capture / "err");

  // Files beside it are let by; a save by rename, as many editors make it,
  // is taken.
  WriteFile(dir / ".watched.mml.swp", "not a score");
  WriteFile(dir / "watched.mml~", "not a score");
  WriteFile(dir / "watched.mml.new", kSong);
  ASSERT_EQ(::rename((dir / "watched.mml.new").c_str(), (dir / "watched.mml").c_str()), 0);
  EXPECT_EQ(ResultLine(capture / "out", 4), "watched.mml: compiled into watched.yex");
  EXPECT_EQ(ReadFile(dir / "watched.yex"), first);

  ::kill(pid, SIGINT);
  const test::RunResult end = test::Wait(pid);
  EXPECT_EQ(end.status, 128 + SIGINT);
  std::size_t results = 0;
  for (const std::string& l : Lines(capture / "out")) {
    results += l.find(" watched.mml: ") != std::string::npos;
  }
  EXPECT_EQ(results, 4u) << "a file beside the score was taken for it";
  EXPECT_EQ(test::ListDir(dir.path()).size(), 4u) << "a temporary file was left behind";
}

TEST(Watch, WithoutAScoreOrADirectoryItSaysSoAtOnce) {
  TempDir dir;
  const test::RunResult none = test::Mml2yex(dir, {"--watch"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "No input file\n");
  const test::RunResult nowhere = test::Mml2yex(dir, {"--watch", "no/such/dir/song"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.err,
            "no/such/dir/song.mml: error: cannot watch the score for saves: No such file or "
            "directory\n");
}

}  // namespace
}  // namespace mml2yex
