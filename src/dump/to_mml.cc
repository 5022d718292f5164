#include "dump/to_mml.h"

#include <cstring>

#include "dump/check.h"
#include "dump/event_text.h"
#include "mml/line_length.h"
#include "output/event_codes.h"

namespace mml2yex {
namespace {

// Part lines are broken where an editor's window ends, far below the
// longest line the compiler takes.
constexpr std::size_t kPartLineLength = 100;
static_assert(kPartLineLength <= kMaxLineLength, "a part line must compile");

// The lines of one part, each at most kPartLineLength long.
class PartLines {
 public:
  explicit PartLines(int part) : letter_(PartLetter(part)) { line_ = letter_; }

  // A note; the line's first note, and any in another octave, sets it first.
  void AddNote(std::uint8_t code, int ticks) {
    const NoteSpelling n = SpellNote(code);
    std::string note(1, n.letter);
    if (n.sharp) note += '+';
    note += LengthSuffix(ticks);
    const std::string with_octave = "o" + std::to_string(n.octave) + " " + note;
    const auto command = [&] { return n.octave == octave_ ? note : with_octave; };
    if (!Fits(command())) NewLine();  // which states the octave again
    Add(command());
    octave_ = n.octave;
  }

  void AddCommand(const std::string& command) {
    if (!Fits(command)) NewLine();
    Add(command);
  }

  // The finished lines, each ended by a line feed. A part with no events
  // still gets its letter, alone on its line.
  std::string Text() {
    NewLine();
    return text_;
  }

 private:
  bool Fits(const std::string& command) const {
    return line_.size() + 1 + command.size() <= kPartLineLength;
  }
  void Add(const std::string& command) {
    line_ += ' ';
    line_ += command;
    empty_ = false;
  }
  void NewLine() {
    if (!empty_ || text_.empty()) text_ += line_ + "\n";
    line_ = letter_;
    empty_ = true;
    octave_ = -1;  // each line states its own octave
  }

  char letter_;
  std::string line_;
  std::string text_;
  bool empty_ = true;
  int octave_ = -1;
};

}  // namespace

DumpResult YexToMml(const YexBytes& bytes, const YexImage& image) {
  DumpResult result;
  result.errors = CheckYex(bytes, image);
  if (!result.ok()) return result;

  if (const void* lf = std::memchr(image.title.data(), '\n', image.title.size())) {
    const int at = static_cast<int>(static_cast<const char*>(lf) - image.title.data());
    result.errors.push_back(
        {kHeaderSize + at, "the title holds a line feed, and a score's title is one line"});
  } else if (image.title.size() > kMaxLineLength) {
    result.errors.push_back({kHeaderSize, "the title is " + std::to_string(image.title.size()) +
                                              " bytes long; a score line holds at most " +
                                              std::to_string(kMaxLineLength)});
  }

  std::string parts;
  for (int part = 0; part < kPartCount; ++part) {
    PartLines lines(part);
    const std::vector<YexRecord>& records = image.parts[part].records;
    // The check leaves exactly one end of part, the last record.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
      const YexRecord& r = records[i];
      if (IsNoteCode(r.code)) {
        lines.AddNote(r.code, r.param);
      } else if (r.code == kCodeRest || r.code == kCodeTie) {
        lines.AddCommand(FindEvent(r.code)->command + LengthSuffix(r.param));
      } else {
        const CommandText command = ControlCommand(r.code, r.param);
        if (command.text.empty()) {
          result.errors.push_back({r.offset, std::string("no command yields ") +
                                                 FindEvent(r.code)->name + " with parameter " +
                                                 std::to_string(r.param) + ": " + command.why_not});
        }
        lines.AddCommand(command.text);
      }
    }
    parts += lines.Text();
  }
  if (!result.ok()) return result;
  result.text = image.title + "\n" + std::to_string(image.timer_b) + "\n" + parts;
  return result;
}

DumpResult YexToMml(const YexBytes& bytes) {
  const ParsedYex parsed = ParseYex(bytes);
  if (parsed.ok()) return YexToMml(bytes, parsed.image);
  DumpResult refused;
  refused.errors = CheckYex(bytes);
  return refused;
}

}  // namespace mml2yex
