// yexdump: looks inside a YEX file: a listing, part lengths, a check, a piano
// roll, or MML that compiles back to the same bytes.
#include "common/version.h"
#include "dump/run.h"
#include "io/stdio_reporter.h"

int main(int argc, char** argv) {
  mml2yex::StandInForClosedStreams();
  mml2yex::StdioReporter reporter;
  return reporter.Finish(mml2yex::RunYexdump(argc, argv, mml2yex::kVersion, reporter), "yexdump");
}
