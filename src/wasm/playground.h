// The playground's view of the library: what the page in the browser asks
// of the compiler, yexdump and yexplay, with the same code as the commands
// and without files. A score comes in as bytes; what it gives comes out as
// bytes (YEX, MIDI, WAV), as an SVG picture, and as JSON for the page
// (diagnostics with their places and notes, the summary).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostic.h"
#include "output/yex_format.h"
#include "output/yex_image.h"
#include "play/render.h"
#include "play/score_lines.h"
#include "play/timeline.h"
#include "play/wav_file.h"

namespace mml2yex::web {

using play::LineRecords;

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
  // The whole file's, known from the start.
  std::int64_t size() const { return size_; }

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
  std::int64_t size_;
  bool first_ = true;
};

// The song's roll as the page draws it, a piece at a time (SvgLanes, a
// lane for each part that plays): each drawing gives only the pieces that
// differ from those of the last. A lane's marks are drawn again only when
// its part's records or the time axis changed, and of its runs of notes
// only those that are new; the others are moved. The page puts every
// drawing in place, in order, so that what the drawer gave last is what it
// shows.
class RollDrawer {
 public:
  // Draws `image` for a page that shows the drawing numbered `shown` (0 for
  // none): all of its pieces unless that is the last one given, else those
  // that changed. What it gives, as JSON: {"id", "width", "height",
  // "legend", "top", "bottom", "bottomTop", "lanes": [{"part" (its letter, "" for the empty
  // roll), "top", "start" (of the part, which its offsets are counted
  // from), "back", "strip", "runs": [{"id", "x", "tick", "offset" (of its
  // first note's record, which its own offsets are counted from), "text"}]}]},
  // each piece the index of its text in texts(), or null where the page
  // holds it already (a run, by its id), and "runs" null where the lane's
  // runs are those it holds, where they were. `played`: the roll as the
  // song plays (yexdump --svg --lanes --played).
  const std::string& Draw(const YexImage& image, int shown, bool played = false);
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  struct Lane {
    std::vector<std::uint16_t> records;  // code and parameter of each
    double scale = 0;
    int width = 0;                         // SvgLanes::StripWidth
    std::array<double, 6> back_key{};      // SvgLanes::BackKey
    std::multimap<std::string, int> runs;  // the ids of the runs the page holds, by key
    struct Laid {
      int id, tick, offset;
      double x;
    };
    std::vector<Laid> laid;  // the runs in order, as the page holds them
  };
  int id_ = 0;
  bool played_ = false;
  int next_run_ = 0;
  std::string legend_, top_, bottom_;
  std::map<int, Lane> lanes_;  // by part; -1 for the empty roll
  std::string json_;
  std::vector<std::string> texts_;
  std::map<int, std::size_t>
      drawn_runs_;  // in this drawing: the index of each new run's text, by id
};

// What the player shows with the audio: a note starting or ending, at a frame.
struct NoteMark {
  std::int32_t frame = 0;
  std::int32_t part = 0;
  std::int32_t offset = 0;  // of the note's record; -1 for a note's end
};

// The song for the player: the audio a block at a time from any frame on,
// and the notes that start and end on the way, for the cursor on the roll.
// The page draws at most a few times in each such slot of frames: of the
// changes of one part within one, only the last is kept, at the first's
// frame, so that a song of the shortest notes in every part gives few marks.
constexpr int kMarkSlotFrames = 256;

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
  std::array<std::int64_t, kPartCount> last_mark_{};  // each part's last mark, by index in marks_
};

}  // namespace mml2yex::web
