// Every mode over other people's scores, read where they lie in the shared
// corpus: each as it is and, since most of them stop the compiler early, as
// the view that keeps only lines 1 and 2 and the part lines, each cut at its
// first ";". Nothing of them is kept in the project.
#include <gtest/gtest.h>

#include "dump/modes.h"
#include "dump/xml_check.h"
#include "output/event_codes.h"
#include "test_support.h"

namespace mml2yex {
namespace {

TEST(Corpus, EveryModeOnTheSongsThatCompile) {
  const std::string dir = test::CorpusDir();
  const std::vector<std::string> names = test::ListDir(dir);
  if (names.empty()) {
    GTEST_SKIP() << "no corpus at " << dir
                 << ": configure with -DMML2YEX_CORPUS_DIR=DIR to read it from elsewhere";
  }
  int compiled = 0;
  for (const std::string& name : names) {
    if (name == "SOURCES.md") continue;
    const std::string score = test::ReadFile(dir + "/" + name);
    for (const std::string& text : {score, test::PartLinesOnly(score)}) {
      // Compile checks every file it compiles and round-trips it through its MML.
      const test::Compiled c = test::Compile(text);
      if (c.error) continue;
      ++compiled;
      SCOPED_TRACE(name);
      // A compiled file is sound, so every mode shows it.
      for (const DumpMode& mode : DumpModes()) {
        EXPECT_TRUE(RunDumpMode(mode, c.bytes).ok()) << mode.flag;
      }
      const DumpResult svg = RunDumpMode(*FindDumpMode("--svg"), c.bytes);
      EXPECT_EQ(test::XmlProblem(svg.text), "");
      int notes = 0;
      for (int part = 0; part < kPartCount; ++part) {
        for (const auto& [code, param] : test::PartRecords(c.bytes, part))
          notes += IsNoteCode(code);
      }
      int shapes = 0;
      for (std::size_t at = svg.text.find("class=\"note\""); at != std::string::npos;
           at = svg.text.find("class=\"note\"", at + 1)) {
        ++shapes;
      }
      EXPECT_EQ(shapes, notes);
    }
  }
  EXPECT_GT(compiled, 0) << "no song of the corpus compiles";
}

}  // namespace
}  // namespace mml2yex
