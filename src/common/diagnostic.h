// Diagnostics: what the compiler tells the musician, in the form compilers use
// (`song.mml:12:7: error: ...`, then the source line and a caret under the
// column), and the exception that stops a compilation.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mml2yex {

enum class Severity { kError, kWarning };

struct Diagnostic {
  Severity severity = Severity::kError;
  std::string file;
  int line = 0;    // 1-based; 0 when the message is about the whole file
  int column = 0;  // 1-based byte position; 0 when it is about the whole line
  std::string message;
  std::string source_line;  // shown with a caret when `column` is set
  std::vector<std::string> notes;
};

// A message about a whole file, without a line: "song.yex: error: ...".
inline Diagnostic FileDiagnostic(std::string file, std::string message,
                                 Severity severity = Severity::kError) {
  Diagnostic d;
  d.severity = severity;
  d.file = std::move(file);
  d.message = std::move(message);
  return d;
}

// A message about a place in a score line, printed with the line and a
// caret under `column` (0: about the whole line, which is not shown).
inline Diagnostic LineDiagnostic(Severity severity, std::string file, int line, int column,
                                 std::string message, std::string_view source_line = {}) {
  Diagnostic d = FileDiagnostic(std::move(file), std::move(message), severity);
  d.line = line;
  d.column = column;
  d.source_line.assign(source_line);
  return d;
}

// The diagnostic as it is printed: one or more lines, each ending in '\n'.
std::string FormatDiagnostic(const Diagnostic& d);

// How a byte of the score is named in a message: 'x', a blank, the end of the line...
// `c` is a byte value, or -1 past the end of the line.
std::string DescribeChar(int c);

// Where the compiler's messages go. The library never prints itself.
class Reporter {
 public:
  virtual ~Reporter() = default;
  // One line for standard output, without its line feed.
  virtual void Output(std::string_view line) = 0;
  // A warning (or, from the driver, an error) for standard error.
  virtual void Report(const Diagnostic& d) = 0;
  // Text for standard error as it stands.
  virtual void ErrorText(std::string_view text) = 0;
};

// Drops everything: for runs whose result is all that counts (benchmarks,
// fuzzing).
class SilentReporter : public Reporter {
 public:
  void Output(std::string_view) override {}
  void Report(const Diagnostic&) override {}
  void ErrorText(std::string_view) override {}
};

// Ends a compilation. `error_exit` marks the stop on a missing number, which
// also prints "error" on standard output.
class CompileError : public std::runtime_error {
 public:
  explicit CompileError(Diagnostic d, bool error_exit = false)
      : std::runtime_error(d.message), diagnostic(std::move(d)), error_exit(error_exit) {}

  Diagnostic diagnostic;
  bool error_exit;
};

}  // namespace mml2yex
