// The line scanner and the command dispatcher.
#include <algorithm>
#include <array>
#include <cstring>

#include "mml/control.h"
#include "mml/notes.h"
#include "mml/numbers.h"
#include "mml/translator.h"

namespace mml2yex {
namespace {

bool IsPartLetter(int c) { return c >= 'A' && c <= 'J'; }

// A note letter's value, fixed when the dispatcher is compiled.
template <char kLetter>
constexpr int kValueOf = LetterValue(kLetter);

// The characters that select a command other than a part letter.
constexpr char kCommandChars[] = "[]*Vcdefgabr&lo@#pt><v!L";

constexpr std::array<bool, 256> CommandTable() {
  std::array<bool, 256> table{};
  for (const char* c = kCommandChars; *c; ++c) table[static_cast<unsigned char>(*c)] = true;
  return table;
}
constexpr std::array<bool, 256> kIsCommandChar = CommandTable();

}  // namespace

bool IsCommandChar(int c) { return c >= 0 && c < 256 && kIsCommandChar[c]; }

// The note letters "a" to "g", in that order, and their values.
constexpr int kNoteValuesFromA[] = {kValueOf<'a'>, kValueOf<'b'>, kValueOf<'c'>, kValueOf<'d'>,
                                    kValueOf<'e'>, kValueOf<'f'>, kValueOf<'g'>};

MML2YEX_HOT void Translator::selmmlevent(LineScan& s) {
  // Notes, lengths and octaves are most of any score: they are tested first,
  // in a few compares, before the switch sorts out the rest.
  const int c = s.Buffer2;
  if (static_cast<unsigned>(c - 'a') <= 'g' - 'a') return NoteCommand(s, kNoteValuesFromA[c - 'a']);
  if (c == 'l') return LengthCommand(s);
  if (c == 'o') return OctaveCommand(s);
  if (c == '>') return OctaveUpCommand(s);
  if (c == '<') return OctaveDownCommand(s);
  switch (c) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'E':
    case 'F':
    case 'G':
    case 'H':
    case 'I':
    case 'J':
      // A part letter first on a line selects the line for its part and takes
      // the character after it; anywhere else it is passed over.
      if (s.mmlstringpos == 1) {
        s.keepgoing = s.Buffer2 - 'A' == currentchannel ? 1 : 0;
        s.mmlstringpos = 3;
      } else {
        s.MoveRight();
      }
      return;
    case '[': return LoopStartCommand(s);
    case ']': return LoopEndCommand(s);
    case '*': return FlagCommand(s, kCodeStar);
    case 'V': return FlagCommand(s, kCodeV);
    case 'r': return RestCommand(s);
    case '&': return TieCommand(s);
    case '@': return TimbreCommand(s);
    case '#': return HashCommand(s);
    case 'p': return PanCommand(s);
    case 't': return TimerBCommand(s);
    case 'v': return VolumeCommand(s);
    case '!': return PitchBendCommand(s);
    case 'L': return LCommand(s);
    default:
      // Anything else: first on a line it makes the line a comment; elsewhere
      // it is passed over.
      if (s.mmlstringpos == 1) s.keepgoing = 0;
      s.MoveRight();
      return;
  }
}

void Translator::Dispatch(LineScan& s) { selmmlevent(s); }

void Translator::InterpretMML(ScoreReader& score) {
  std::string_view line;
  while (score.Next(&line)) {
    if (observer_) observer_->LineRead(currentchannel, score.line_number(), line);
    CompileLine(line, score.line_number());
  }
  writer_.endtrack(currentchannel);
  if (observer_) observer_->PartDone(currentchannel);
}

void Translator::CompileLine(std::string_view line, int number) {
  // The watched loop is a copy of its own, so that the plain one stays lean.
  if (observer_) return CompileLineAs<true>(line, number);
  CompileLineAs<false>(line, number);
}

template <bool kObserved>
void Translator::CompileLineAs(std::string_view line, int number) {
  // The first character decides, as its command would at position 1: a part
  // letter keeps the line for its part only and takes the character after
  // it; a character that selects no command makes the line a comment. The
  // rest of a line that is not compiled is never looked at.
  const int first = line.empty() ? kNoChar : static_cast<unsigned char>(line[0]);
  int start = 1;
  if (IsPartLetter(first)) {
    if (first - 'A' != currentchannel) return;
    start = 3;
  } else if (!kIsCommandChar[first]) {
    return;
  }
  line_number_ = number;
  line_is_shared_ = start == 1;
  LineScan s = SetLine(line);
  s.mmlstringpos = start;
  while (s.mmlstringpos - 1 < s.RetVal) {
    s.Read();
    if constexpr (kObserved) {
      const int column = s.mmlstringpos;
      const int ch = s.Buffer2;
      const int before = writer_.filepos;
      selmmlevent(s);
      if (!kIsCommandChar[ch]) {
        observer_->Skipped(column, ch, FirstCompileOfLine());
        continue;
      }
      CommandEvent e;
      e.part = currentchannel;
      e.line = number;
      e.column = column;
      e.end = s.mmlstringpos;
      e.ch = ch;
      if (writer_.filepos == before + kRecordSize) writer_.RecordAt(before, &e.code, &e.param);
      e.octnum = octnum;
      e.defnotelength = defnotelength;
      e.first_compile = FirstCompileOfLine();
      observer_->Command(e);
    } else {
      selmmlevent(s);
    }
  }
  if (pending_flag_.column) FlushFlagWarning();
  if constexpr (kObserved) observer_->LineDone(FirstCompileOfLine());
}

LineScan Translator::SetLine(std::string_view line) {
  std::size_t n = std::min(line.size(), kMaxLineLength);
  if (n > 0) {
    if (const void* nul = std::memchr(line.data(), '\0', n)) {
      n = static_cast<std::size_t>(static_cast<const char*>(nul) - line.data());
    }
    std::memcpy(Buffer, line.data(), n);
  }
  std::memset(Buffer + n, 0, kLinePadding);
  RetVal = static_cast<int>(n);
  return LineScan{Buffer, RetVal};
}

void Translator::Warn(int column, std::string message) const {
  Diagnostic d;
  d.severity = Severity::kWarning;
  d.file = score_name_;
  d.line = line_number_;
  d.column = column;
  d.message = std::move(message);
  d.source_line.assign(Line());
  reporter_.Report(d);
}

}  // namespace mml2yex
