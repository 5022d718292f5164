#include "common/c_number.h"

#include <locale.h>
#include <stdlib.h>

#include <string>

namespace mml2yex {
namespace {

locale_t CLocale() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale;
}

}  // namespace

double ReadCNumber(std::string_view text, std::size_t* used) {
  const std::string terminated(text);
  char* end = nullptr;
  const double value = strtod_l(terminated.c_str(), &end, CLocale());
  if (used) *used = static_cast<std::size_t>(end - terminated.c_str());
  return value;
}

}  // namespace mml2yex
