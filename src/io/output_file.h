// An output file (the YEX file, a rendered song), written so that it is never
// seen half-written: the bytes go to a new temporary file beside it, which is
// renamed over it only once it is complete and on the disk. A run that fails
// leaves the file as it was before.
//
// - A symbolic link is followed, as opening the file for writing would: the
//   temporary file goes beside the link's final target and replaces it, and
//   the link stays a link. A target that is no regular file (a device such
//   as /dev/null, a FIFO) is written straight to.
// - A file written again keeps its owner and group where the process may
//   give them, and its mode without the set-user-ID and set-group-ID bits.
// - Where the file system can, the temporary file has no name until it is
//   complete (O_TMPFILE), so that a run killed on the way leaves nothing.
// - The rename gives the file a new inode: another hard link to the old one
//   keeps the old bytes.
// - A file that is the input of the run (the same file, by any name or link)
//   is refused before anything is written, since writing it would lose the
//   input.
// - Every write is checked: a full disk or a file size limit is a failure,
//   never a file cut short.
// - Several files (the stems of a song) are put in place together, once
//   all of them are complete.
#pragma once

#include <signal.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mml2yex {

class OutputFile {
 public:
  // True when `path` can be written: its directory is there and may be
  // written, and it is no directory nor a file that may not be written.
  // False with errno saying why.
  static bool Writable(const std::string& path);

  // Throws a CompileError that names both files when `path`, its links
  // followed, is the file `input` (the same device and inode), from which
  // the run makes it: `what` ("the YEX file") would be written over
  // `input_what` ("the score").
  static void CheckNotInput(const std::string& path, const char* what, const std::string& input,
                            const char* input_what);

  // Creates the temporary file for `path` (check `Writable` first); nullptr
  // when that fails, with errno saying why. `what` names the file in
  // messages: "the YEX file". A FIFO is opened once a reader has it open;
  // until then the caller holds signals (SignalsHeld), and a signal that
  // would end the run, once let through, ends the wait: nullptr, errno EINTR.
  static std::unique_ptr<OutputFile> Create(const std::string& path,
                                            const char* what = "the YEX file");
  // Standard output as an output file, written straight to (nothing of a
  // stream can be held back until it is complete), named `name` in
  // messages. nullptr when it cannot be had, with errno saying why.
  static std::unique_ptr<OutputFile> StandardOutput(const std::string& name, const char* what);

  // Removes the temporary file unless it was committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes `bytes` and puts the file in place, as Commit() does.
  bool Commit(const std::vector<std::uint8_t>& bytes);

  // For a file written as it is made: the bytes so far, then Commit() once
  // it is complete. The descriptor is the temporary file's, for writers
  // that must seek in it; it stays open until Commit(). Throws a
  // CompileError naming the file when a write fails.
  void Write(const std::uint8_t* data, std::size_t size);
  // The same, for writers that cannot take an exception: false when a write
  // fails, with errno saying why.
  bool WriteAll(const void* data, std::size_t size);
  // Throws the CompileError of a write to this file that failed with `err`.
  [[noreturn]] void WriteFailed(int err) const;

  // A pipe, a FIFO or a socket whose reader stops reading would hold a
  // write for ever: once `*stop` is set (by a signal's handler), a write
  // that waits for such a reader fails with EINTR. Files on a disk never
  // wait so.
  void StopWaitingOn(const volatile std::sig_atomic_t* stop);

  // Flushes the file to the disk and renames it over its target, then
  // flushes the directory. Throws a CompileError naming the file when any
  // of that fails. Returns false, having changed nothing, when an interrupt
  // (SIGINT, SIGTERM, SIGHUP or SIGQUIT) is waiting to be taken: the caller
  // holds signals while the file exists, and an interrupt that came in
  // before the rename stops the run with the old file in place.
  bool Commit();

  // Puts every file of `files` in place as Commit() does, all or none: each
  // is flushed and given its name beside its target before the first is
  // renamed. Only a rename that fails after another succeeded leaves some
  // in place.
  static bool CommitAll(const std::vector<OutputFile*>& files);

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }      // as given
  const std::string& target() const { return target_; }  // the file that is replaced

 private:
  OutputFile(std::string path, std::string target, int fd, const char* what)
      : path_(std::move(path)), target_(std::move(target)), fd_(fd), what_(what) {}
  [[noreturn]] void Fail(const std::string& what_failed, int err) const;
  void Discard();
  // The steps of CommitAll: on the disk, then named beside the target, then
  // renamed over it.
  void Flush();
  void Name();
  void Place();

  std::string path_;
  std::string target_;
  std::string temp_path_;  // the temporary file's name, once it has one
  int fd_;
  std::string what_;
  bool unnamed_ = false;                              // made with O_TMPFILE, not linked yet
  bool direct_ = false;                               // the target itself, being no regular file
  const volatile std::sig_atomic_t* stop_ = nullptr;  // for a reader that may lag
};

// Holds off, while it lives, every signal that would end the process by
// default and can wait (all but the faults a program causes itself), so that
// no temporary file is left behind by one. On release, the signals that a
// failed write raises (SIGXFSZ past a file size limit, SIGPIPE) are taken and
// dropped, as the failure was reported; with `done`, so are interrupts, since
// the job they would stop is finished. Any other waiting signal is taken as
// the mask is put back.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld() { Release(false); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

  void Release(bool done);

 private:
  sigset_t before_;
  bool held_ = true;
};

}  // namespace mml2yex
