// Diagnostics: what the compiler tells the musician, in the form compilers use
// (`song.mml:12:7: error: ...`, then the source line and a caret under the
// column), and the exception that stops a compilation.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mml2yex {

enum class Severity { kError, kWarning };

// What a warning is about, shown after its message ("[semicolon]") and
// turned off by the same name (-Wno-semicolon). The linter tells all of
// them but the last, which the compiler tells itself, with --lint or without.
enum class WarningKind : std::uint8_t {
  kNone,  // an error, or a warning of no kind
  kEmpty,
  kEncoding,
  kLineEnds,
  kTimerB,
  kTempo,
  kPartLetters,
  kIndentedPart,
  kSemicolon,
  kSkipped,
  kLeftover,
  kSharp,
  kTie,
  kRange,
  kLoop,
  kPartState,
  kPartLength,
  kLoopLength,
  kSilent,
  kFlagDigit,
};
// kNone included: the size of a table by kind.
constexpr int kWarningKindCount = static_cast<int>(WarningKind::kFlagDigit) + 1;

// The kinds, in the order above, kNone left out.
const std::vector<WarningKind>& WarningKinds();
// "part-letters"; "" for kNone.
std::string_view KindName(WarningKind kind);
// The kind of that name, if there is one.
std::optional<WarningKind> KindNamed(std::string_view name);

struct Diagnostic {
  Severity severity = Severity::kError;
  std::string file;
  int line = 0;    // 1-based; 0 when the message is about the whole file
  int column = 0;  // 1-based byte position; 0 when it is about the whole line
  std::string message;
  WarningKind kind = WarningKind::kNone;  // printed after the message, in brackets
  std::string source_line;                // shown with a caret when `column` is set
  std::vector<std::string> notes;
};

// A message about a whole file, without a line: "song.yex: error: ...".
inline Diagnostic FileDiagnostic(std::string file, std::string message,
                                 Severity severity = Severity::kError,
                                 WarningKind kind = WarningKind::kNone) {
  Diagnostic d;
  d.severity = severity;
  d.file = std::move(file);
  d.message = std::move(message);
  d.kind = kind;
  return d;
}

// A message about a place in a score line, printed with the line and a
// caret under `column` (0: about the whole line, which is not shown).
inline Diagnostic LineDiagnostic(Severity severity, std::string file, int line, int column,
                                 std::string message, std::string_view source_line = {},
                                 WarningKind kind = WarningKind::kNone) {
  Diagnostic d = FileDiagnostic(std::move(file), std::move(message), severity, kind);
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
  // The output so far on its way now, for a run that goes on waiting.
  virtual void Flush() {}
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
