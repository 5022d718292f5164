// The benchmark's scores are what the benchmark says they are: deterministic,
// within the compiler's limits, compiled silently, and of their shape.
#include "score_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compile/compiler.h"
#include "mml/command_chars.h"
#include "mml/forms.h"
#include "mml/line_source.h"
#include "mml/score_reader.h"
#include "mml/translator.h"
#include "said_reporter.h"
#include "test_support.h"

namespace mml2yex::bench {
namespace {

using test::Lines;
using test::PartBytes;

// The tests here draw their scores from this one seed, so a failure comes back with the same text
// on the next run.
constexpr std::uint64_t kSeed = 7;
// The shapes that compile; kSongTooBig is refused.
constexpr Shape kShapes[] = {Shape::kSparse,   Shape::kDense,      Shape::kDenseShuffled,
                             Shape::kSong,     Shape::kShortLines, Shape::kNotesScattered,
                             Shape::kComments, Shape::kPlayground};

// Returns the YEX bytes, or an empty vector when the score did not compile. The failure is already
// recorded by then, so callers test for empty only to keep PartBytes from reading an image that
// isn't there.
std::vector<std::uint8_t> CompileSilently(const std::string& text) {
  StringLineSource source(text);
  bench::SaidReporter reporter;
  std::vector<std::uint8_t> yex;
  try {
    yex = CompileScore(source, "bench.mml", reporter);
  } catch (const CompileError& e) {
    // ADD_FAILURE records and goes on, so the reporter is still checked and the empty vector is
    // returned.
    ADD_FAILURE() << FormatDiagnostic(e.diagnostic);
  }
  EXPECT_EQ(reporter.said, "");
  return yex;
}

TEST(BenchScores, SameSeedSameScore) {
  std::vector<Shape> shapes(std::begin(kShapes), std::end(kShapes));
  // The shape that is refused can stand here because this test only compares texts and compiles
  // nothing.
  shapes.push_back(Shape::kSongTooBig);
  for (Shape shape : shapes) {
    const std::string text = ScoreText(shape, 50000, kSeed);
    EXPECT_EQ(text, ScoreText(shape, 50000, kSeed));
    // Guards against a generator that ignores its seed, which the line above would let pass.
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
      // The size may be passed by one line and its line feed: when 1000 bytes are asked for, up to
      // 1000 + 2040 + 1 = 3041 are accepted.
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
  // The check starts at the third line; the first two are held to no shape, here and in the
  // line-by-line tests below up to the one for comments.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    // Unsigned, so that a byte from 0x80 up does not turn negative before it reaches
    // IsCommandChar. An empty line reads as 0 and falls among the comments.
    const unsigned char first = lines[i].empty() ? 0 : lines[i][0];
    ASSERT_FALSE(IsCommandChar(first)) << "line " << i + 1 << " is compiled into every part";
    if (first >= 'A' && first <= 'J') {
      ++part_lines[first - 'A'];
    } else {
      ++comments;
    }
  }
  // Part A's count stands for all ten. The parts come in turn, so a score that ends partway
  // through a round leaves counts one apart: 1003 part lines give A to C 101 each and the others
  // 100, all within 1 of 1010 / 10.
  const int compiled = part_lines[0] * 10;
  for (int n : part_lines) EXPECT_NEAR(n, compiled / 10, 1);
  EXPECT_GT(comments, compiled);
  // Notes in every part, within the limit.
  const std::vector<std::uint8_t> yex = CompileSilently(text);
  ASSERT_FALSE(yex.empty());
  // A part that emits nothing still takes 2 bytes, as the dense test below expects, so more than 2
  // means that something was written for it.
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
    // The test for empty sits in the loop condition, so that a failed compilation skips the part
    // checks and the other shape still gets its turn.
    for (int part = 0; part < 10 && !yex.empty(); ++part) EXPECT_EQ(PartBytes(yex, part), 2);
  }
}

// True when the line repeats its first `max_tokens` commands or fewer.
bool RepeatsAFigure(const std::string& line, int max_tokens) {
  // Counts the commands that stand before `at`, which is the length of the figure being tried.
  // With a limit of 6 the seventh command is the last place where a repeat may begin.
  int tokens = 0;
  for (std::size_t at = 1; at < line.size(); ++at) {
    const char c = line[at];
    // A figure can only start again at a command's letter, so digits and other bytes between are
    // passed over.
    if (c != 'o' && c != 'l' && c != '>' && c != '<') continue;  // inside a command
    if (++tokens > max_tokens) return false;
    // Compares the rest of the line with its own beginning. When they match, the line repeats with
    // a period of `at` bytes, and the last repeat may be cut short. In "o4l8>o4l8>o4" the match
    // comes at 5, after 3 commands: both sides read "o4l8>o4".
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
  // Under a tenth rather than none, since commands drawn one by one can repeat by chance, above
  // all on a short line.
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
      // The search starts past the part letter and the byte after it. The state commands o, l, <
      // and > are not in the set, so a line of those alone adds 0.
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

TEST(BenchScores, NotesStandAllAlongTheScatteredLines) {
  const std::string text = ScoreText(Shape::kNotesScattered, 4 << 20, kSeed);
  const std::vector<std::string> lines = Lines(text);
  int with_notes = 0, notes = 0;
  double where = 0;  // the notes' mean place along their lines, 0 to 1
  int late = 0;      // lines with a note in their last quarter
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Line index 2 belongs to A, 11 to J, and 12 to A again.
    ASSERT_EQ(line[0], "ABCDEFGHIJ"[(i - 2) % 10]) << "line " << i + 1;
    // The last line is exempt, as the size asked for may be reached before it is full.
    if (i + 1 < lines.size()) {
      EXPECT_GE(line.size(), 1800u) << "line " << i + 1;
    }
    // Tokens after blanks: a note or rest (a to g, r), or a state command.
    std::size_t last = 0;
    int on_line = 0;
    for (std::size_t at = 2; at < line.size();) {
      // Without a further blank, find gives npos and min turns it into the line's end. Two blanks
      // in a row would make an empty token, which fails the assertion below.
      const std::size_t end = std::min(line.find(' ', at), line.size());
      const std::string token = line.substr(at, end - at);
      if (std::string("abcdefgr").find(token[0]) != std::string::npos) {
        ++on_line;
        where += static_cast<double>(at) / static_cast<double>(line.size());
        last = at;
      } else {
        ASSERT_NE(std::string("ol<>").find(token[0]), std::string::npos) << token;
      }
      at = end + 1;
    }
    notes += on_line;
    with_notes += on_line > 0;
    // Whole-number form of "past three quarters": on a 2000-byte line the last note must start at
    // 1501 or later. A line without notes keeps `last` at 0 and does not count.
    late += last * 4 > line.size() * 3;
  }
  const int part_lines = static_cast<int>(lines.size()) - 2;
  EXPECT_GT(with_notes * 10, part_lines * 9);
  EXPECT_GT(late * 2, part_lines);
  // Notes spread evenly average to the middle of the line; notes gathered at either end would pull
  // the mean towards 0 or 1.
  EXPECT_NEAR(where / notes, 0.5, 0.05);
  const std::vector<std::uint8_t> yex = CompileSilently(text);
  ASSERT_FALSE(yex.empty());
  for (int part = 0; part < 10; ++part) EXPECT_GT(PartBytes(yex, part), 2) << "part " << part;
  EXPECT_LE(yex.size(), 65536u);
}

TEST(BenchScores, CommentsOnlyOfEveryKind) {
  const std::string text = ScoreText(Shape::kComments, 1 << 20, kSeed);
  const std::vector<std::string> lines = Lines(text);
  int prose = 0, indented = 0, numbered = 0, empty = 0;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // An empty line has no first byte, so kNoChar is passed in its place.
    const int first = line.empty() ? kNoChar : static_cast<unsigned char>(line[0]);
    ASSERT_EQ(SelectLine(first, 0).keepgoing, 0) << "line " << i + 1 << " is compiled";
    // SelectLine was asked with 0 alone, so a line meant for another part could get past it;
    // refusing the part letters closes that gap.
    ASSERT_FALSE(IsPartLetter(first)) << "line " << i + 1;
    prose += first == ';';
    indented += first == ' ' || first == '\t';
    numbered += IsDigit(first);
    empty += line.empty();
  }
  EXPECT_GT(prose, 0);
  EXPECT_GT(indented, 0);
  EXPECT_GT(numbered, 0);
  EXPECT_GT(empty, 0);
  const double mean = static_cast<double>(text.size()) / static_cast<double>(lines.size());
  EXPECT_GT(mean, 30);
  EXPECT_LT(mean, 60);
  const std::vector<std::uint8_t> yex = CompileSilently(text);
  for (int part = 0; part < 10 && !yex.empty(); ++part) EXPECT_EQ(PartBytes(yex, part), 2);
}

TEST(BenchScores, SongTooBigIsRefusedWhateverItsSize) {
  // One size below the shape's floor of 256 KiB, which must be raised to it, and one above, which
  // must be met as asked.
  for (std::size_t bytes : {1000u, 1u << 20}) {
    const std::string text = ScoreText(Shape::kSongTooBig, bytes, kSeed);
    EXPECT_GE(text.size(), std::max<std::size_t>(bytes, 256 * 1024));
    for (const std::string& line : Lines(text)) EXPECT_LE(line.size(), kMaxLineLength);
    // Refused for its size alone, after nothing else was said.
    StringLineSource source(text);
    bench::SaidReporter reporter;
    try {
      CompileScore(source, "bench.mml", reporter);
      // Reached only when CompileScore returns instead of throwing.
      ADD_FAILURE() << "a song of " << text.size() << " bytes compiled";
    } catch (const CompileError& e) {
      // The message is checked because a CompileError for some other reason would land here too.
      EXPECT_NE(
          e.diagnostic.message.find("bytes long, over the 65536 bytes its header can address"),
          std::string::npos)
          << e.diagnostic.message;
    }
    EXPECT_EQ(reporter.said, "");
  }
}

TEST(BenchScores, SongPlaysInAllTenParts) {
  const std::vector<std::uint8_t> yex = CompileSilently(ScoreText(Shape::kSong, 4000, kSeed));
  ASSERT_FALSE(yex.empty());
  // Well above the 2 bytes of a silent part, so that a part with only a stray note or two is less
  // likely to pass.
  for (int part = 0; part < 10; ++part) EXPECT_GT(PartBytes(yex, part), 20) << "part " << part;
}

// The playground's score: every part plays all along, with loops and ties,
// under tempo changes, and the song loops.
TEST(BenchScores, PlaygroundScorePlaysEveryPartAllAlong) {
  const std::string text = ScoreText(Shape::kPlayground, 64 << 10, kSeed);
  const std::vector<std::string> lines = Lines(text);
  int tempo = 0, loop_points = 0, loops = 0, ties = 0;
  for (const std::string& line : lines) {
    // These four count lines, not occurrences: a line with two loops adds one.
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
    // Half of an even share: in an image of 40000 bytes each part must take more than 2000.
    EXPECT_GT(PartBytes(yex, part), static_cast<int>(yex.size()) / 20) << "part " << part;
  }
}

}  // namespace
}  // namespace mml2yex::bench
