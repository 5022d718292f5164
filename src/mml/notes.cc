/*
 * Picks the message for an "l" command stopped at a "%" with no digit, and throws it through
 * ErrorExit.
 */
#include "mml/translator.h"

namespace mml2yex {

void Translator::LengthPercentError(int length_start, int column) {
  const LineView line = Line();
  const int found = line.At(column);
  if (line.At(length_start + 1) == '%') {  // directly after the "l"
    ErrorExit("'l%' needs a length in ticks of 1 to 3 digits", column, found);
  }
  // Reached only when a length stands before the "%", since ErrorExit never returns.
  ErrorExit("'%' right after the length 'l" + line.Columns(length_start + 1, column) +
                "' is read as a length in ticks and needs a digit here",
            column, found);
}

}  // namespace mml2yex
