// Numbers as text: read as C reads them, in the "C" locale whatever locale
// the program that links the library has set, and as a person writes them
// on a command line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mml2yex {

// `text` read as a C floating-point number (leading white space, a sign,
// digits, a point, an exponent, also hexadecimal, "inf" and "nan"); 0 when it
// does not begin with one. `used` gets the number of bytes the number took.
double ReadCNumber(std::string_view text, std::size_t* used = nullptr);

// `text` as a plain decimal number, the value of an option: digits and,
// unless `whole`, a point and more digits after them ("44100", "2.5").
// False for anything else: a sign, a blank, an exponent, "0x", "inf".
bool ReadPlainNumber(std::string_view text, bool whole, double* value);

// `value` as a person writes it: "600", "0.5", never "600.000000" or "1e+08".
std::string PlainNumber(double value);

}  // namespace mml2yex
