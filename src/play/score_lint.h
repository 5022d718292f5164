// The lint of a whole score: its compilation with the linter watching, which
// goes on past every error so as to tell them all in one run, then the
// warnings that need the song as it plays (the parts' lengths and loops,
// loops expanded, by the playback model that yexdump --summary uses, so
// that the two never disagree). mml2yex --lint, yexplay's scores, the
// playground and the language server all lint through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostic.h"
#include "mml/line_source.h"
#include "mml/lint.h"
#include "mml/observer.h"

namespace mml2yex::play {

struct LintOutcome {
  // The YEX file's bytes; none when the score has an error.
  std::optional<std::vector<std::uint8_t>> yex;
  int errors = 0;    // all of them, those past the most told too
  int warnings = 0;  // all of them, those only counted too
  // The first error is a missing number, on which the compiler's command
  // prints "error" on standard output last.
  bool error_exit = false;
};

// Lints the score read from `source`, named `score_name` in the messages.
// Each diagnostic goes to `reporter` as it is found, in the order the
// compilation meets it (the score's lines, part by part, A to J), errors
// and warnings alike: the first error is the one where a compilation
// without the lint stops, told the same way. Each error is told once, and
// the line goes on after the command that failed. Standard output gets
// what the compilation without the lint prints, which ends at that first
// error (the "error" of a missing number is the caller's). Past `options.most_errors` errors and
// `options.most_per_kind` warnings of a kind, the rest are counted, with a
// line "and N more ..." each at the end. The `also` observers watch the
// compilation too.
LintOutcome LintScore(LineSource& source, const std::string& score_name, Reporter& reporter,
                      const LintOptions& options = {}, const TranslationObservers& also = {});

// The same of a score held in memory, with what it tells as data.
struct LintedScore {
  LintOutcome outcome;
  std::vector<Diagnostic> diagnostics;  // errors and warnings, in the order told
  std::vector<std::string> output;      // the lines for standard output, "error" too
};
LintedScore LintScoreText(std::string_view score, const std::string& score_name,
                          const LintOptions& options = {}, const TranslationObservers& also = {});

}  // namespace mml2yex::play
