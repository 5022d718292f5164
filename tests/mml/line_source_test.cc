/*
 * Checks that a score read from a file and one held in memory come out as the same lines, and that
 * a score file altered during compilation is refused. The line tests drain both kinds of source
 * through one helper and compare the results, then rewind and drain them again. The change tests
 * compile a file with an observer attached, which alters that file from inside a chosen part's
 * pass, so the compiler meets the change at a known moment. A final compile with an observer that
 * changes nothing must match the result from memory.
 */
#include "mml/line_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>

#include "common/diagnostic.h"
#include "compile/compiler.h"
#include "mml/observer.h"
#include "test_support.h"

namespace mml2yex {
namespace {

// Reads until the source reports its end and copies each line's text into its own string. The
// source is left at its end, so a caller must rewind it before reading again.
std::vector<std::string> AllLines(LineSource& source, std::vector<bool>* cut = nullptr) {
  std::vector<std::string> lines;
  RawLine line;
  while (source.ReadLine(&line)) {
    lines.emplace_back(line.text);
    if (cut) cut->push_back(line.cut);
  }
  return lines;
}

TEST(LineSources, FileAndMemoryGiveTheSameLines) {
  const std::string big(FileLineSource::kBufferSize + 1000, 'x');  // longer than the buffer
  const std::string texts[] = {
      "",
      "\n",
      "a",
      "a\nb",
      "a\nb\n",
      "a\r\nb\r\n\n\n",
      "only\rcarriage\rreturns",
      std::string("nul\0byte\n", 9),
      std::string(FileLineSource::kBufferSize - 1, 'y') +
          "\nafter\n",  // a line feed at the buffer's end
  };
  test::TempDir dir;
  for (const std::string& text : texts) {
    test::WriteFile(dir / "s.mml", text);
    auto file = FileLineSource::Open(dir / "s.mml");
    ASSERT_TRUE(file);
    StringLineSource memory(text);
    const auto expected = AllLines(memory);
    EXPECT_EQ(AllLines(*file), expected);
    file->Rewind();
    memory.Rewind();
    EXPECT_EQ(AllLines(*file), expected);
    EXPECT_EQ(AllLines(memory), expected);
  }

  // A line longer than the buffer is handed out cut, and the next line after
  // it; from memory it comes whole.
  for (const std::string& after : {std::string("\nb"), std::string("\nb\n"), std::string()}) {
    const std::string text = "a\n" + big + after;
    test::WriteFile(dir / "big.mml", text);
    auto file = FileLineSource::Open(dir / "big.mml");
    ASSERT_TRUE(file);
    // The second pass shows that Rewind also recovers after a line was cut.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<bool> cut;
      const auto lines = AllLines(*file, &cut);
      const std::vector<bool> expected_cut = {false, true, false};
      ASSERT_EQ(lines.size(), after.empty() ? 2u : 3u);
      // With nothing after the long line there are only two lines, so just the first two expected
      // flags are compared.
      EXPECT_EQ(cut, std::vector<bool>(expected_cut.begin(), expected_cut.begin() + lines.size()));
      EXPECT_EQ(lines[1], big.substr(0, FileLineSource::kBufferSize));
      if (!after.empty()) {
        // The 1000 characters beyond the buffer are dropped: they neither form a line of their own
        // nor run into this one.
        EXPECT_EQ(lines[2], "b");
      }
      file->Rewind();
    }
    StringLineSource memory(text);
    std::vector<bool> cut;
    const auto lines = AllLines(memory, &cut);
    ASSERT_EQ(lines.size(), after.empty() ? 2u : 3u);
    EXPECT_EQ(lines[1], big);
    EXPECT_EQ(std::count(cut.begin(), cut.end(), true), 0);
  }
}

TEST(LineSources, MissingFileAndDirectoryDoNotOpen) {
  test::TempDir dir;
  // Cleared so that a value left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_FALSE(FileLineSource::Open(dir / "missing.mml"));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(FileLineSource::Open(dir.path()));
  EXPECT_EQ(errno, EISDIR);
}

// Changes the score once, at the end of a part's pass or at a line within it.
class ChangeDuringPass : public TranslationObserver {
 public:
  // With mid_pass set, the change runs at the first line read in the part's pass; otherwise it
  // runs when that part is done. An empty change is allowed and does nothing.
  ChangeDuringPass(int part, bool mid_pass, std::function<void()> change)
      : part_(part), mid_pass_(mid_pass), change_(std::move(change)) {}
  void TitleLine(std::string_view, bool) override {}
  void TimerBLine(std::string_view) override {}
  void LineRead(int part, int, std::string_view) override {
    if (mid_pass_ && part == part_) Change();
  }
  void Command(const CommandEvent&) override {}
  void Skipped(int, int, bool) override {}
  void LineDone(bool) override {}
  void PartDone(int part) override {
    if (!mid_pass_ && part == part_) Change();
  }

