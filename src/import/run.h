// The midi2mml command as it runs: its command line, reading the MIDI file,
// writing the score and the report, so that tests reach it in-process.
#pragma once

#include <string_view>

#include "common/diagnostic.h"

namespace mml2yex {

// The whole command line of `midi2mml`. `version` is what --version shows.
// Returns the exit status: 0 when the score was written (what it could not
// keep is told on standard error), 1 for a bad command line, a file that
// cannot be read or written, and with --strict any loss.
int RunMidi2mml(int argc, const char* const* argv, std::string_view version, Reporter& reporter);

}  // namespace mml2yex
