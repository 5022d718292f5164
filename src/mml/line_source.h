// Where the score's lines come from. The compiler reads the score once per
// part and holds one line at a time, so a source only has to hand out lines
// in order and start again from the top.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mml2yex {

// A line as the source read it, without its final line feed. `size` is the
// line's full length; a source may hand out only a prefix of a line longer
// than it can hold (`text.size() < size`), which the compiler refuses anyway.
struct RawLine {
  std::string_view text;
  std::size_t size = 0;
};

class LineSource {
 public:
  virtual ~LineSource() = default;
  // Reads the next line; false at the end of the score. The text stays valid
  // until the next call.
  virtual bool ReadLine(RawLine* line) = 0;
  // Starts again at the first line.
  virtual void Rewind() = 0;
};

// A score held in memory (tests, fuzzing, tools).
class StringLineSource : public LineSource {
 public:
  explicit StringLineSource(std::string text) : text_(std::move(text)) {}
  bool ReadLine(RawLine* line) override;
  void Rewind() override { pos_ = 0; }

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

// A score streamed from a file, through one fixed buffer whatever the file's size.
// Read failures throw a CompileError that names the file.
class FileLineSource : public LineSource {
 public:
  // Opens `path` for reading; nullptr when it cannot be opened.
  static std::unique_ptr<FileLineSource> Open(const std::string& path);
  ~FileLineSource() override;
  FileLineSource(const FileLineSource&) = delete;
  FileLineSource& operator=(const FileLineSource&) = delete;

  bool ReadLine(RawLine* line) override;
  void Rewind() override;

 private:
  FileLineSource(int fd, std::string path);
  // Reads more of the file after the data held; false at the end of the file.
  bool Fill();
  [[noreturn]] void Fail(const char* what, int err) const;

  int fd_;
  std::string path_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;  // first byte not yet handed out
  std::size_t end_ = 0;    // end of the data held
  bool eof_ = false;
};

}  // namespace mml2yex
