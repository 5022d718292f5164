// Numbers read as C reads them, in the "C" locale whatever locale the program
// that links the library has set.
#pragma once

#include <cstddef>
#include <string_view>

namespace mml2yex {

// `text` read as a C floating-point number (leading white space, a sign,
// digits, a point, an exponent, also hexadecimal, "inf" and "nan"); 0 when it
// does not begin with one. `used` gets the number of bytes the number took.
double ReadCNumber(std::string_view text, std::size_t* used = nullptr);

}  // namespace mml2yex
