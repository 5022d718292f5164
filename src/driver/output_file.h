// An output file (the YEX file, a rendered song), written so that it is never
// seen half-written: the bytes go to a new temporary file beside it, which is
// renamed over it only once it is complete. A run that fails leaves the file
// as it was before.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mml2yex {

class OutputFile {
 public:
  // True when `path` can be written: its directory is there and may be
  // written, and it is no directory nor a file that may not be written.
  static bool Writable(const std::string& path);

  // Creates the temporary file for `path` (check `Writable` first); nullptr
  // when that fails. `what` names the file in messages: "the YEX file".
  static std::unique_ptr<OutputFile> Create(const std::string& path,
                                            const char* what = "the YEX file");

  // Removes the temporary file unless it was committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes `bytes` and puts the file in place. Throws a CompileError naming
  // the file when it cannot be written, flushed or renamed.
  void Commit(const std::vector<std::uint8_t>& bytes);

  // For a file written as it is made: the bytes so far, then Commit() once
  // it is complete. The descriptor is the temporary file's, for writers
  // that must seek in it; it stays open until Commit().
  void Write(const std::uint8_t* data, std::size_t size);
  void Commit();
  int fd() const { return fd_; }

  const std::string& path() const { return path_; }
  const std::string& temp_path() const { return temp_path_; }

 private:
  OutputFile(std::string path, std::string temp_path, int fd, const char* what)
      : path_(std::move(path)), temp_path_(std::move(temp_path)), fd_(fd), what_(what) {}
  [[noreturn]] void Fail(const std::string& what_failed, int err);

  std::string path_;
  std::string temp_path_;
  int fd_;
  const char* what_;
};

}  // namespace mml2yex
