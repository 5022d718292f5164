// Every command line that a message suggests is run as it is written, by a
// shell, with the built commands: it must do what it says.
#include <gtest/gtest.h>

#include <cstdio>

#include "test_support.h"

namespace mml2yex {
namespace {

using test::RunResult;
using test::TempDir;
using test::WriteFile;

// `line` run by the shell in `dir`, with the built commands first on PATH.
RunResult RunAsWritten(const TempDir& dir, const std::string& line) {
  const std::string binary = test::Mml2yexBinary();
  const std::string bin_dir = binary.substr(0, binary.rfind('/'));
  return test::Run({"/bin/sh", "-c", "PATH='" + bin_dir + "':\"$PATH\"; " + line}, dir.path());
}

TEST(Hints, EveryCommandLineSuggestedWorksAsWritten) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // made in the directory first
    std::string command;             // run as it is typed
    std::vector<std::string> suggested;
  };
  const Case cases[] = {
      {"options after the score", {"good.mml"}, "mml2yex good --lint", {"mml2yex --lint good"}},
      {"a kind turned off before --lint",
       {"good.mml"},
       "mml2yex -Wno-part-length --lint good",
       {"mml2yex --lint -Wno-part-length good"}},
      {"a kind turned off after the score",
       {"good.mml"},
       "mml2yex good -Wno-skipped",
       {"mml2yex --lint -Wno-skipped good"}},
      {"a score whose name has a blank",
       {"my song.mml"},
       "mml2yex 'my song' --lint",
       {"mml2yex --lint 'my song'"}},
      {"a score given to yexdump",
       {"good.mml"},
       "yexdump good.mml",
       {"mml2yex good", "yexdump good.yex"}},
      {"a YEX file named without its ending",
       {"good.yex"},
       "yexdump --summary good",
       {"yexdump --summary good.yex"}},
      {"a score named without its ending",
       {"good.mml"},
       "yexdump good",
       {"mml2yex good", "yexdump good.yex"}},
      {"a bad option of yexdump", {}, "yexdump --bogus", {"yexdump --help"}},
      {"a bad option of yexplay", {}, "yexplay --bogus", {"yexplay --help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.command.rfind("yexplay", 0) == 0 && test::YexplayBinary().empty()) continue;
    TempDir dir;
    for (const std::string& file : c.files) {
      // A score, or the YEX file of one without it.
      const std::string stem = file.substr(0, file.size() - 4);
      WriteFile(dir / (stem + ".mml"), "T\n200\nA c4 d4\nB c4\n");
      if (file.substr(file.size() - 4) == ".yex") {
        ASSERT_EQ(test::Mml2yex(dir, {stem}).status, 0);
        ASSERT_EQ(std::remove((dir / (stem + ".mml")).c_str()), 0);
      }
    }
    const RunResult hinted = RunAsWritten(dir, c.command);
    for (const std::string& line : c.suggested) {
      EXPECT_NE(hinted.err.find(line), std::string::npos) << line << " in:\n" << hinted.err;
      const RunResult r = RunAsWritten(dir, line);
      EXPECT_EQ(r.status, 0) << line << ":\n" << r.err;
    }
  }
}

}  // namespace
}  // namespace mml2yex
