// yexdump's modes as one table: the command line, its usage text, the tests
// and the fuzz target all go through it, so a new mode is one function and
// one row.
#pragma once

#include <string_view>
#include <vector>

#include "dump/result.h"
#include "output/yex_image.h"

namespace mml2yex {

struct DumpMode {
  const char* flag;  // "" for the listing, the mode without a flag
  // The mode's lines in the usage text, without their indent.
  const char* help;
  // Every mode works on a file parsed once; some read its bytes as well.
  DumpResult (*run)(const YexBytes& bytes, const YexImage& image);
  // The check's faults are what it shows, so they go to standard output as
  // they are; any other mode's faults say why it gives no text, on standard
  // error after `refusal`.
  bool faults_are_output;
  const char* refusal;
};

// The listing first, then the modes in the order the usage text gives them.
const std::vector<DumpMode>& DumpModes();

// The mode that `flag` ("--svg") chooses, or nullptr when none does.
const DumpMode* FindDumpMode(std::string_view flag);

// The mode run on bytes not yet parsed: bytes that are no YEX file give the
// errors of ParseYex.
DumpResult RunDumpMode(const DumpMode& mode, const YexBytes& bytes);

}  // namespace mml2yex
