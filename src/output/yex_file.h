// Reading a YEX file from disk.
#pragma once

#include <csignal>
#include <string>

#include "output/yex_image.h"

namespace mml2yex {

// The most a file may hold to be read at all: far more than a YEX file can
// hold, so that the check can still say how much too long it is.
constexpr std::size_t kMaxReadSize = 256 * static_cast<std::size_t>(kMaxFileSize);

// Reads all of `path` into `bytes`. False when it cannot be opened or read,
// or holds more than kMaxReadSize bytes, with `error` saying why ("cannot
// open the file: No such file or directory"). A FIFO is waited for until
// its bytes come or `*stop` is set by a signal, which then ends the read.
bool ReadYexFile(const std::string& path, YexBytes* bytes, std::string* error,
                 const volatile std::sig_atomic_t* stop = nullptr);

}  // namespace mml2yex