 private:
  void Change() {
    if (change_) change_();
    // LineRead comes for each line of the pass, so dropping the function here is what keeps the
    // change to a single run.
    change_ = nullptr;
  }

  int part_;
  bool mid_pass_;
  std::function<void()> change_;
};

// Sets only the time of modification; UTIME_OMIT leaves the time of access alone.
void SetModified(const std::string& path, const timespec& when) {
  const timespec times[2] = {{0, UTIME_OMIT}, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(LineSources, ScoreThatChangesWhileCompiledIsRefused) {
  const std::string score = "Song\n120\nA cdefgab\nB c\n; a comment\nJ r\n";
  // The score's time stands well in the past, so that a change now gives it
  // another one whatever the clock's grain.
  const timespec then = {1000000000, 123456789};
  struct Case {
    const char* what;
    int part;
    bool mid_pass;
    std::function<void(const std::string& path)> change;
  };
  // The first line takes 5 bytes and the second 4, so part A's line starts at offset 9. Cutting
  // the file to 12 bytes therefore leaves "A c" of it, offset 9 is its part letter and offset 12
  // is its "d".
  const Case cases[] = {
      {"cut short between passes", 4, false,
       [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 12), 0); }},
      {"cut short in the last pass", 9, true,
       [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 12), 0); }},
      {"grown in the first pass", 0, true,
       [](const std::string& path) {
         std::FILE* f = std::fopen(path.c_str(), "ab");
         ASSERT_TRUE(f);
         std::fputs("A c\n", f);
         std::fclose(f);
       }},
      {"rewritten in place, same size", 2, false,
       [&score](const std::string& path) {
         std::string other = score;
         other[9] = 'B';  // "A cdefgab" becomes "B cdefgab"
         // "r+b" overwrites the bytes in place, whereas "wb" would first cut the file to nothing.
         std::FILE* f = std::fopen(path.c_str(), "r+b");
         ASSERT_TRUE(f);
         std::fwrite(other.data(), 1, other.size(), f);
         std::fclose(f);
       }},
      {"rewritten in place, its time of modification put back", 2, true,
       [&score, &then](const std::string& path) {
         // Only a tick of the clock that stamps changes later, else the
         // time of change could come out the same.
         struct stat st;
         ASSERT_EQ(::stat(path.c_str(), &st), 0);
         // Starting from zero makes the loop read the clock at least once.
         timespec now = {0, 0};
         while (now.tv_sec < st.st_ctim.tv_sec ||
                (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec <= st.st_ctim.tv_nsec)) {
           ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
         }
         std::string other = score;
         other[12] = 'g';  // "A cdefgab" becomes "A cgefgab"
         std::FILE* f = std::fopen(path.c_str(), "r+b");
         ASSERT_TRUE(f);
         std::fwrite(other.data(), 1, other.size(), f);
         std::fclose(f);
         // Must follow fclose, which flushes the buffered bytes; a later write would stamp a new
         // time of modification. Size and time of modification now match the original, leaving the
         // time of change to tell them apart.
         SetModified(path, then);
       }},
      {"touched 1 ns later", 2, false,
       [&then](const std::string& path) {
         // The bytes stay the same and the seconds are equal, so only a comparison down to the
         // nanosecond notices this.
         SetModified(path, {then.tv_sec, then.tv_nsec + 1});
       }},
      {"replaced by a rename", 3, false,
       [&score](const std::string& path) {
         // The new file holds the same bytes, but the path now names a different file.
         test::WriteFile(path + ".new", score);
         ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
       }},
      {"removed", 8, false, [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
  };
  test::TempDir dir;
  const std::string path = dir / "song.mml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages or removes the file, so it is written afresh, and its time is set back
    // before the source opens it.
    test::WriteFile(path, score);
    SetModified(path, then);
    auto source = FileLineSource::Open(path);
    ASSERT_TRUE(source);
    ChangeDuringPass observer(c.part, c.mid_pass, [&] { c.change(path); });
    test::CollectingReporter reporter;
    try {
      CompileScore(*source, path, reporter, {&observer});
      ADD_FAILURE() << "compiled";
    } catch (const CompileError& e) {
      EXPECT_EQ(e.diagnostic.file, path);
      EXPECT_EQ(e.diagnostic.line, 0);
      EXPECT_EQ(e.diagnostic.message, "the score changed while it was compiled");
    }
  }

  // Left as it was, the score compiles as it does from memory.
  test::WriteFile(path, score);
  auto source = FileLineSource::Open(path);
  ASSERT_TRUE(source);
  // With no change to run, the part number has no effect.
  ChangeDuringPass observer(4, false, nullptr);
  test::CollectingReporter reporter;
  EXPECT_EQ(CompileScore(*source, path, reporter, {&observer}), test::Compile(score).bytes);
}

}  // namespace
}  // namespace mml2yex
