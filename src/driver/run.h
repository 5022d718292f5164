// The compiler run as the command performs it: file names, files, messages
// and exit status.
#pragma once

#include <string_view>

#include "common/diagnostic.h"
#include "mml/lint.h"

namespace mml2yex {

// Compiles the score that `argument` names into its YEX file. Returns the
// exit status: 0 on success, 1 on any failure (all reported to `reporter`).
// With `lint`, the compilation is the same, and warnings about likely
// mistakes follow, then their count.
int RunCompiler(std::string_view argument, Reporter& reporter, bool lint = false,
                const LintOptions& lint_options = {});

// The whole command line of `mml2yex`: usage and version, else the run.
int RunCommandLine(int argc, const char* const* argv, Reporter& reporter);

}  // namespace mml2yex
