#include "play/score_lint.h"

#include <numeric>
#include <set>

#include "compile/compiler.h"
#include "output/yex_image.h"
#include "play/timeline.h"

namespace mml2yex::play {
namespace {

// Passes everything on but the warnings of a kind turned off, and counts
// the warnings. The linter drops its own itself, as it counts them by kind;
// this drops those that the compiler tells ("[flag-digit]"). Standard
// output is the compilation's, which ends at its first error: what the
// lint compiles past it prints nothing more there.
class CountingReporter : public Reporter {
 public:
  CountingReporter(Reporter& next, const std::set<WarningKind>& disabled)
      : next_(next), disabled_(disabled) {}
  void Output(std::string_view line) override {
    if (!stopped) next_.Output(line);
  }
  void Report(const Diagnostic& d) override {
    if (d.severity == Severity::kWarning) {
      if (disabled_.count(d.kind)) return;
      ++warnings;
    }
    next_.Report(d);
  }
  void ErrorText(std::string_view text) override { next_.ErrorText(text); }

  int warnings = 0;
  bool stopped = false;

 private:
  Reporter& next_;
  const std::set<WarningKind>& disabled_;
};

// Tells the errors as they come, up to the most that are told, and counts
// them all. Standard output ends at the first, where the compilation stops.
class ErrorsTold : public ErrorSink {
 public:
  ErrorsTold(CountingReporter& reporter, int most) : reporter_(reporter), most_(most) {}
  void Error(const CompileError& e) override {
    if (count == 0) first_error_exit = e.error_exit;
    reporter_.stopped = true;
    if (++count <= most_) reporter_.Report(e.diagnostic);
  }
  int count = 0;
  bool first_error_exit = false;

 private:
  CountingReporter& reporter_;
  int most_;
};

std::string Ticks(std::int64_t ticks) {
  return std::to_string(ticks) + (ticks == 1 || ticks == -1 ? " tick" : " ticks");
}

// The parts' lengths and loops as the song plays them.
void WarnAsPlayed(const std::vector<std::uint8_t>& yex, Linter& linter) {
  const ParsedYex parsed = ParseYex(yex);
  if (!parsed.ok()) return;  // every image the compiler gives parses
  const std::array<PartShape, kPartCount> parts = ShapeParts(parsed.image, PlayOptions{});
  const int ref = ReferencePart(parts);
  for (int part = 0; part < kPartCount; ++part) {
    const std::int64_t diff = LengthAgainstReference(parts, part);
    if (diff == 0) continue;
    linter.WarnAtPartEnd(part,
                         std::string("part ") + PartLetter(part) + " is " +
                             Ticks(parts[part].end_tick) + " long as played once through, part " +
                             PartLetter(ref) + " " + std::to_string(parts[ref].end_tick) + ": " +
                             Ticks(diff < 0 ? -diff : diff) + (diff < 0 ? " shorter" : " longer") +
                             " (loops expanded, as yexdump --summary counts)",
                         WarningKind::kPartLength);
  }
  // Loops of different lengths drift apart each time the song goes round,
  // and meet again only when both have played the least common multiple.
  const auto endless = [&](int part) {
    return parts[part].plays && parts[part].loops && !parts[part].cut;
  };
  int loop_ref = -1;
  for (int part = 0; part < kPartCount && loop_ref < 0; ++part) {
    if (endless(part)) loop_ref = part;
  }
  for (int part = loop_ref + 1; loop_ref >= 0 && part < kPartCount; ++part) {
    const std::int64_t mine = parts[part].loop_ticks;
    const std::int64_t theirs = parts[loop_ref].loop_ticks;
    if (!endless(part) || mine == theirs) continue;
    const std::int64_t meet = std::lcm(mine, theirs);
    linter.WarnAtPartLoop(part,
                          std::string("part ") + PartLetter(part) + "'s loop is " + Ticks(mine) +
                              ", part " + PartLetter(loop_ref) + "'s " + std::to_string(theirs) +
                              ": they drift apart by " +
                              Ticks(mine > theirs ? mine - theirs : theirs - mine) +
                              " each time round, and meet again only after " +
                              std::to_string(meet / mine) + (meet / mine == 1 ? " loop" : " loops"),
                          WarningKind::kLoopLength);
  }
}

// Keeps what a lint tells.
class KeepingReporter : public Reporter {
 public:
  void Output(std::string_view line) override { output.emplace_back(line); }
  void Report(const Diagnostic& d) override { diagnostics.push_back(d); }
  // The lines "and N more" only count what the outcome counts.
  void ErrorText(std::string_view) override {}

  std::vector<std::string> output;
  std::vector<Diagnostic> diagnostics;
};

}  // namespace

LintOutcome LintScore(LineSource& source, const std::string& score_name, Reporter& reporter,
                      const LintOptions& options, const TranslationObservers& also) {
  CountingReporter counting(reporter, options.disabled);
  Linter linter(score_name, counting, options);
  ErrorsTold errors(counting, options.most_errors);
  TranslationObservers observers = {&linter};
  observers.insert(observers.end(), also.begin(), also.end());
  LintOutcome outcome;
  try {
    std::vector<std::uint8_t> image =
        CompileScorePastErrors(source, score_name, counting, observers, errors);
    const bool compiled = errors.count == 0;
    if (compiled) {
      WarnAsPlayed(image, linter);
      outcome.yex = std::move(image);
    }
    linter.Finish(compiled);
  } catch (const CompileError& e) {
    errors.Error(e);  // one that the compilation cannot go on from
  }
  if (errors.count > options.most_errors) {
    const int more = errors.count - options.most_errors;
    reporter.ErrorText(score_name + ": and " + std::to_string(more) +
                       (more == 1 ? " more error\n" : " more errors\n"));
  }
  outcome.errors = errors.count;
  outcome.error_exit = errors.first_error_exit;
  outcome.warnings = counting.warnings + linter.counted_only();
  return outcome;
}

LintedScore LintScoreText(std::string_view score, const std::string& score_name,
                          const LintOptions& options, const TranslationObservers& also) {
  StringLineSource source{std::string(score)};
  KeepingReporter kept;
  LintedScore linted;
  linted.outcome = LintScore(source, score_name, kept, options, also);
  linted.diagnostics = std::move(kept.diagnostics);
  linted.output = std::move(kept.output);
  if (linted.outcome.error_exit) linted.output.emplace_back("error");
  return linted;
}

}  // namespace mml2yex::play
