#include "io/stdio_reporter.h"

#include <string>

namespace mml2yex {

void StdioReporter::Output(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
}

void StdioReporter::Report(const Diagnostic& d) {
  // Standard output first, so that its lines and ours keep their order on a terminal.
  std::fflush(out_);
  const std::string text = FormatDiagnostic(d);
  std::fwrite(text.data(), 1, text.size(), err_);
}

void StdioReporter::ErrorText(std::string_view text) {
  std::fflush(out_);
  std::fwrite(text.data(), 1, text.size(), err_);
}

}  // namespace mml2yex
