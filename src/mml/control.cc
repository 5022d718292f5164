#include "mml/control.h"

namespace mml2yex {

void Translator::FlagWithoutDigit(std::uint8_t code, int column, int found) {
  const char command = code == kCodeStar ? '*' : 'V';
  reporter_.Output("error");
  if (FirstCompileOfLine()) {
    Warn(column, std::string("'") + command + "' needs a digit, found " +
                     DescribeChar(found == kNoChar ? -1 : found) + "; it is written as " + command +
                     "0 [flag-digit]");
  }
}

}  // namespace mml2yex
