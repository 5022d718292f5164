#include "mml/line_source.h"

#include <gtest/gtest.h>

#include "common/diagnostic.h"
#include "test_support.h"

namespace mml2yex {
namespace {

std::vector<std::string> AllLines(LineSource& source, std::vector<std::size_t>* sizes = nullptr) {
  std::vector<std::string> lines;
  RawLine line;
  while (source.ReadLine(&line)) {
    lines.emplace_back(line.text);
    if (sizes) sizes->push_back(line.size);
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

  // A line longer than the buffer is handed out with its full size.
  test::WriteFile(dir / "big.mml", "a\n" + big + "\nb");
  auto file = FileLineSource::Open(dir / "big.mml");
  std::vector<std::size_t> sizes;
  const auto lines = AllLines(*file, &sizes);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(sizes[1], big.size());
  EXPECT_EQ(lines[2], "b");
}

TEST(LineSources, MissingFileDoesNotOpenAndADirectoryFailsToRead) {
  test::TempDir dir;
  EXPECT_FALSE(FileLineSource::Open(dir / "missing.mml"));
  auto source = FileLineSource::Open(dir.path());
  ASSERT_TRUE(source);
  RawLine line;
  try {
    source->ReadLine(&line);
    ADD_FAILURE() << "a directory read as a score";
  } catch (const CompileError& e) {
    EXPECT_EQ(e.diagnostic.file, dir.path());
    EXPECT_EQ(e.diagnostic.message, "cannot read the score: Is a directory");
  }
}

}  // namespace
}  // namespace mml2yex
