// midi2mml: turns a Standard MIDI File into a score, and tells what it could
// not keep.
#include "common/version.h"
#include "import/run.h"
#include "io/stdio_reporter.h"

int main(int argc, char** argv) {
  mml2yex::StandInForClosedStreams();
  mml2yex::StdioReporter reporter;
  return reporter.Finish(mml2yex::RunMidi2mml(argc, argv, mml2yex::kVersion, reporter), "midi2mml");
}
