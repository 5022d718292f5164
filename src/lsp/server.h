// `mml2yex --lsp`: the language service (service/service.h) served over
// the Language Server Protocol, JSON-RPC messages framed by Content-Length
// on a pair of file descriptors. Input that is no message, or a message
// the server cannot take, gets the protocol's error response or is logged
// and passed over; the server goes on with every other document. Only
// protocol messages are written to the output.
#pragma once

#include <string>

namespace mml2yex::lsp {

// The commands an editor can run through workspace/executeCommand.
inline constexpr const char* kCommandPlay = "mml2yex.play";
inline constexpr const char* kCommandPlayFromHere = "mml2yex.playFromHere";
inline constexpr const char* kCommandStop = "mml2yex.stop";
inline constexpr const char* kCommandExportWav = "mml2yex.exportWav";
inline constexpr const char* kCommandExportMidi = "mml2yex.exportMidi";
inline constexpr const char* kCommandShowRoll = "mml2yex.showRoll";
inline constexpr const char* kCommandSummary = "mml2yex.summary";

struct ServerOptions {
  // The yexplay that plays and writes files; empty: the one beside
  // `self`, else yexplay on PATH. The client's "yexplay" setting wins.
  std::string yexplay;
  std::string self;  // this program's path
};

// Serves until the client's exit notification or the end of the input;
// the exit status as the protocol has it: 0 after a shutdown request, 1
// without one.
int RunLanguageServer(int in_fd, int out_fd, int log_fd, const ServerOptions& options);

}  // namespace mml2yex::lsp
