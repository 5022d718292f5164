// The file names of a run, formed from the command-line argument.
#pragma once

#include <string>
#include <string_view>

namespace mml2yex {

struct FileNames {
  std::string filename;     // the argument without its leading blanks
  std::string filename2;    // the score that is read
  std::string newfilename;  // the YEX file that is written
};

// The longest name that still fits a 2048-byte buffer with ".mml" or ".yex"
// appended and its terminating 0.
constexpr std::size_t kMaxNameLength = 2043;

// Forms the names: leading spaces (only spaces) are removed; the score is the
// name with ".mml" appended unless it ends in ".mml" exactly; the YEX file is
// always the name with ".yex" appended.
FileNames FormFileNames(std::string_view argument);

// True when `name` ends in ".mml" in another case (".MML", ".Mml"), which
// is not kept as it is: "UP.MML" reads "UP.MML.mml".
bool EndsInMmlOfAnotherCase(std::string_view name);

}  // namespace mml2yex
