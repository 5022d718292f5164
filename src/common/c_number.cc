/*
 * Turns text into doubles through strtod_l with a "C" locale of its own, tests the strict form by
 * hand before converting, and trims printed numbers.
 */
#include "common/c_number.h"

#include <locale.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

namespace mml2yex {
namespace {

locale_t CLocale() {
  // Made on the first call and reused by later ones.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale;
}

}  // namespace

double ReadCNumber(std::string_view text, std::size_t* used) {
  // strtod_l reads up to a NUL, which a string_view need not have.
  const std::string terminated(text);
  char* end = nullptr;
  const double value = strtod_l(terminated.c_str(), &end, CLocale());
  if (used) *used = static_cast<std::size_t>(end - terminated.c_str());
  return value;
}

bool ReadPlainNumber(std::string_view text, bool whole, double* value) {
  auto digits = [&text](std::size_t from) {
    std::size_t at = from;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - from;
  };
  std::size_t at = digits(0);
  if (at == 0) return false;
  if (!whole && at < text.size() && text[at] == '.') {
    const std::size_t fraction = digits(at + 1);
    if (fraction == 0) return false;
    // For "2.5", 1 grows by 1 + 1 to 3, the whole size.
    at += 1 + fraction;
  }
  // On false, `*value` is left untouched.
  if (at != text.size()) return false;
  *value = ReadCNumber(text);
  return true;
}

std::string PlainNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    // "0.500000" becomes "0.5"; "600.000000" becomes "600.", then loses its point.
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') out.pop_back();
  }
  return out;
}

}  // namespace mml2yex
