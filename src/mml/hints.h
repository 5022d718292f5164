// Likely causes of a stop, told as notes under the error: the traps that
// scores written for other MML tools fall into most.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mml2yex {

// Notes for a stop at 1-based `column` of `line`, where a digit was needed.
std::vector<std::string> HintsForStop(std::string_view line, int column);

}  // namespace mml2yex
