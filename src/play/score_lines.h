// Where each line of a score lands in the song: the records its commands
// write, and so the time at which the song reaches it, for playing from a
// line ("play from here" in the playground, yexplay --from song.mml:12).
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "mml/observer.h"
#include "output/yex_format.h"
#include "output/yex_image.h"
#include "play/timeline.h"

namespace mml2yex::play {

// For each line (by its number, from 1), the index in each part of the
// first record it gave, or -1.
using LineRecords = std::vector<std::array<int, kPartCount>>;

// Notes, for each line, where each part's records from it begin: the
// records a pass has written so far are the commands that wrote one.
class LineIndex : public TranslationObserver {
 public:
  explicit LineIndex(LineRecords& lines) : lines_(lines) {}
  void TitleLine(std::string_view, bool) override {}
  void TimerBLine(std::string_view) override {}
  void LineRead(int, int, std::string_view) override {}
  void Command(const CommandEvent& e) override;
  void Skipped(int, int, bool) override {}
  void LineDone(bool) override {}
  void PartDone(int) override {}

 private:
  LineRecords& lines_;
  std::array<int, kPartCount> records_{};
};

// When the song of `image` reaches line `line` of its score (the first line
// from there on that gives a record, in the part that reaches it first), in
// seconds, at most `total_seconds`; -1 when no line from there on gives one.
double SecondsAtLine(const YexImage& image, const PlayOptions& options, const LineRecords& lines,
                     int line, double total_seconds);

}  // namespace mml2yex::play
