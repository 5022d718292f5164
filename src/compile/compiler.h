// The compilation of one score: title, Timer B value, ten part passes and the
// header, into the bytes of its YEX file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostic.h"
#include "mml/line_source.h"
#include "mml/observer.h"

namespace mml2yex {

// Compiles the score read from `source`, named `score_name` in messages.
// Messages for standard output and warnings go to `reporter`; a stop (a
// missing number, a line too long, a file over the format's limit, a read
// failure) throws a CompileError. The `observers` watch. Without one the
// score is read once where it can be (compile/one_read.h), with the same
// result.
std::vector<std::uint8_t> CompileScore(LineSource& source, const std::string& score_name,
                                       Reporter& reporter,
                                       const TranslationObservers& observers = {});

// What CompileScoreOrRefuse gives: the image, or the refusal of a file over
// the format's limit that one read of the score found.
struct CompileOutcome {
  std::vector<std::uint8_t> image;
  std::optional<CompileError> too_large;
};
// CompileScore without observers, giving that refusal back rather than
// throwing it, for a caller that would only catch it: a process's first
// exception costs more than a refusal from one read (the unwinder sorts its
// table of frames first). Every other stop throws, as in CompileScore.
CompileOutcome CompileScoreOrRefuse(LineSource& source, const std::string& score_name,
                                    Reporter& reporter);

// The same, always in ten passes over the score's lines, one per part: the
// compilation that the one-read compiler gives way to and is held to.
std::vector<std::uint8_t> CompileScoreByPasses(LineSource& source, const std::string& score_name,
                                               Reporter& reporter,
                                               const TranslationObservers& observers = {});
// The same, going on past every stop that it can go on from (with one
// observer at least): each is told to `errors` once, in the order met, and
// the image is given without the commands that failed. Only a stop that it
// cannot go on from (a read that fails, a line cut short since it may
// never end) throws.
std::vector<std::uint8_t> CompileScorePastErrors(LineSource& source, const std::string& score_name,
                                                 Reporter& reporter,
                                                 const TranslationObservers& observers,
                                                 ErrorSink& errors);

}  // namespace mml2yex
