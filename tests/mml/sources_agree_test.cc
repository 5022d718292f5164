// The compiler reads a score from a file through a fixed buffer and from
// memory at once; the fuzzers reach only the second. Whatever the bytes, the
// two must give the same file or stop in the same place with the same words.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostic.h"
#include "compile/compiler.h"
#include "mml/line_source.h"
#include "test_support.h"

namespace mml2yex {
namespace {

constexpr std::size_t kBuffer = FileLineSource::kBufferSize;

struct Outcome {
  test::Bytes bytes;
  bool stopped = false;
  Diagnostic stop;
  bool error_exit = false;
  std::vector<std::string> out;
  std::vector<std::string> messages;  // as printed
  std::string err_text;
};

Outcome CompileFrom(LineSource& source) {
  Outcome o;
  test::CollectingReporter reporter;
  try {
    o.bytes = CompileScore(source, "song.mml", reporter);
  } catch (const CompileError& e) {
    o.stopped = true;
    o.stop = e.diagnostic;
    o.error_exit = e.error_exit;
  }
  o.out = reporter.out;
  for (const Diagnostic& d : reporter.diagnostics) o.messages.push_back(FormatDiagnostic(d));
  o.err_text = reporter.err_text;
  return o;
}

// Compiles `score` from memory and from a file in `dir`, expects the same,
// and gives what memory gave.
Outcome ExpectSourcesAgree(const test::TempDir& dir, const std::string& score) {
  StringLineSource memory(score);
  const Outcome m = CompileFrom(memory);
  test::WriteFile(dir / "song.mml", score);
  std::unique_ptr<FileLineSource> file = FileLineSource::Open(dir / "song.mml");
  if (!file) {
    ADD_FAILURE() << "cannot open the score";
    return m;
  }
  const Outcome f = CompileFrom(*file);
  EXPECT_TRUE(f.bytes == m.bytes) << "the file gives " << f.bytes.size() << " bytes, memory "
                                  << m.bytes.size();
  EXPECT_EQ(f.stopped, m.stopped);
  EXPECT_EQ(FormatDiagnostic(f.stop), FormatDiagnostic(m.stop));
  EXPECT_EQ(f.stop.line, m.stop.line);
  EXPECT_EQ(f.stop.column, m.stop.column);
  EXPECT_EQ(f.error_exit, m.error_exit);
  EXPECT_EQ(f.out, m.out);
  EXPECT_EQ(f.messages, m.messages);
  EXPECT_EQ(f.err_text, m.err_text);
  return m;
}

// Comment lines that bring a score of `prefix` bytes to `size` bytes.
std::string FillTo(const std::string& prefix, std::size_t size) {
  std::string score = prefix;
  while (score.size() < size) {
    const std::size_t room = size - score.size();
    score += room > 80 ? "; " + std::string(77, 'x') + "\n" : std::string(room - 1, ';') + "\n";
  }
  return score;
}

const std::string kHead = "Song\n120\n";
const std::string kPartLine = "A cdefgab>c4r8<b8 l16 @3 v12 [ef]2\n";

// The stop on an overlong line of `length` bytes that follows `before`;
// from the buffer's size on, the length is told as "at least" that.
std::string TooLongAfter(const std::string& before, std::size_t length) {
  const auto line = std::count(before.begin(), before.end(), '\n') + 1;
  const std::string told =
      length >= kBuffer ? "at least " + std::to_string(kBuffer) : std::to_string(length);
  return "line " + std::to_string(line) + " is " + told +
         " bytes long; a line holds at most 2046 bytes, comment lines too";
}

TEST(SourcesAgree, AtTheEdgesOfTheBuffer) {
  struct Case {
    std::string what;
    std::string score;
    std::string stop;  // the message of the stop; empty when the score compiles
  };
  const std::string near_end = FillTo(kHead, kBuffer - 1000);
  const std::string past_end = FillTo(kHead, kBuffer + 500);
  std::string cr_only;
  while (cr_only.size() < kBuffer + 10) cr_only += "A cdef\r";
  std::string crlf = "Song\r\n120\r\n";
  while (crlf.size() < 2 * kBuffer) crlf += "A c\r\n; x\r\n\r\n";
  std::string nuls("So\0ng\n120\0x\n", 12);
  while (nuls.size() < 2 * kBuffer) nuls += std::string("A c\0d\n\0\nB e\n", 12);

  std::vector<Case> cases = {
      {"empty", "", ""},
      {"one line feed", "\n", ""},
      {"empty lines past the buffer", kHead + std::string(3 * kBuffer, '\n') + kPartLine, ""},
      {"last line without a line feed past the buffer", past_end + "A cdefgab", ""},
      {"carriage returns and line feeds past the buffer", crlf, ""},
      {"carriage returns alone: one line", cr_only, TooLongAfter("", cr_only.size())},
      {"NULs past the buffer", nuls, ""},
      {"a line of 2046 bytes across the buffer's end",
       near_end + "A " + std::string(2044, 'r') + "\n" + kPartLine, ""},
      {"a line of 2046 bytes and a carriage return",
       near_end + "A " + std::string(2044, 'r') + "\r\n", TooLongAfter(near_end, 2047)},
      {"a line of 2047 bytes", kHead + "A " + std::string(2045, 'r') + "\n",
       TooLongAfter(kHead, 2047)},
      {"a line of 2047 bytes across the buffer's end",
       near_end + "A " + std::string(2045, 'r') + "\n", TooLongAfter(near_end, 2047)},
      {"a line of 2047 bytes without a line feed", near_end + "A " + std::string(2045, 'r'),
       TooLongAfter(near_end, 2047)},
      {"a line of 70000 bytes", kHead + kPartLine + std::string(70000, ';') + "\n" + kPartLine,
       TooLongAfter(kHead + kPartLine, 70000)},
      {"a line of 70000 bytes without a line feed", kHead + std::string(70000, 'c'),
       TooLongAfter(kHead, 70000)},
      {"a line of 70000 bytes after the buffer's first fill",
       past_end + std::string(70000, 'r') + "\n", TooLongAfter(past_end, 70000)},
      {"a title of 70000 bytes", std::string(70000, 'T') + "\n120\n" + kPartLine,
       TooLongAfter("", 70000)},
      {"a line as long as the buffer", kHead + std::string(kBuffer, ';') + "\n" + kPartLine,
       TooLongAfter(kHead, kBuffer)},
      {"a line one byte longer than the buffer",
       kHead + std::string(kBuffer + 1, ';') + "\n" + kPartLine, TooLongAfter(kHead, kBuffer + 1)},
      {"a line one byte shorter than the buffer",
       kHead + std::string(kBuffer - 1, ';') + "\n" + kPartLine, TooLongAfter(kHead, kBuffer - 1)},
  };
  // A part line whose line feed lands on each byte about the buffer's end.
  for (std::size_t end = kBuffer - 3; end <= kBuffer + 3; ++end) {
    const std::string before = FillTo(kHead, end + 1 - kPartLine.size());
    cases.push_back({"a line feed at offset " + std::to_string(end),
                     before + kPartLine + FillTo(kPartLine, 3000), ""});
  }
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = ExpectSourcesAgree(dir, c.score);
    EXPECT_EQ(o.stopped, !c.stop.empty()) << o.stop.message;
    EXPECT_EQ(o.stop.message, c.stop);
  }
}

TEST(SourcesAgree, RandomScores) {
  // Characters that mean something to the compiler, and line ends, in
  // proportions that give both scores that compile and scores that stop.
  const std::string alphabet = std::string("ABCDEFGHIJ cdefgab cdefgab r<>lo@tvV[]*&!#pL") +
                               "0123456789 0123456789 .;,+-" + std::string("\r\0", 2);
  constexpr std::string_view kNeedsNumber = "@tvp#!";
  std::mt19937 random(20240601);
  // Mean line lengths: short lines, lines near the limit, and lines past it.
  const std::size_t line_lengths[] = {6, 40, 1500, 2100, 5000};
  test::TempDir dir;
  int compiled = 0;
  int stopped = 0;
  for (int i = 0; i < 300; ++i) {
    // Most scores are small; one in ten reaches past the buffer a few times.
    const std::size_t size = i % 10 == 0 ? kBuffer + random() % (3 * kBuffer) : random() % 4000;
    const std::size_t mean_line = line_lengths[random() % std::size(line_lengths)];
    const bool numbers_missing = random() % 4 == 0;
    std::string score = kHead;
    while (score.size() < size) {
      if (random() % mean_line == 0) {
        score += '\n';
        continue;
      }
      const char c = alphabet[random() % alphabet.size()];
      score += c;
      // With the number these commands need but in one score of four, so
      // that not every score stops at its first one.
      if (kNeedsNumber.find(c) != std::string_view::npos && (!numbers_missing || random() % 8)) {
        score += static_cast<char>('0' + random() % 4);
      }
    }
    SCOPED_TRACE("random score " + std::to_string(i) + " of " + std::to_string(size) + " bytes");
    const Outcome o = ExpectSourcesAgree(dir, score);
    ++(o.stopped ? stopped : compiled);
    if (HasFailure()) return;  // one score's failures are enough to read
  }
  // Both ends of the compiler must have been reached for the test to mean much.
  EXPECT_GT(compiled, 10);
  EXPECT_GT(stopped, 10);
}

}  // namespace
}  // namespace mml2yex
