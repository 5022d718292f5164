// What the compile fuzz targets share: a failed expectation ends the run, and
// a reporter that keeps what a compilation told, to compare with another's.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostic.h"

namespace fuzz {

inline void Expect(bool ok) {
  if (!ok) std::abort();
}

inline bool Same(const mml2yex::Diagnostic& a, const mml2yex::Diagnostic& b) {
  return a.severity == b.severity && a.file == b.file && a.line == b.line && a.column == b.column &&
         a.message == b.message && a.kind == b.kind && a.source_line == b.source_line &&
         a.notes == b.notes;
}

inline bool Same(const std::vector<mml2yex::Diagnostic>& a,
                 const std::vector<mml2yex::Diagnostic>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Same(a[i], b[i])) return false;
  }
  return true;
}

// Keeps what a compilation tells.
class RecordingReporter : public mml2yex::Reporter {
 public:
  void Output(std::string_view line) override { out.emplace_back(line); }
  void Report(const mml2yex::Diagnostic& d) override { reports.push_back(d); }
  void ErrorText(std::string_view text) override { error_text += text; }
  bool Silent() const { return out.empty() && reports.empty() && error_text.empty(); }

  std::vector<std::string> out;
  std::vector<mml2yex::Diagnostic> reports;
  std::string error_text;
};

// One compilation: its image, or the error that stopped it, and what it told.
struct Run {
  std::vector<std::uint8_t> image;
  std::optional<mml2yex::CompileError> stop;
  RecordingReporter reporter;
};

}  // namespace fuzz
