/*
 * Writes output lines to one stream and messages to another, flushing the first before each
 * message. The first output error is kept in out_error_ while later calls carry on, and Finish()
 * turns it into the exit status, so output written after it no longer counts.
 * StandInForClosedStreams() works apart from the class, on raw descriptors.
 */
#include "io/stdio_reporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace mml2yex {

// Callers set errno to 0 first, so that an old error is not taken for this one; EIO serves when
// none was set.
void StdioReporter::NoteFailure() {
  if (out_error_ == 0) out_error_ = errno != 0 ? errno : EIO;
}

void StdioReporter::Flush() {
  errno = 0;
  if (std::fflush(out_) != 0) NoteFailure();
}

void StdioReporter::Output(std::string_view line) {
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() ||
      std::fputc('\n', out_) == EOF) {
    NoteFailure();
  }
}

void StdioReporter::Report(const Diagnostic& d) {
  // Standard output first, so that its lines and ours keep their order on a terminal.
  Flush();
  const std::string text = FormatDiagnostic(d);
  std::fwrite(text.data(), 1, text.size(), err_);
}

void StdioReporter::ErrorText(std::string_view text) {
  Flush();
  std::fwrite(text.data(), 1, text.size(), err_);
}

int StdioReporter::Finish(int status, std::string_view program) {
  Flush();
  // Catches a failure marked on the stream that no call here noted.
  if (out_error_ == 0 && std::ferror(out_)) out_error_ = EIO;
  if (out_error_ == 0) return status;
  const std::string text = std::string(program) + ": error: cannot write the standard output: " +
                           std::strerror(out_error_) + "\n";
  std::fwrite(text.data(), 1, text.size(), err_);
  return 1;
}

void StandInForClosedStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, which is `fd` as the ones below are open.
    const int stand_in = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (stand_in >= 0 && stand_in != fd) {
      ::dup2(stand_in, fd);
      ::close(stand_in);
    }
  }
}

}  // namespace mml2yex
