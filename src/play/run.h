// yexplay's command line: read a YEX file (or compile a score in memory),
// plan the song, and write it as audio or MIDI.
#pragma once

#include <csignal>

#include "common/diagnostic.h"

namespace mml2yex::play {

// Runs yexplay with `argv`. Messages go to `reporter`: the report of each
// file written as Output lines, warnings and errors as diagnostics. Returns
// the exit status: 0 when every file was written, 1 on any failure, and
// 128 + `*stop` when `*stop` was set, to the number of the signal that
// stopped the run (then no file was written or changed).
int RunYexplay(int argc, const char* const* argv, Reporter& reporter,
               const volatile std::sig_atomic_t* stop = nullptr);

}  // namespace mml2yex::play
