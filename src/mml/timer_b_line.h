// Line 2 of a score: the Timer B value, as the header stores it.
#pragma once

#include <cstdint>
#include <string_view>

namespace mml2yex {

// The Timer B byte from the score's line 2: the line read as a C floating-point
// number (0 when it does not begin with one), truncated toward zero to a
// signed 16-bit integer (the most negative one when out of range or not a
// number), and its low 8 bits.
std::uint8_t TimerBFromLine(std::string_view line);

}  // namespace mml2yex
