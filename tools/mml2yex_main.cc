// mml2yex: compiles an MML score into a YEX file.
#include "driver/run.h"
#include "io/stdio_reporter.h"

int main(int argc, char** argv) {
  mml2yex::StandInForClosedStreams();
  mml2yex::StdioReporter reporter;
  return reporter.Finish(mml2yex::RunCommandLine(argc, argv, reporter), "mml2yex");
}
