/*
 * Turns one score into the bytes of its YEX file by one of two routes. With nobody watching, a
 * single read of the score is tried first, and the passes run only when that read gives neither an
 * image nor a size refusal. With an observer the passes run directly. They share one reader, one
 * writer and one translator: title and Timer B value go in first, then the parts in order, and the
 * image is taken last.
 */
#include "compile/compiler.h"

#include <utility>

#include "compile/one_read.h"
#include "mml/score_reader.h"
#include "mml/timer_b_line.h"
#include "mml/translator.h"
#include "output/writer.h"

namespace mml2yex {
namespace {

// Both routes build the refusal here, so its wording is the same whichever finds it. `part` counts
// from 0.
CompileError TooLarge(const std::string& score_name, int file_size, int part) {
  return CompileError(FileDiagnostic(
      score_name, "the YEX file would be " + std::to_string(file_size) + " bytes long, over the " +
                      std::to_string(kMaxFileSize) + " bytes its header can address (part " +
                      PartLetter(part) + " passes the limit)"));
}

std::vector<std::uint8_t> Passes(LineSource& source, const std::string& score_name,
                                 Reporter& reporter, const TranslationObservers& observers,
                                 ErrorSink* errors) {
  const TranslationObservers watchers = Watching(observers);
  if (watchers.empty()) errors = nullptr;  // the recovery is the watched loop's
  ScoreReader score(source, score_name);
  YexWriter writer;
  std::string_view line;

  // Line 1, the title; a score with no line has an empty one.
  const bool has_title = score.Next(&line);
  for (TranslationObserver* o : watchers) {
    o->TitleLine(has_title ? line : std::string_view(), has_title);
  }
  writer.WriteTitle(has_title ? CutAtNul(line) : std::string_view());
  // Line 2, the Timer B value.
  const std::string_view line2 = score.Next(&line) ? line : std::string_view();
  for (TranslationObserver* o : watchers) o->TimerBLine(line2);
  writer.WriteTimerB(TimerBFromLine(CutAtNul(line2)));

  Translator translator(writer, reporter, score_name);
  translator.set_observers(watchers);
  translator.set_recovery(errors);
  // Stays -1 while the file fits, then keeps the first part that passed the limit: if the check
  // first holds after part 3, parts 4 and up leave it at 3.
  int limit_part = -1;
  for (int part = 0; part < kPartCount; ++part) {
    if (part > 0) {  // every pass begins at line 3
      score.Rewind();
      for (int skipped = 0; skipped < 2; ++skipped) score.Next(&line);
    }
    // Every pass meets a line too long; the first tells it.
    if (errors) score.PassOverLongLines(part == 0 ? errors : nullptr);
    translator.currentchannel = part;
    translator.InterpretMML(score);
    // The loop goes on past the limit, so the size reported below counts the later parts too, and
    // a stop thrown in one of them comes before the size refusal.
    if (limit_part < 0 && writer.over_limit()) limit_part = part;
  }
  writer.writestartpos();
  if (limit_part >= 0) {
    if (!errors) throw TooLarge(score_name, writer.file_size(), limit_part);
    // With a sink the refusal is only told, and the oversized image is still returned.
    errors->Error(TooLarge(score_name, writer.file_size(), limit_part));
  }
  return writer.image();
}

}  // namespace

std::vector<std::uint8_t> CompileScore(LineSource& source, const std::string& score_name,
                                       Reporter& reporter, const TranslationObservers& observers) {
  // A watcher sees the passes themselves.
  if (Watching(observers).empty()) {
    CompileOutcome outcome = CompileScoreOrRefuse(source, score_name, reporter);
    if (outcome.too_large) throw std::move(*outcome.too_large);
    return std::move(outcome.image);
  }
  return CompileScoreByPasses(source, score_name, reporter, observers);
}

CompileOutcome CompileScoreOrRefuse(LineSource& source, const std::string& score_name,
                                    Reporter& reporter) {
  // The single read is given neither the reporter nor the score's name, so a score that needs a
  // message falls through to the passes.
  ReadOnce once = CompileScoreOnce(source);
  CompileOutcome outcome;
  if (once.image) {
    outcome.image = std::move(*once.image);
  } else if (once.oversize) {
    outcome.too_large = TooLarge(score_name, once.oversize->file_size, once.oversize->part);
  } else {
    outcome.image = CompileScoreByPasses(source, score_name, reporter);
  }
  return outcome;
}

std::vector<std::uint8_t> CompileScoreByPasses(LineSource& source, const std::string& score_name,
                                               Reporter& reporter,
                                               const TranslationObservers& observers) {
  return Passes(source, score_name, reporter, observers, nullptr);
}

// Without a watching observer `errors` is dropped, and the first stop throws.
std::vector<std::uint8_t> CompileScorePastErrors(LineSource& source, const std::string& score_name,
                                                 Reporter& reporter,
                                                 const TranslationObservers& observers,
                                                 ErrorSink& errors) {
  return Passes(source, score_name, reporter, observers, &errors);
}

}  // namespace mml2yex
