/*
 * Narrows the number on the Timer B line to one byte, with a fixed result for unusable values.
 */
#include "mml/timer_b_line.h"

#include <cmath>

#include "common/c_number.h"

namespace mml2yex {

std::uint8_t TimerBFromLine(std::string_view line) {
  const double value = ReadCNumber(line);
  constexpr int kMostNegative = -32768;
  int whole = kMostNegative;
  if (!std::isnan(value)) {
    const double truncated = std::trunc(value);
    if (truncated >= -32768.0 && truncated <= 32767.0) whole = static_cast<int>(truncated);
  }
  // NaN or out of range leaves -32768, whose low byte is 0; 300 gives 44, -1 gives 255.
  return static_cast<std::uint8_t>(whole & 0xFF);
}

}  // namespace mml2yex
