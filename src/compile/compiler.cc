#include "compile/compiler.h"

#include <utility>

#include "compile/one_read.h"
#include "mml/score_reader.h"
#include "mml/timer_b_line.h"
#include "mml/translator.h"
#include "output/writer.h"

namespace mml2yex {
namespace {

[[noreturn]] void TooLarge(const std::string& score_name, int file_size, int part) {
  throw CompileError(FileDiagnostic(
      score_name, "the YEX file would be " + std::to_string(file_size) + " bytes long, over the " +
                      std::to_string(kMaxFileSize) + " bytes its header can address (part " +
                      PartLetter(part) + " passes the limit)"));
}

}  // namespace

std::vector<std::uint8_t> CompileScore(LineSource& source, const std::string& score_name,
                                       Reporter& reporter, const TranslationObservers& observers) {
  // A watcher sees the passes themselves.
  if (Watching(observers).empty()) {
    ReadOnce once = CompileScoreOnce(source);
    if (once.image) return std::move(*once.image);
    if (once.oversize) TooLarge(score_name, once.oversize->file_size, once.oversize->part);
  }
  return CompileScoreByPasses(source, score_name, reporter, observers);
}

std::vector<std::uint8_t> CompileScoreByPasses(LineSource& source, const std::string& score_name,
                                               Reporter& reporter,
                                               const TranslationObservers& observers) {
  const TranslationObservers watchers = Watching(observers);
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
  int limit_part = -1;
  for (int part = 0; part < kPartCount; ++part) {
    if (part > 0) {  // every pass begins at line 3
      score.Rewind();
      for (int skipped = 0; skipped < 2; ++skipped) score.Next(&line);
    }
    translator.currentchannel = part;
    translator.InterpretMML(score);
    if (limit_part < 0 && writer.over_limit()) limit_part = part;
  }
  writer.writestartpos();
  if (limit_part >= 0) TooLarge(score_name, writer.file_size(), limit_part);
  return writer.image();
}

}  // namespace mml2yex
