// A client that nobody here wrote: Neovim's built-in LSP client, headless,
// opens a score through `mml2yex --lsp` (tests/lsp/neovim.lua). What it
// receives must be what `mml2yex --lint` prints, its hover must answer, and
// a code action it applies must give a score that compiles without that
// warning.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"

namespace mml2yex::test {
namespace {

using Json = nlohmann::json;
using Message = std::tuple<int, int, std::string, std::string>;  // line, column, message, kind

std::string Nvim() {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
    const std::string path = std::string(dir) + "nvim";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// The errors and warnings of `mml2yex --lint`'s standard error.
std::vector<Message> LintMessages(const std::string& err) {
  static const std::regex line(R"(^[^:]+:(\d+):(\d+): (error|warning): (.*?)(?: \[([a-z-]+)\])?$)");
  std::vector<Message> out;
  for (const std::string& l : Lines(err)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) {
      out.emplace_back(std::stoi(m[1]), std::stoi(m[2]), m[4], m[5]);
    }
  }
  return out;
}

TEST(Neovim, DiagnosticsHoverAndCodeActionThroughTheServer) {
  const std::string nvim = Nvim();
  if (nvim.empty()) GTEST_SKIP() << "nvim is not installed (Debian: neovim)";
  TempDir dir;
  // A '#' after a note (with its fix), a skipped word, a blank after ']'
  // with no count, and a part that starts in the state the one before left.
  const std::string score =
      "Neovim test\n"
      "200\n"
      "; a comment\n"
      "A o5 l8 c#4 d e q3 f\n"
      "B [ c d ] e\n";
  WriteFile(dir / "song.mml", score);
  const std::vector<Message> lint = LintMessages(Mml2yex(dir, {"--lint", "song.mml"}).err);
  ASSERT_GE(lint.size(), 3u);

  const RunResult r = test::Run(
      {"/usr/bin/env", "HOME=" + dir.path(), "MML2YEX=" MML2YEX_BINARY,
       "SCORE=" + (dir / "song.mml"), "FIXED=" + (dir / "fixed.mml"),
       "RESULT=" + (dir / "result.json"), "HOVER_LINE=3", "HOVER_CHARACTER=8", nvim, "--headless",
       "-u", "NONE", "-i", "NONE", "-c", "luafile " MML2YEX_SOURCE_DIR "/tests/lsp/neovim.lua"},
      dir.path(), RunLimits{-1, 60});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json result = Json::parse(ReadFile(dir / "result.json"));
  ASSERT_TRUE(result["errors"].empty()) << result["errors"].dump();

  std::vector<Message> got;
  for (const Json& d : result["diagnostics"]) {
    got.emplace_back(d["line"], d["column"], d["message"], d["kind"]);
  }
  std::sort(got.begin(), got.end());
  std::vector<Message> expected = lint;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);

  // The 'c' of "c#4": part A's record, in octave 5.
  const std::string hover = result.value("hover", "");
  EXPECT_NE(hover.find("o5 c, MIDI key 72"), std::string::npos) << hover;

  EXPECT_EQ(result.value("action", ""), "Write the sharp as '+': 'c+'");
  const std::string fixed = ReadFile(dir / "fixed.mml");
  EXPECT_NE(fixed.find("A o5 l8 c+4 d e q3 f\n"), std::string::npos) << fixed;
  const RunResult after = Mml2yex(dir, {"--lint", "fixed.mml"});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.err.find("[sharp]"), std::string::npos) << after.err;
  EXPECT_EQ(LintMessages(after.err).size(), lint.size() - 1) << after.err;
}

}  // namespace
}  // namespace mml2yex::test
