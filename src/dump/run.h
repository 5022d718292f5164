// The yexdump command as it runs: its command line, reading the file, and
// what it prints, so that tests reach it without starting the binary.
#pragma once

#include <string_view>

#include "common/diagnostic.h"

namespace mml2yex {

// The whole command line of `yexdump`: usage and version, else one mode on
// one file. `version` is what --version shows. Returns the exit status: 0 on
// success; 1 for a bad command line, a file that cannot be read or is no YEX
// file, and a mode that finds faults or refuses the file.
int RunYexdump(int argc, const char* const* argv, std::string_view version, Reporter& reporter);

}  // namespace mml2yex
