// The benchmark's scores are what the benchmark says they are: deterministic,
// within the compiler's limits, compiled silently, and of their shape.
#include "score_gen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile/compiler.h"
#include "mml/line_source.h"
#include "mml/score_reader.h"
#include "mml/translator.h"
#include "said_reporter.h"
#include "test_support.h"

namespace mml2yex::bench {
namespace {

using test::Lines;
using test::PartBytes;

constexpr std::uint64_t kSeed = 7;
constexpr Shape kShapes[] = {Shape::kSparse, Shape::kDense,      Shape::kDenseShuffled,
                             Shape::kSong,   Shape::kShortLines, Shape::kPlayground};

std::vector<std::uint8_t> CompileSilently(const std::string& text) {
  StringLineSource source(text);
  bench::SaidReporter reporter;
  std::vector<std::uint8_t> yex;
  try {
    yex = CompileScore(source, "bench.mml", reporter);
  } catch (const CompileError& e) {
    ADD_FAILURE() << FormatDiagnostic(e.diagnostic);
  }
  EXPECT_EQ(reporter.said, "");
  return yex;
}

TEST(BenchScores, SameSeedSameScore) {
  for (Shape shape : kShapes) {
    const std::string text = ScoreText(shape, 50000, kSeed);
    EXPECT_EQ(text, ScoreText(shape, 50000, kSeed));
    EXPECT_NE(text, ScoreText(shape, 50000, kSeed + 1));
  }
}

TEST(BenchScores, SizeAndLinesWithinLimits) {
  for (Shape shape : kShapes) {
    // A song is a few KB, the playground's 64 KiB; the other shapes are
    // meant to stay within the limits at any size.
    const std::size_t most = shape == Shape::kSong         ? 8000u
                             : shape == Shape::kPlayground ? 65536u
                                                           : 300000u;
    for (std::size_t bytes : {std::size_t{1000}, most}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(shape)) + ", " + std::to_string(bytes));
      const std::string text = ScoreText(shape, bytes, kSeed);
      EXPECT_GE(text.size(), bytes);
      EXPECT_LE(text.size(), bytes + kMaxGeneratedLine + 1);
      for (const std::string& line : Lines(text)) EXPECT_LE(line.size(), kMaxLineLength);
      const std::vector<std::uint8_t> yex = CompileSilently(text);
      EXPECT_LE(yex.size(), 65536u);
    }
  }
}

TEST(BenchScores, SparseGivesEachPartATenthOfTheCompiledLines) {
  const std::string text = ScoreText(Shape::kSparse, 4 << 20, kSeed);
  const std::vector<std::string> lines = Lines(text);
  std::vector<int> part_lines(10, 0);
  int comments = 0;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const unsigned char first = lines[i].empty() ? 0 : lines[i][0];
    ASSERT_FALSE(IsCommandChar(first)) << "line " << i + 1 << " is compiled into every part";
    if (first >= 'A' && first <= 'J') {
      ++part_lines[first - 'A'];
    } else {
      ++comments;
    }
  }
  const int compiled = part_lines[0] * 10;
  for (int n : part_lines) EXPECT_NEAR(n, compiled / 10, 1);
  EXPECT_GT(comments, compiled);
  // Notes in every part, within the limit.
  const std::vector<std::uint8_t> yex = CompileSilently(text);
  ASSERT_FALSE(yex.empty());
  for (int part = 0; part < 10; ++part) EXPECT_GT(PartBytes(yex, part), 2);
  EXPECT_LE(yex.size(), 65536u);
}

TEST(BenchScores, DenseLinesAreCompiledInEveryPartAndEmitNothing) {
  for (Shape shape : {Shape::kDense, Shape::kDenseShuffled}) {
    const std::string text = ScoreText(shape, 300000, kSeed);
    const std::vector<std::string> lines = Lines(text);
    for (std::size_t i = 2; i < lines.size(); ++i) {
      ASSERT_TRUE(IsCommandChar(static_cast<unsigned char>(lines[i][0]))) << "line " << i + 1;
    }
    const std::vector<std::uint8_t> yex = CompileSilently(text);
    for (int part = 0; part < 10 && !yex.empty(); ++part) EXPECT_EQ(PartBytes(yex, part), 2);
  }
}

