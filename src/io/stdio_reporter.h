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

 private:
  std::FILE* out_;
  std::FILE* err_;
};

}  // namespace mml2yex
