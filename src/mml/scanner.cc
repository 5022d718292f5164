// The line scanner and the command dispatcher.
#include "mml/translator.h"
#include "output/event_codes.h"

namespace mml2yex {
namespace {

bool IsPartLetter(int c) { return c >= 'A' && c <= 'J'; }

}  // namespace

void Translator::InterpretMML(ScoreReader& score) {
  std::string_view line;
  while (score.Next(&line)) CompileLine(line, score.line_number());
  writer_.endtrack(currentchannel);
}

void Translator::CompileLine(std::string_view line, int number) {
  Buffer = line;
  RetVal = static_cast<int>(line.size());
  line_number = number;
  keepgoing = 1;
  mmlstringpos = 1;
  line_is_shared_ = !IsPartLetter(CharAt(1));
  while (mmlstringpos - 1 < RetVal) {
    Read();
    selmmlevent();
    // Only the first dispatch of a line can deselect it; nothing more of a
    // deselected line is looked at.
    if (keepgoing == 0) return;
  }
}

void Translator::selmmlevent() {
  switch (Buffer2) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'E':
    case 'F':
    case 'G':
    case 'H':
    case 'I':
    case 'J': return PartLetterCommand();
    case '[': return LoopStartCommand();
    case ']': return LoopEndCommand();
    case '*': return FlagCommand(kCodeStar);
    case 'V': return FlagCommand(kCodeV);
    case 'c': return NoteCommand(1);
    case 'd': return NoteCommand(3);
    case 'e': return NoteCommand(5);
    case 'f': return NoteCommand(6);
    case 'g': return NoteCommand(8);
    case 'a': return NoteCommand(10);
    case 'b': return NoteCommand(12);
    case 'r': return RestCommand();
    case '&': return TieCommand();
    case 'l': return LengthCommand();
    case 'o': return OctaveCommand();
    case '@': return TimbreCommand();
    case '#': return HashCommand();
    case 'p': return PanCommand();
    case 't': return TimerBCommand();
    case '>': return OctaveUpCommand();
    case '<': return OctaveDownCommand();
    case 'v': return VolumeCommand();
    case '!': return PitchBendCommand();
    case 'L': return LCommand();
    default: return NoCommand();
  }
}

// "A" to "J" first on a line: the line belongs to that part, and the character
// after the letter goes with it. Anywhere else a part letter is ignored.
void Translator::PartLetterCommand() {
  if (mmlstringpos == 1) {
    keepgoing = Buffer2 - 'A' == currentchannel ? 1 : 0;
    mmlstringpos = 3;
    return;
  }
  MoveRight();
}

// Anything else: first on a line it makes the line a comment; elsewhere it is
// passed over.
void Translator::NoCommand() {
  if (mmlstringpos == 1) keepgoing = 0;
  MoveRight();
}

void Translator::Warn(int column, std::string message) {
  Diagnostic d;
  d.severity = Severity::kWarning;
  d.file = score_name_;
  d.line = line_number;
  d.column = column;
  d.message = std::move(message);
  d.source_line.assign(Buffer);
  reporter_.Report(d);
}

void Translator::ErrorExit(const std::string& need) {
  Diagnostic d;
  d.file = score_name_;
  d.line = line_number;
  d.column = mmlstringpos;
  d.message = need + ", found " + DescribeChar(Buffer2);
  d.source_line.assign(Buffer);
  throw CompileError(std::move(d), /*error_exit=*/true);
}

}  // namespace mml2yex
