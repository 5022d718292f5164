// Compiles arbitrary bytes as a score, in-process. Whatever the bytes, the
// compilation ends in a YEX image or a CompileError, never a crash. A linter
// watching changes nothing: the same image, or the same stop (where, why, and
// whether it prints "error"), and the same standard output and compiler
// warnings on the way. An image must pass the format check and come back to
// the same bytes through its MML. The lint of the whole score, which goes
// on past its errors, stops first where the plain compilation stops, and
// agrees with the summary on the parts' lengths.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compile/compiler.h"
#include "dump/check.h"
#include "dump/listing.h"
#include "dump/to_mml.h"
#include "fuzz_support.h"
#include "mml/line_source.h"
#include "mml/lint.h"
#include "play/score_lint.h"

namespace {

using fuzz::Expect;
using fuzz::RecordingReporter;
using fuzz::Run;
using fuzz::Same;

void Compile(const std::string& text, mml2yex::TranslationObserver* observer, Run* run) {
  mml2yex::StringLineSource source(text);
  try {
    run->image = mml2yex::CompileScore(source, "fuzz.mml", run->reporter, {observer});
  } catch (const mml2yex::CompileError& e) {
    run->stop = e;
  }
}

bool SameStop(const Run& a, const Run& b) {
  if (a.stop.has_value() != b.stop.has_value()) return false;
  if (!a.stop) return true;
  return Same(a.stop->diagnostic, b.stop->diagnostic) && a.stop->error_exit == b.stop->error_exit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Run plain;
  Compile(text, nullptr, &plain);

  // The linter's own warnings go apart, so that the compiler's can be
  // compared with those of the run it did not watch.
  RecordingReporter lint_reporter;
  mml2yex::Linter linter("fuzz.mml", lint_reporter);
  Run linted;
  Compile(text, &linter, &linted);
  if (!linted.stop) linter.Finish();

  Expect(SameStop(plain, linted));
  Expect(plain.image == linted.image);
  Expect(plain.reporter.out == linted.reporter.out);
  Expect(Same(plain.reporter.reports, linted.reporter.reports));
  Expect(plain.reporter.error_text == linted.reporter.error_text);
  for (const mml2yex::Diagnostic& d : lint_reporter.reports) {
    Expect(d.severity == mml2yex::Severity::kWarning);
  }
  // The lint of the whole score goes on past its errors: the first is the
  // stop, told the same; without one, the image is the same, and the parts
  // whose length it warns of are those the summary marks.
  const mml2yex::play::LintedScore whole = mml2yex::play::LintScoreText(text, "fuzz.mml");
  Expect(whole.outcome.yex.has_value() == !plain.stop.has_value());
  if (plain.stop) {
    for (const mml2yex::Diagnostic& d : whole.diagnostics) {
      if (d.severity != mml2yex::Severity::kError) continue;
      Expect(Same(d, plain.stop->diagnostic));
      break;
    }
    Expect(whole.outcome.errors > 0);
    return 0;
  }
  Expect(*whole.outcome.yex == plain.image);
  const mml2yex::ParsedYex parsed = mml2yex::ParseYex(plain.image);
  Expect(parsed.ok());
  const mml2yex::play::PlayOptions options;
  const mml2yex::SongSummary summary =
      mml2yex::SummarizeSong(parsed.image, mml2yex::play::PlanSong(parsed.image, options), options);
  std::string marked, warned;
  for (int part = 0; part < mml2yex::kPartCount; ++part) {
    if (summary.parts[part].differs_by != 0) marked += mml2yex::PartLetter(part);
  }
  for (const mml2yex::Diagnostic& d : whole.diagnostics) {
    if (d.kind == mml2yex::WarningKind::kPartLength) warned += d.message[5];  // "part B is ..."
  }
  Expect(marked == warned);

  Expect(mml2yex::CheckYex(plain.image).empty());
  const mml2yex::DumpResult mml = mml2yex::YexToMml(plain.image);
  Expect(mml.ok());
  mml2yex::SilentReporter reporter;
  mml2yex::StringLineSource source(mml.text);
  try {
    Expect(mml2yex::CompileScore(source, "fuzz.mml", reporter) == plain.image);
  } catch (const mml2yex::CompileError&) {
    Expect(false);
  }
  return 0;
}
