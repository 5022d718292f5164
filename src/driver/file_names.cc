/*
 * Works on the last four bytes of a name, first to form a run's names, then to spot a near miss in
 * case.
 */
#include "driver/file_names.h"

#include <cctype>

namespace mml2yex {

FileNames FormFileNames(std::string_view argument) {
  FileNames names;
  const std::size_t first = argument.find_first_not_of(' ');
  names.filename = first == std::string_view::npos ? "" : std::string(argument.substr(first));
  names.filename2 = names.filename;
  // A shorter name is taken whole: size() - 4 would wrap round and substr would throw.
  const std::string filext =
      names.filename.size() < 4 ? names.filename : names.filename.substr(names.filename.size() - 4);
  names.newfilename = names.filename + ".yex";
  if (filext != ".mml") names.filename2 += ".mml";
  return names;
}

bool EndsInMmlOfAnotherCase(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view ending = name.substr(name.size() - 4);
  if (ending == ".mml") return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // Without the cast, a byte above 127 could reach tolower as a negative value, which is
    // undefined.
    if (std::tolower(static_cast<unsigned char>(ending[i])) != ".mml"[i]) return false;
  }
  return true;
}

}  // namespace mml2yex
