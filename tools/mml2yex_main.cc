// mml2yex: compiles an MML score into a YEX file; with --lsp, the language
// server for an editor.
#include <string_view>

#include "driver/run.h"
#include "io/stdio_reporter.h"

#ifdef MML2YEX_LSP
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "lsp/server.h"
#endif

int main(int argc, char** argv) {
  mml2yex::StandInForClosedStreams();
  if (argc > 1 && std::string_view(argv[1]) == "--lsp") {
#ifdef MML2YEX_LSP
    // A client that goes away is an end, not a signal.
    signal(SIGPIPE, SIG_IGN);
    mml2yex::lsp::ServerOptions options;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    options.self = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : argv[0];
    return mml2yex::lsp::RunLanguageServer(0, 1, 2, options);
#else
    mml2yex::StdioReporter reporter;
    reporter.ErrorText(
        "mml2yex: error: this mml2yex was built without the language server, which needs "
        "nlohmann-json (Debian: nlohmann-json3-dev)\n");
    return reporter.Finish(1, "mml2yex");
#endif
  }
  mml2yex::StdioReporter reporter;
  return reporter.Finish(mml2yex::RunCommandLine(argc, argv, reporter), "mml2yex");
}