// True when the line repeats its first `max_tokens` commands or fewer.
bool RepeatsAFigure(const std::string& line, int max_tokens) {
  int tokens = 0;
  for (std::size_t at = 1; at < line.size(); ++at) {
    const char c = line[at];
    if (c != 'o' && c != 'l' && c != '>' && c != '<') continue;  // inside a command
    if (++tokens > max_tokens) return false;
    if (line.compare(at, std::string::npos, line, 0, line.size() - at) == 0) return true;
  }
  return false;
}

TEST(BenchScores, DenseRepeatsAFigureOnEachLineAndShuffledDoesNot) {
  const std::vector<std::string> lines = Lines(ScoreText(Shape::kDense, 100000, kSeed));
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_TRUE(RepeatsAFigure(lines[i], 6)) << "line " << i + 1 << ": " << lines[i].substr(0, 60);
  }
  const std::vector<std::string> shuffled = Lines(ScoreText(Shape::kDenseShuffled, 100000, kSeed));
  std::size_t repeating = 0;
  for (std::size_t i = 2; i < shuffled.size(); ++i) repeating += RepeatsAFigure(shuffled[i], 6);
  EXPECT_LT(repeating * 10, shuffled.size());
}

TEST(BenchScores, ShortLinesAreAboutFiftyBytesOfEveryKind) {
  const std::string text = ScoreText(Shape::kShortLines, 2 << 20, kSeed);
  const std::vector<std::string> lines = Lines(text);
  int comments = 0, indented = 0, notes = 0;
  std::vector<int> part_lines(10, 0);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_GE(line.size(), 30u) << "line " << i + 1;
    EXPECT_LE(line.size(), 70u) << "line " << i + 1;
    if (line[0] == ';') ++comments;
    if (line[0] == ' ' || line[0] == '\t') ++indented;
    if (line[0] >= 'A' && line[0] <= 'J') {
      ++part_lines[line[0] - 'A'];
      notes += line.find_first_of("abcdefgr", 2) != std::string::npos;
    }
  }
  const double mean = static_cast<double>(text.size()) / static_cast<double>(lines.size());
  EXPECT_GT(mean, 40);
  EXPECT_LT(mean, 60);
  EXPECT_GT(comments, 0);
  EXPECT_GT(indented, 0);
  for (int n : part_lines) EXPECT_GT(n, 0);
  // Part lines hold notes while the output budget lasts, as in the sparse
  // shape; the rest change the state only.
  EXPECT_GT(notes, 0);
  EXPECT_LT(notes, part_lines[0] * 10);
  const std::vector<std::uint8_t> yex = CompileSilently(text);
  ASSERT_FALSE(yex.empty());
  for (int part = 0; part < 10; ++part) EXPECT_GT(PartBytes(yex, part), 2) << "part " << part;
}

TEST(BenchScores, SongPlaysInAllTenParts) {
  const std::vector<std::uint8_t> yex = CompileSilently(ScoreText(Shape::kSong, 4000, kSeed));
  ASSERT_FALSE(yex.empty());
  for (int part = 0; part < 10; ++part) EXPECT_GT(PartBytes(yex, part), 20) << "part " << part;
}

// The playground's score: every part plays all along, with loops and ties,
// under tempo changes, and the song loops.
TEST(BenchScores, PlaygroundScorePlaysEveryPartAllAlong) {
  const std::string text = ScoreText(Shape::kPlayground, 64 << 10, kSeed);
  const std::vector<std::string> lines = Lines(text);
  int tempo = 0, loop_points = 0, loops = 0, ties = 0;
  for (const std::string& line : lines) {
    tempo += line[0] == 't';
    loop_points += line == "L";
    loops += line.find('[') != std::string::npos;
    ties += line.find('&') != std::string::npos;
  }
  EXPECT_GT(tempo, 10);
  EXPECT_EQ(loop_points, 1);
  EXPECT_GT(loops, 100);
  EXPECT_GT(ties, 100);
  const std::vector<std::uint8_t> yex = CompileSilently(text);
  ASSERT_FALSE(yex.empty());
  EXPECT_LE(yex.size(), 65536u);
  // Each part's records, a tenth of the song's or so.
  for (int part = 0; part < 10; ++part) {
    EXPECT_GT(PartBytes(yex, part), static_cast<int>(yex.size()) / 20) << "part " << part;
  }
}

}  // namespace
}  // namespace mml2yex::bench
