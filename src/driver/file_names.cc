#include "driver/file_names.h"

namespace mml2yex {

FileNames FormFileNames(std::string_view argument) {
  FileNames names;
  const std::size_t first = argument.find_first_not_of(' ');
  names.filename = first == std::string_view::npos ? "" : std::string(argument.substr(first));
  names.filename2 = names.filename;
  const std::string filext =
      names.filename.size() < 4 ? names.filename : names.filename.substr(names.filename.size() - 4);
  names.newfilename = names.filename + ".yex";
  if (filext != ".mml") names.filename2 += ".mml";
  return names;
}

}  // namespace mml2yex
