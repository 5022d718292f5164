// The compiler kept at work on a score while it is edited.
#pragma once

#include <string_view>

#include "common/diagnostic.h"
#include "mml/lint.h"

namespace mml2yex {

// Compiles the score that `argument` names, then again on every save of it,
// until an interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT) comes. Each compile
// reports as a plain run (or a --lint run, with `lint`) does, then gives a
// line of its own on standard output. A YEX file is written only by a
// compile that succeeds, through its temporary file as always. Returns
// 128 + the signal's number, or 1 when the score's directory cannot be
// watched.
int WatchCompiler(std::string_view argument, Reporter& reporter, bool lint,
                  const LintOptions& lint_options);

}  // namespace mml2yex
