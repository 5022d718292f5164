// The longest score line: what the compiler takes, and what a writer of
// score lines (yexdump's MML) must keep to.
#pragma once

#include <cstddef>

namespace mml2yex {

// The longest line the compiler takes, line feed not counted.
constexpr std::size_t kMaxLineLength = 2046;

}  // namespace mml2yex
