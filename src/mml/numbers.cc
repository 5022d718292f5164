#include "mml/hints.h"
#include "mml/translator.h"

namespace mml2yex {

void Translator::ErrorExit(const std::string& need, int column, int found) {
  FlushFlagWarning();  // what the line said before the stop is told too
  Diagnostic d = LineDiagnostic(Severity::kError, score_name_, line_number_, column,
                                need + ", found " + DescribeChar(found == kNoChar ? -1 : found),
                                Line().view());
  d.notes = HintsForStop(d.source_line, column);
  throw CompileError(std::move(d), /*error_exit=*/true);
}

}  // namespace mml2yex
