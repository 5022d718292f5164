// What a compile of a generated score said: it must say nothing, or the
// benchmark is not measuring what it claims to.
#pragma once

#include <string>
#include <string_view>

#include "common/diagnostic.h"

namespace mml2yex::bench {

class SaidReporter : public Reporter {
 public:
  void Output(std::string_view line) override { said += std::string(line) + "\n"; }
  void Report(const Diagnostic& d) override { said += FormatDiagnostic(d); }
  void ErrorText(std::string_view text) override { said += text; }
  std::string said;
};

}  // namespace mml2yex::bench
