#include "mml/notes.h"

namespace mml2yex {

void Translator::LengthPercentError(int length_start, int column) {
  const int found = Buffer[column - 1];
  if (Buffer[length_start] == '%') {  // directly after the "l"
    ErrorExit("'l%' needs a length in ticks of 1 to 3 digits", column, found);
  }
  const std::string form(Line().substr(length_start, column - 1 - length_start));
  ErrorExit("'%' right after the length 'l" + form +
                "' is read as a length in ticks and needs a digit here",
            column, found);
}

}  // namespace mml2yex
