// What the compiler makes of one version of a score, kept for the editor's
// questions: its messages, every command each pass compiled with the record
// it wrote and the state after it, the characters it passed over, the role
// of each line, the YEX file, and (worked out when first asked for) when
// the playback model first plays each record. All of it comes from the
// compiler's own observers and the playback model; nothing here reads the
// dialect a second time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostic.h"
#include "output/yex_format.h"
#include "output/yex_image.h"
#include "play/loop_tree.h"
#include "play/timeline.h"

namespace mml2yex::service {

// What the musician asked of the service.
struct Settings {
  std::set<WarningKind> disabled;  // as -Wno-KIND
  bool inlay_hints = true;
};

// One command that a pass compiled: where it stands (1-based line, columns
// as the compiler counts them), what it wrote, and the state after it.
struct CompiledCommand {
  int line = 0;
  // A line holds at most 2046 characters: its columns fit in 16 bits, which
  // keeps the commands of a score of ten parts' shared lines small.
  std::uint16_t column = 0;
  std::uint16_t end = 0;       // the first column it did not take
  std::uint16_t form_end = 0;  // the first column after its length form
  std::uint8_t part = 0;
  std::uint8_t ch = 0;
  std::int16_t code = -1;  // -1: it wrote no record
  std::uint8_t param = 0;
  std::uint8_t octave = 0;  // after it
  std::uint8_t length = 0;  // the default length after it
  bool first_compile = false;
  int record = -1;  // its record's index in the part's stream
  // The ticks of the part's records before it, loops not expanded (at most
  // 255 a record of a file of 65536 bytes).
  std::int32_t written_tick = 0;

  int last() const { return form_end > end ? form_end : end; }
};

enum class LineRole : std::uint8_t {
  kTitle,    // line 1
  kTimerB,   // line 2
  kPart,     // begins with a part letter: that part's line
  kShared,   // begins with a command character: every part's
  kComment,  // anything else
};

struct LineInfo {
  LineRole role = LineRole::kComment;
  int part = -1;          // for kPart
  bool compiled = false;  // a pass compiled it to its end
  // The part whose pass compiles it first: its own, or A for every part's.
  int first_part() const { return role == LineRole::kPart ? part : 0; }
};

// A run of characters on a compiled line that select no command and are
// passed over (in the line's first compile), blanks left out.
struct SkippedRun {
  int line = 0;
  int column = 0;
  int end = 0;
};

// When the playback model first plays each record of a part, and its loops.
struct PartTiming {
  // The tick at which the walk first comes to each record (play::kFar
  // where it never does).
  std::vector<std::int64_t> first_tick;
  // Where the part stands when its walk ends or first goes round.
  std::int64_t end_tick = 0;
  struct Loop {
    int open = -1;  // record of its '[' (-1: the start of the part, for a ']' without one)
    int close = -1;
    int count = 0;
    std::int64_t round_ticks = 0;  // one time round
    std::int64_t rounds = 0;       // play::kFar for ever
    std::int64_t start_tick = 0;
  };
  std::vector<Loop> loops;
  // For each record, the loop (index into `loops`) whose bracket it is, or -1.
  std::vector<int> bracket_of;
  int l_record = -1;  // the song loop's 'L'
};

struct Timing {
  std::array<PartTiming, kPartCount> parts;
  // The song's time at every tick above, sorted by tick.
  std::vector<std::pair<std::int64_t, double>> seconds;
  std::int64_t max_tick = 0;  // the walks stop past it
  // The time of `tick`, one of those above; negative where the song never gets.
  double SecondsAt(std::int64_t tick) const;
};

struct Analysis {
  std::string name;
  std::vector<Diagnostic> diagnostics;    // errors and warnings, in the order told
  std::vector<std::string> counted_only;  // "and 3 more [skipped]", one a kind
  // Each part's commands, in the order its pass compiled them.
  std::array<std::vector<CompiledCommand>, kPartCount> commands;
  std::vector<SkippedRun> skipped;  // in order
  std::vector<LineInfo> lines;      // by 1-based line; [0] unused
  // The record index of each part → index into its `commands`.
  std::array<std::vector<int>, kPartCount> records;
  bool compiled = false;            // the score gave a YEX file
  std::vector<std::string> output;  // what the command prints on standard output, that "error" too
  YexBytes yex;
  YexImage image;
  play::PlayOptions play_options;

  const LineInfo* Line(int line) const {
    return line >= 1 && static_cast<std::size_t>(line) < lines.size() ? &lines[line] : nullptr;
  }
  // The commands of `part` on `line`: [first, second).
  std::pair<const CompiledCommand*, const CompiledCommand*> OnLine(int part, int line) const;
  // The command of the line's first compile at `column` (within its
  // character and its length form), or nullptr.
  const CompiledCommand* CommandAt(int line, int column) const;
  // The command that wrote record `record` of `part`, or nullptr.
  const CompiledCommand* CommandOf(int part, int record) const;
  // Every part's compile of the command at the same place as `c`.
  std::vector<const CompiledCommand*> EveryPart(const CompiledCommand& c) const;

  // Worked out when first asked for, once per version.
  const Timing& timing() const;

 private:
  mutable std::shared_ptr<const Timing> timing_;
};

// Compiles `text` as `mml2yex --lint` does, with `name` in the messages;
// without `record`, for its messages and YEX file alone. `previous`, the
// analysis of an earlier version, says how much room to make.
Analysis Analyze(std::string_view text, const std::string& name, const Settings& settings,
                 bool record = true, const Analysis* previous = nullptr);

// The message as the command prints it after the place: "the message [kind]".
std::string MessageWithKind(const Diagnostic& d);

}  // namespace mml2yex::service
