// The playground's view of the library: what the page in the browser asks
// of the compiler, yexdump and yexplay, with the same code as the commands
// and without files. A score comes in as bytes; what it gives comes out as
// bytes (YEX, MIDI, WAV), as an SVG picture, and as JSON for the page
// (diagnostics with their places and notes, the summary).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostic.h"
#include "output/yex_format.h"
#include "output/yex_image.h"
#include "play/render.h"
#include "play/timeline.h"
#include "play/wav_file.h"

namespace mml2yex::web {

// Where the part passes write each line's records: for each line, the
// index in each part of the first record it gave, or -1.
using LineRecords = std::vector<std::array<int, kPartCount>>;

// The page's rate: yexplay's default, so that the WAV file is the same.
constexpr int kRate = 44100;

class Playground {
 public:
  // Compiles `score` as `mml2yex --lint` does, named `name` in the
  // messages: true when it gives a YEX file, which then is the song.
  bool Compile(std::string_view score, const std::string& name = "score.mml");
  // Takes `yex` as the song, as yexplay reads a YEX file: false when the
  // bytes are no YEX file.
  bool Load(YexBytes yex);

  // What the last Compile or Load gave, for the page: {"ok", "diagnostics":
  // [{"severity", "line", "column", "message", "kind", "text", "notes"}],
  // "output", and for a song its "title"}. Columns are 1-based bytes of the
  // line, as the compiler counts; "text" is the diagnostic as the command
  // prints it.
  const std::string& json() const { return json_; }
  // The song's summary, for the page, with yexdump's numbers and words:
  // {"total" (its line), "seconds", "frames", "loops", "cut", "parts": [one
  // row a part, with its "mark"]}; {} when there is no song.
  // It plans the song, which a song that is long to walk makes slow: the page
  // asks for it apart, so that the messages and the roll need not wait.
  std::string SummaryJson() const;

  bool ok() const { return ok_; }
  const YexBytes& yex() const { return yex_; }
  const YexImage& image() const { return image_; }
  // Planned when first asked for.
  const play::SongPlan& plan() const;
  const play::PlayOptions& options() const { return options_; }

  // yexdump's piano roll of the song.
  std::string RollSvg() const;
  // yexplay's MIDI file of the parts in `parts` (bit p is part p).
  std::vector<std::uint8_t> Midi(std::uint32_t parts) const;
  // When the song reaches line `line` of the score (the first line from
  // there on that gives a record, in the part that reaches it first), in
  // seconds; 0 when no line from there on gives one.
  double SecondsAtLine(int line) const;

 private:
  // The song from its bytes; why they are none, into `faults`.
  void Take(YexBytes yex, std::vector<Diagnostic>* faults);
  void Describe(const std::vector<Diagnostic>& diagnostics, const std::vector<std::string>& output);

  bool ok_ = false;
  YexBytes yex_;
  YexImage image_;
  play::PlayOptions options_;
  mutable std::optional<play::SongPlan> plan_;
  LineRecords lines_;
  std::string json_;
};

// yexplay's WAV file of a song, a piece at a time: the header first, then
// the frames as they are rendered.
class WavStream {
 public:
  WavStream(const Playground& song, std::uint32_t parts);
  // The next piece of the file; empty once it is all out.
  const std::vector<std::uint8_t>& Next();

 private:
  class Piece : public play::ByteSink {
   public:
    void Write(const std::uint8_t* data, std::size_t size) override {
      bytes.insert(bytes.end(), data, data + size);
    }
    std::vector<std::uint8_t> bytes;
  };

  play::SongRenderer renderer_;
  Piece piece_;
  play::WavSink wav_;  // writes the header into the first piece
  bool first_ = true;
};

// What the player shows with the audio: a note starting or ending, at a frame.
struct NoteMark {
  std::int32_t frame = 0;
  std::int32_t part = 0;
  std::int32_t offset = 0;  // of the note's record; -1 for a note's end
};

// The song for the player: the audio a block at a time from any frame on,
// and the notes that start on the way, for the cursor on the roll.
class Player {
 public:
  Player(const Playground& song, std::uint32_t parts, std::int64_t start_frame);
  // Renders up to `frames` frames (whole blocks) into buffer(); returns how
  // many, 0 at the end of the song. marks() then holds the notes of those frames.
  int Render(int frames);
  const std::vector<float>& buffer() const { return buffer_; }
  const std::vector<NoteMark>& marks() const { return marks_; }
  std::int64_t frame() const { return renderer_.frame(); }
  std::int64_t total() const { return renderer_.total(); }

 private:
  play::SongRenderer renderer_;
  play::SongWalk walk_;
  play::SongEvent next_;
  bool have_next_ = false;
  std::uint32_t parts_;
  std::vector<float> buffer_;
  std::vector<NoteMark> marks_;
};

}  // namespace mml2yex::web
