// yexdump's modes as one table: the command line, its usage text, the tests
// and the fuzz target all go through it, so a new mode is one function and
// one row, and an option of a mode one entry in its row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dump/result.h"
#include "dump/svg.h"
#include "output/yex_image.h"

namespace mml2yex {

// What the options on the command line set, for the modes that take them.
struct DumpSettings {
  SvgOptions svg;
};

// An option of one mode: "--lanes", or "--width PX" with a value.
struct DumpOption {
  const char* flag;
  const char* value;  // the value's name in the usage text ("PX"); nullptr for none
  const char* help;   // its lines in the usage text, without their indent
  // Sets the option from its value ("" for an option without one). Returns
  // why the value is not one the option takes, or "" when it is.
  std::string (*set)(std::string_view value, DumpSettings& settings);
};

struct DumpMode {
  const char* flag;  // "" for the listing, the mode without a flag
  // The mode's lines in the usage text, without their indent.
  const char* help;
  // Every mode works on a file parsed once; some read its bytes as well.
  DumpResult (*run)(const YexBytes& bytes, const YexImage& image, const DumpSettings& settings);
  // The check's faults are what it shows, so they go to standard output as
  // they are; any other mode's faults say why it gives no text, on standard
  // error after `refusal`.
  bool faults_are_output;
  const char* refusal;
  std::vector<DumpOption> options;
};

// The listing first, then the modes in the order the usage text gives them.
const std::vector<DumpMode>& DumpModes();

// The mode that `flag` ("--svg") chooses, or nullptr when none does.
const DumpMode* FindDumpMode(std::string_view flag);

// The option `flag` ("--lanes") and, in `mode`, the mode it belongs to;
// nullptr when no mode has it.
const DumpOption* FindDumpOption(std::string_view flag, const DumpMode** mode);

// The mode run on bytes not yet parsed: bytes that are no YEX file give the
// errors of ParseYex.
DumpResult RunDumpMode(const DumpMode& mode, const YexBytes& bytes,
                       const DumpSettings& settings = {});

}  // namespace mml2yex
