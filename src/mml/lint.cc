#include "mml/lint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/c_number.h"
#include "driver/compiler.h"
#include "mml/score_reader.h"
#include "mml/translator.h"
#include "output/event_codes.h"
// Only for the tick length of a Timer B value, all inline: nothing to link.
#include "output/timer_b.h"

namespace mml2yex {
namespace {

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsNoteLetter(int c) { return c >= 'a' && c <= 'g'; }

// What a command leaves over that the dispatcher then skips.
bool IsLeftover(int c) { return IsDigit(c) || c == '.' || c == '%' || c == '+' || c == '-'; }

// True when `text` reads as MML: commands, numbers and blanks, nothing that
// looks like prose. A comment that happens to begin with a part letter and a
// blank ("  A note about the bass") is then not taken for a part line.
bool LooksLikeMml(std::string_view text) {
  bool any_command = false;
  for (char ch : text) {
    const int c = static_cast<unsigned char>(ch);
    if (IsCommandChar(c)) {
      any_command = true;
    } else if (!IsLeftover(c) && !IsBlank(c)) {
      return false;
    }
  }
  return any_command;
}

std::string JoinCommands(const std::vector<std::string>& commands) {
  constexpr std::size_t kShown = 8;
  std::string list;
  for (std::size_t i = 0; i < std::min(commands.size(), kShown); ++i) {
    if (i > 0) list += ", ";
    list += "'" + commands[i] + "'";
  }
  if (commands.size() > kShown) list += ", ...";
  const std::size_t n = commands.size();
  return list + " (" + std::to_string(n) + (n == 1 ? " command)" : " commands)");
}

// Timer B 253 to 255 makes ticks of under a millisecond, a whole note of
// under a tenth of a second: more likely a slip, or line 2's low-8-bit
// wrap (509, -3), than the tempo meant.
bool TooFast(int timer_b) { return timer_b >= 253 && timer_b <= 255; }

std::string TooFastMessage(int timer_b, const std::string& from = "") {
  char ms[16];
  std::snprintf(ms, sizeof ms, "%.2f", 1000.0 * TickSeconds(timer_b, kDefaultClockHz));
  return "Timer B " + std::to_string(timer_b) + from + " makes a tick of " + ms +
         " ms: the song plays very fast; 200 is a common value";
}

}  // namespace

void Linter::Warn(int line, int column, std::string_view source, const std::string& message,
                  const char* kind) {
  reporter_.Report(
      LineDiagnostic(Severity::kWarning, name_, line, column, message + " [" + kind + "]", source));
}

void Linter::TimerBLine(std::string_view text) {
  text = CutAtNul(text);
  std::size_t used = 0;
  const double value = ReadCNumber(text, &used);
  if (used == 0) {
    Warn(2, 1, text,
         "line 2 holds the Timer B value, but it does not begin with a number: the value is 0",
         "timer-b");
    return;
  }
  const int timer_b = TimerBFromLine(text);
  if (!TooFast(timer_b)) return;
  const std::size_t start = std::min(text.find_first_not_of(" \t\n\v\f\r"), used);
  std::string from;
  if (std::trunc(value) != timer_b) {
    from = " (line 2 reads " + std::string(text.substr(start, used - start)) +
           "; the header keeps its low 8 bits)";
  }
  Warn(2, static_cast<int>(start) + 1, text, TooFastMessage(timer_b, from), "tempo");
}

void Linter::LineRead(int part, int line, std::string_view text) {
  line_ = line;
  text_ = LineText(CutAtNul(text));
  semicolon_ = 0;
  after_semicolon_.clear();
  form_start_ = form_end_ = leftover_next_ = 0;
  skipped_run_end_ = -1;
  if (text_.empty()) return;
  if (part == 0) CheckLineStart(text_);
  // Part letters after the first one are told of with the line's start.
  if (IsPartLetter(text_.At(1))) form_end_ = text_.RunEnd(2, IsPartLetter);
  semicolon_ = CompiledSemicolon(text_);
}

void Linter::CheckLineStart(LineText text) {
  const int first = text.At(1);
  const int second = text.At(2);
  if (IsPartLetter(first) && second != 0) {
    if (IsPartLetter(second)) {
      std::string others;
      for (int column = 2; IsPartLetter(text.At(column)); ++column) {
        if (!others.empty()) others += ", ";
        others += static_cast<char>(text.At(column));
      }
      Warn(2,
           std::string("only part ") + static_cast<char>(first) + " gets this line; " + others +
               (others.size() == 1 ? " gets" : " get") +
               " nothing: a line belongs to the one part its first letter names",
           "part-letters");
    } else if (IsCommandChar(second)) {
      Warn(2,
           std::string("'") + static_cast<char>(second) + "' right after the part letter goes " +
               "with it and is not compiled; write a blank after the letter",
           "part-letters");
    }
    return;
  }
  if (!IsBlank(first)) return;
  const int at = text.RunEnd(1, [](int c) { return c == ' ' || c == '\t'; });
  const int letter = text.At(at);
  if (IsPartLetter(letter) && IsBlank(text.At(at + 1)) &&
      LooksLikeMml(text.view().substr(static_cast<std::size_t>(at + 1)))) {
    Warn(1,
         std::string("this line begins with a blank, so the whole line is a comment and part ") +
             static_cast<char>(letter) + " gets nothing; a part's line begins with its letter",
         "indented-part");
  }
}

void Linter::Command(const CommandEvent& e) {
  if (e.code >= 0 && HasLengthParam(static_cast<std::uint8_t>(e.code))) {
    PartLength& p = parts_[e.part];
    p.ticks += e.param;
    ++p.records;
    if (p.line != e.line) p.source.assign(text_.view());
    p.line = e.line;
    p.column = e.column;
  }
  if (!e.first_compile) return;
  if (e.code == kCodeTimerB && TooFast(e.param)) {
    Warn(e.line, e.column, text_.view(), TooFastMessage(e.param), "tempo");
  }
  if (semicolon_ && e.column > semicolon_)
    after_semicolon_.push_back(text_.Columns(e.column, e.end));

  form_start_ = e.column;
  form_end_ = e.form_end;
  length_form_ = e.ch == 'l' || IsNoteLetter(e.ch) || e.ch == 'r' || e.ch == '&';
  if (length_form_) last_length_ = e.ch == 'l' ? e.defnotelength : e.param;
  leftover_next_ = form_end_;
}

void Linter::Skipped(int column, int ch, bool first_compile) {
  if (!first_compile) return;
  if (semicolon_ && column >= semicolon_) return;  // told once, for the ';'
  if (column < form_end_ || IsBlank(ch)) return;
  if (column == leftover_next_ && IsLeftover(ch)) {
    if (column == form_end_) LeftoverAfter(column);
    ++leftover_next_;
    return;
  }
  // One warning for a run of skipped characters ("q3", "PO1,-2,24", a word
  // of non-ASCII text), not one for each.
  if (column == skipped_run_end_) {
    ++skipped_run_end_;
    return;
  }
  const int end = text_.RunEnd(column, [](int c) { return !IsCommandChar(c) && !IsBlank(c); });
  skipped_run_end_ = column + 1;
  const std::string run = text_.Columns(column, end);
  if (ch >= 128) {
    Warn(column, "non-ASCII text selects no command and is skipped", "skipped");
  } else if (IsPartLetter(ch)) {
    Warn(column,
         "'" + run + "' is skipped: a part letter inside a line selects no part; a line belongs " +
             "to the part its first letter names",
         "skipped");
  } else if (IsDigit(ch) || ch == '.') {
    Warn(column,
         "'" + run + "' selects no command and is skipped; a length or number follows " +
             "its command directly",
         "skipped");
  } else if (ch == '^') {
    Warn(column,
         "'" + run + "' selects no command and is skipped; a tie is '&' and a length, " +
             "as in 'c4&8'",
         "skipped");
  } else {
    Warn(column, "'" + run + "' selects no command and is skipped", "skipped");
  }
}

void Linter::LeftoverAfter(int column) {
  const int end = text_.RunEnd(column, IsLeftover);
  const std::string command = text_.Columns(form_start_, form_end_);
  const std::string run = text_.Columns(column, end);
  if (command.size() >= 1 && command[0] == 'l' && length_form_) {
    Warn(column,
         "'" + text_.Columns(form_start_, end) +
             "' is not one length form: it sets the default length to " +
             std::to_string(last_length_) + " ticks",
         "leftover");
  } else if (length_form_) {
    std::string message = "'" + run + "' after '" + command + "' is skipped: '" + command +
                          "' is " + std::to_string(last_length_) + " ticks";
    if (run[0] == '.' && form_end_ == form_start_ + static_cast<int>(command.size()) &&
        command.find_first_of("0123456789%") == std::string::npos) {
      message += "; a dot follows a length, as in '" + command + "4.'";
    }
    Warn(column, message, "leftover");
  } else {
    Warn(column, "'" + run + "' after '" + command + "' is skipped", "leftover");
  }
}

void Linter::LineDone(bool first_compile) {
  if (!first_compile || !semicolon_ || after_semicolon_.empty()) return;
  Warn(semicolon_,
       "text after ';' on a compiled line is compiled, not a comment: it gave " +
           JoinCommands(after_semicolon_) + "; a comment line begins with ';' or a blank",
       "semicolon");
}

void Linter::Finish() {
  int reference = -1;
  for (int part = 0; part < kPartCount && reference < 0; ++part) {
    if (parts_[part].records > 0) reference = part;
  }
  if (reference < 0) return;
  const PartLength& ref = parts_[reference];
  for (int part = reference + 1; part < kPartCount; ++part) {
    const PartLength& p = parts_[part];
    if (p.records == 0 || p.ticks == ref.ticks) continue;
    const long diff = p.ticks - ref.ticks;
    Warn(p.line, p.column, p.source,
         std::string("part ") + PartLetter(part) + " is " + std::to_string(p.ticks) +
             " ticks long as written, part " + PartLetter(reference) + " " +
             std::to_string(ref.ticks) + ": " + std::to_string(diff < 0 ? -diff : diff) +
             (diff < 0 ? " ticks shorter" : " ticks longer") + " (loops not expanded)",
         "part-length");
  }
}

}  // namespace mml2yex
