// Saves of a score, as the editors make them.
#pragma once

#include <string>

namespace mml2yex {

// Saves of the score at `path`: its directory watched, since an editor that
// writes a new file and renames it over the old one leaves no file to watch.
// Other names (swap files, backups) are let by.
class ScoreWatch {
 public:
  explicit ScoreWatch(const std::string& path);
  ~ScoreWatch();
  ScoreWatch(const ScoreWatch&) = delete;
  ScoreWatch& operator=(const ScoreWatch&) = delete;

  // False when the directory could not be watched (errno says why).
  bool ok() const { return fd_ >= 0; }
  // Readable when a save may have come, for poll.
  int fd() const { return fd_; }
  // True when the score was saved since the last call: every event waiting
  // is read.
  bool Saved();

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace mml2yex
