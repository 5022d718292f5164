// The reporter of the commands: output lines to standard output, messages to
// standard error, in the order they were made.
#pragma once

#include <cstdio>
#include <string_view>

#include "common/diagnostic.h"

namespace mml2yex {

// Prints to standard output and standard error.
class StdioReporter : public Reporter {
 public:
  StdioReporter(std::FILE* out = stdout, std::FILE* err = stderr) : out_(out), err_(err) {}
  void Output(std::string_view line) override;
  void Report(const Diagnostic& d) override;
  void ErrorText(std::string_view text) override;
  void Flush() override;

  // The exit status of a command that ends with `status`: the output is
  // flushed, and when any of it could not be written (a full disk, a closed
  // standard output), that is said on standard error as `program` and the
  // status is 1.
  int Finish(int status, std::string_view program);

 private:
  void NoteFailure();

  std::FILE* out_;
  std::FILE* err_;
  int out_error_ = 0;  // the error of the first output that failed
};

// Gives each of the standard descriptors 0, 1 and 2 that is closed a
// stand-in, /dev/null opened the other way (for reading where a command
// writes), so that no file the command opens takes its number and gets its
// messages, and a write to a closed standard output still fails.
void StandInForClosedStreams();

}  // namespace mml2yex
