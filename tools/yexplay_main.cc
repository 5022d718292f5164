// yexplay: renders a YEX file, or a score, to audio or MIDI on the preview synth.
#include <signal.h>

#include <csignal>

#include "io/stdio_reporter.h"
#include "play/run.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int sig) { interrupted = sig; }

}  // namespace

int main(int argc, char** argv) {
  mml2yex::StandInForClosedStreams();
  // A render takes a while: an interrupt ends it between blocks, and the
  // file being written is removed on the way out instead of left half-made.
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &action, nullptr);
  // Past a file size limit a write then fails, and the run says so.
  std::signal(SIGXFSZ, SIG_IGN);
  mml2yex::StdioReporter reporter;
  return reporter.Finish(mml2yex::play::RunYexplay(argc, argv, reporter, &interrupted), "yexplay");
}
