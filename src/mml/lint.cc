#include "mml/lint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/c_number.h"
#include "mml/score_reader.h"
#include "mml/timer_b_line.h"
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

// True when `text` reads as MML up to its first ';': some command, and no
// word of prose. A comment that happens to begin with a part letter and a
// blank ("  A note about the bass") is then not taken for a part line.
bool LooksLikeMml(std::string_view text) {
  text = text.substr(0, text.find(';'));
  bool any_command = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find_first_of(" \t\r", at), text.size());
    const std::string_view word = text.substr(at, end - at);
    if (IsProseWord(word)) return false;
    for (char ch : word) any_command = any_command || IsCommandChar(static_cast<unsigned char>(ch));
    at = end + 1;
  }
  return any_command;
}

// The number in the columns [from, to) of `line`, its digits only.
int DigitsIn(LineView line, int from, int to) {
  int value = 0;
  for (int column = from; column < to; ++column) {
    if (IsDigit(line.At(column))) value = value * 10 + (line.At(column) - '0');
  }
  return value;
}

bool HasExplicitLength(LineView line, int from, int to) {
  for (int column = from; column < to; ++column) {
    if (IsDigit(line.At(column)) || line.At(column) == '%') return true;
  }
  return false;
}

// The "l" that gives `ticks`, as the musician would write it.
std::string LengthCommandFor(int ticks) {
  const char* form = LengthFormOf(ticks);
  return form ? std::string("l") + form : "l%" + std::to_string(ticks);
}

std::string Quoted(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "'" : ", '") + item + "'";
  return list;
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

// A number as written in a message: "120", "120.5".
std::string Written(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

Linter::Linter(std::string score_name, Reporter& reporter, LintOptions options)
    : name_(std::move(score_name)),
      reporter_(reporter),
      options_(std::move(options)),
      octave_(Translator::kStartOctave),
      length_(Translator::kStartLength) {}

void Linter::Warn(int line, int column, std::string_view source, const std::string& message,
                  WarningKind kind) {
  if (options_.disabled.count(kind)) return;
  // A loop on a line compiled into every part can give the same finding in
  // each pass: told once. Only the findings still shown are kept for that,
  // so that a huge score's warnings cost no memory.
  int& told = per_kind_[static_cast<int>(kind)];
  if (kind == WarningKind::kLoop && told < options_.most_per_kind &&
      !told_.emplace(line, column, message).second) {
    return;
  }
  if (++told > options_.most_per_kind) {
    ++counted_only_;
    return;
  }
  reporter_.Report(LineDiagnostic(Severity::kWarning, name_, line, column, message, source, kind));
}

void Linter::WarnFile(const std::string& message, WarningKind kind) {
  if (options_.disabled.count(kind)) return;
  ++per_kind_[static_cast<int>(kind)];
  reporter_.Report(FileDiagnostic(name_, message, Severity::kWarning, kind));
}

void Linter::TitleLine(std::string_view text, bool present) {
  if (!present) {
    empty_ = true;
    WarnFile("the score is empty: the YEX file gets an empty title, Timer B 0 and ten empty parts",
             WarningKind::kEmpty);
    return;
  }
  const std::size_t nuls = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0'));
  const bool utf16_mark = text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF";
  if (utf16_mark || (nuls > 0 && 4 * nuls >= text.size())) {
    utf16_ = true;
    Warn(1, 1, CutAtNul(text),
         "the score looks like UTF-16 text: every other byte is a NUL, which ends its line, so "
         "nothing of it is compiled; save it as UTF-8 or ASCII",
         WarningKind::kEncoding);
    return;
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    Warn(1, 1, CutAtNul(text),
         "the score begins with a UTF-8 byte order mark, which becomes the first 3 bytes of the "
         "title; save it without the mark",
         WarningKind::kEncoding);
  }
  CheckBytes(1, text);
}

// A NUL byte in a line, and the CR of a Windows line end.
void Linter::CheckBytes(int line, std::string_view raw) {
  if (utf16_) return;
  const std::string_view cut = CutAtNul(raw);
  if (cut.size() < raw.size()) {
    Warn(line, static_cast<int>(cut.size()) + 1, cut,
         "a NUL byte ends this line: the " + std::to_string(raw.size() - cut.size() - 1) +
             " bytes after it are not compiled",
         WarningKind::kEncoding);
  }
  if (!line_ends_told_ && !cut.empty() && cut.back() == '\r') {
    line_ends_told_ = true;
    Warn(line, static_cast<int>(cut.size()), cut,
         "this line ends in a carriage return (CR LF line ends, from a Windows editor): the CR "
         "is kept, in the title and at the end of every line that has one; save the score with "
         "LF line ends",
         WarningKind::kLineEnds);
  }
}

void Linter::TimerBLine(std::string_view text) {
  if (empty_ || utf16_) return;
  CheckBytes(2, text);
  text = CutAtNul(text);
  std::size_t used = 0;
  const double value = ReadCNumber(text, &used);
  if (used == 0) {
    Warn(2, 1, text,
         "line 2 holds the Timer B value, but it does not begin with a number: the value is 0",
         WarningKind::kTimerB);
    return;
  }
  const int timer_b = TimerBFromLine(text);
  const std::size_t start = std::min(text.find_first_not_of(" \t\n\v\f\r"), used);
  if (!TooFast(timer_b)) {
    CheckTempo(2, static_cast<int>(start) + 1, text, std::string(text.substr(start, used - start)),
               value, timer_b);
    return;
  }
  std::string from;
  if (std::trunc(value) != timer_b) {
    from = " (line 2 reads " + std::string(text.substr(start, used - start)) +
           "; the header keeps its low 8 bits)";
  }
  Warn(2, static_cast<int>(start) + 1, text, TooFastMessage(timer_b, from), WarningKind::kTempo);
}

void Linter::LineRead(int part, int line, std::string_view text) {
  if (part != pass_) {
    pass_ = part;
    pass_start_ = PassStart{octave_, length_, state_owner_};
    loops_.clear();
  }
  if (part == 0) CheckBytes(line, text);
  line_ = line;
  text_ = LineView(CutAtNul(text));
  line_shared_ = !text_.empty() && SelectLine(text_.At(1), part).mmlstringpos == 1;
  skipped_word_ = SkippedWord{};
  semicolon_ = 0;
  after_semicolon_.clear();
  form_start_ = form_end_ = leftover_next_ = note_start_ = note_end_ = 0;
  form_ch_ = 0;
  skipped_run_end_ = -1;
  if (text_.empty()) return;
  if (part == 0) CheckLineStart(text_);
  // Part letters after the first one are told of with the line's start.
  if (IsPartLetter(text_.At(1))) form_end_ = text_.RunEnd(2, IsPartLetter);
  semicolon_ = CompiledSemicolon(text_);
}

void Linter::CheckLineStart(LineView text) {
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
           WarningKind::kPartLetters);
    } else if (IsCommandChar(second)) {
      Warn(2,
           std::string("'") + static_cast<char>(second) + "' right after the part letter goes " +
               "with it and is not compiled; write a blank after the letter",
           WarningKind::kPartLetters);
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
         WarningKind::kIndentedPart);
  }
}

void Linter::Command(const CommandEvent& e) {
  PartPlaces& places = parts_[e.part];
  const auto take = [&](Place& place) {
    if (place.line != e.line) place.source.assign(text_.view());
    place.line = e.line;
    place.column = e.column;
  };
  if (e.code >= 0 && HasLengthParam(static_cast<std::uint8_t>(e.code))) {
    places.notes += IsNoteCode(static_cast<std::uint8_t>(e.code));
    take(places.last_timed);
  }
  if (e.code == kCodeL && places.loop.line == 0) take(places.loop);
  if (e.code == kCodeLoopEnd && e.param == 0 && places.endless.line == 0) take(places.endless);
  CheckPartState(e);
  CheckLoop(e);
  if (e.octnum != octave_ || e.defnotelength != length_) state_owner_ = e.part;
  octave_ = e.octnum;
  length_ = e.defnotelength;
  if (!e.first_compile) return;
  if (skipped_word_.column && e.column < skipped_word_.word_end) {
    skipped_word_.gave.push_back(text_.Columns(e.column, e.end));
  } else {
    FlushSkippedWord();
  }
  if (e.code == kCodeTimerB && TooFast(e.param)) {
    Warn(e.line, e.column, text_.view(), TooFastMessage(e.param), WarningKind::kTempo);
  } else if (e.code == kCodeTimerB) {
    CheckTempo(e.line, e.column, text_.view(), text_.Columns(e.column, e.end),
               DigitsIn(text_, e.column + 1, e.end), e.param);
  }
  CheckTie(e);
  if (semicolon_ && e.column > semicolon_)
    after_semicolon_.push_back(text_.Columns(e.column, e.end));
  if (e.ch == '#' && IsNoteLetter(form_ch_) && e.column == form_end_) {
    Warn(e.column,
         "'#' right after '" + text_.Columns(form_start_, form_end_) +
             "' is no sharp: it is the driver command that wrote '" +
             text_.Columns(e.column, e.end) + "' here; a sharp is '+', as in '" +
             static_cast<char>(form_ch_) + "+'",
         WarningKind::kSharp);
  }
  CheckValue(e);

  note_start_ = IsNoteLetter(form_ch_) ? form_start_ : 0;
  note_end_ = form_end_;
  note_param_ = form_param_;
  form_start_ = e.column;
  form_end_ = e.form_end;
  form_ch_ = e.ch;
  form_param_ = e.param;
  length_form_ = e.ch == 'l' || IsNoteLetter(e.ch) || e.ch == 'r' || e.ch == '&';
  if (length_form_) last_length_ = e.ch == 'l' ? e.defnotelength : e.param;
  leftover_next_ = form_end_;
}

// "c4&c4": a tie of no length of its own, right after a note, and a note
// right after it. The tie takes the default length, so the first note is
// held that much longer and the second is struck anew: three beats, not two.
void Linter::CheckTie(const CommandEvent& e) {
  if (!IsNoteLetter(e.ch) || form_ch_ != '&' || e.column != form_end_ ||
      form_end_ != form_start_ + 1 || note_start_ == 0 || note_end_ != form_start_) {
    return;
  }
  // A note's name is its letter and an accidental; its length form follows.
  const auto name_end = [&](int column) {
    const int next = text_.At(column + 1);
    return column + 1 + (next == '+' || next == '-' ? 1 : 0);
  };
  const std::string first = text_.Columns(note_start_, note_end_);
  const std::string second = text_.Columns(e.column, e.form_end);
  const std::string first_name = text_.Columns(note_start_, name_end(note_start_));
  const std::string second_name = text_.Columns(e.column, name_end(e.column));
  const std::string second_form = text_.Columns(name_end(e.column), e.form_end);
  std::string message = "'&' takes a length of its own: '" + first + "&" + second + "' holds " +
                        first_name + " " + std::to_string(form_param_) +
                        " ticks more (the default length), then strikes " + second_name;
  const std::string tie = first + "&" + second_form;
  if (first_name == second_name) {
    message += " again; for one note write '" + tie + "'";
    if (const char* form = LengthFormOf(note_param_ + e.param)) {
      message += " or '" + first_name + form + "'";
    }
  } else {
    message += "; a tie holds the note before it for the length after the '&', as in '" + tie + "'";
  }
  Warn(form_start_, message, WarningKind::kTie);
}

// A Timer B value that reads as a tempo in beats per minute ("t120") and
// plays far from it: at under two thirds or over one and a half times it.
// The right value for any tempo from 50 to 125 bpm ("t184" for 120) plays
// far slower than its own number too, and is no mistake: a value that plays
// slower reads as a tempo only when it is a round one (a multiple of 5),
// and not the right value of a round tempo itself.
void Linter::CheckTempo(int line, int column, std::string_view source, const std::string& command,
                        double written, int timer_b) {
  constexpr double kLowest = 40;
  constexpr double kHighest = 300;
  constexpr double kFar = 1.5;
  if (written < kLowest || written > kHighest) return;
  const double bpm = BeatsPerMinute(timer_b, kDefaultClockHz);
  if (bpm * kFar >= written && bpm <= written * kFar) return;
  if (bpm < written && std::fmod(written, 5) != 0) return;
  // Nor is the table's own value for a round tempo ("t160" for 90 bpm).
  const double heard = std::round(bpm);
  if (bpm < written && std::fmod(heard, 5) == 0 &&
      NearestTimerB(heard, kDefaultClockHz) == timer_b) {
    return;
  }
  const int nearest = NearestTimerB(written, kDefaultClockHz);
  const bool on_line_2 = line == 2;
  const bool wraps = std::trunc(written) != timer_b;
  std::string message = on_line_2 ? "line 2's " + command : "'" + command + "'";
  message +=
      " is Timer B " + std::to_string(timer_b) +
      (wraps ? " (the low 8 bits of " + Written(std::trunc(written)) + ")" : "") +
      ", which plays at " + BpmText(bpm) + " bpm; for " + Written(written) + " bpm write " +
      (on_line_2 ? std::to_string(nearest) + " on line 2" : "'t" + std::to_string(nearest) + "'") +
      " (" + BpmText(BeatsPerMinute(nearest, kDefaultClockHz)) + " bpm)";
  Warn(line, column, source, message, WarningKind::kTempo);
}

// The octave and default length that a pass takes from the one before: the
// first note that plays with them, unless the part sets its own first.
void Linter::CheckPartState(const CommandEvent& e) {
  PassStart& start = pass_start_;
  if (e.part == 0 || start.told) return;
  if (e.ch == 'o') start.octave_set = true;
  if (e.ch == 'l') start.length_set = true;
  const bool note = IsNoteLetter(e.ch);
  if (!note && e.ch != 'r' && e.ch != '&') return;
  const bool octave = note && !start.octave_set && start.octave != Translator::kStartOctave;
  const bool length = !start.length_set && start.length != Translator::kStartLength &&
                      !HasExplicitLength(text_, e.column + 1, e.form_end);
  if (!octave && !length) return;
  start.told = true;
  // Both are named when both were left: the one not yet used is the next trap.
  const bool both_left = (start.octave != Translator::kStartOctave && !start.octave_set) &&
                         (start.length != Translator::kStartLength && !start.length_set);
  std::string state, fix;
  if (octave || both_left) {
    state = "o" + std::to_string(start.octave);
    fix = "o" + std::to_string(Translator::kStartOctave);
  }
  if (length || both_left) {
    state += (state.empty() ? "" : " ") + LengthCommandFor(start.length);
    fix += (fix.empty() ? "" : " ") + LengthCommandFor(Translator::kStartLength);
  }
  Warn(e.line, e.column, text_.view(),
       std::string("part ") + PartLetter(e.part) + " starts in " + state + ", left by part " +
           PartLetter(start.owner) + ": begin it with `" + fix + "`",
       WarningKind::kPartState);
}

void Linter::CheckLoop(const CommandEvent& e) {
  if (e.ch == '[') {
    loops_.push_back({e.line, e.column, std::string(text_.view()), line_shared_, false});
    return;
  }
  if (e.code >= 0 && HasLengthParam(static_cast<std::uint8_t>(e.code))) {
    for (OpenLoop& loop : loops_) loop.timed = true;
    return;
  }
  if (e.ch != ']') return;
  const std::string in_part =
      line_shared_ ? std::string() : std::string(" in part ") + PartLetter(e.part);
  if (e.first_compile && e.end == e.column + 1) {
    Warn(e.column,
         "']' without a count writes ']0', which repeats for ever; give the count, as in ']2'",
         WarningKind::kLoop);
  }
  if (loops_.empty()) {
    Warn(e.column,
         "this ']' has no '[' before it" + in_part +
             ": the driver repeats from the start of the part; open the loop with '['",
         WarningKind::kLoop);
    return;
  }
  const OpenLoop loop = loops_.back();
  loops_.pop_back();
  if (!loop.timed) {
    Warn(loop.line, loop.column, loop.source,
         "the loop that begins here holds no note, rest or tie: it takes no time",
         WarningKind::kLoop);
  } else {
    for (OpenLoop& outer : loops_) outer.timed = true;
  }
}

// Numbers the file cannot hold as written: taken modulo 256, or cut to
// the command's limit.
void Linter::CheckValue(const CommandEvent& e) {
  const int number = DigitsIn(text_, e.column + 1, e.end);
  std::string gets;
  switch (e.ch) {
    case ']':
    case 't':
    case '@':
    case '#':
      if (number > 255)
        gets = std::string(1, static_cast<char>(e.ch)) + std::to_string(number % 256);
      break;
    case 'l':
      if (text_.At(e.column + 1) == '%' && number > 255) gets = "l%" + std::to_string(number % 256);
      break;
    case 'v':
      if (number > kMaxVolume) gets = "v" + std::to_string(kMaxVolume);
      break;
    case 'p':
      if (number > kMaxPan) gets = "p" + std::to_string(kMaxPan);
      break;
    case 'o':
      if (number > 7) gets = "o7";
      break;
    default:
      if ((IsNoteLetter(e.ch) || e.ch == 'r' || e.ch == '&') && e.param != 0) {
        // Within the command alone: a look to the line's end for each note
        // would cost a long line dearly.
        int percent = e.column + 1;
        while (percent < e.end && text_.At(percent) != '%') ++percent;
        if (percent < e.end && DigitsIn(text_, percent + 1, e.end) > 255) {
          gets = std::to_string(e.param) + " ticks";
        }
      }
      break;
  }
  if (gets.empty()) return;
  const std::string command = text_.Columns(e.column, e.end);
  const bool wraps = e.ch != 'v' && e.ch != 'p' && e.ch != 'o';
  Warn(e.column,
       "'" + command + "' is more than the file holds: " +
           (wraps ? "the number is taken modulo 256" : "the value is cut to its limit") +
           ", and the file gets " + (IsDigit(gets[0]) ? gets : "'" + gets + "'"),
       WarningKind::kRange);
}

void Linter::Skipped(int column, int ch, bool first_compile) {
  if (!first_compile) return;
  if (semicolon_ && column >= semicolon_) return;  // told once, for the ';'
  if (skipped_word_.column) {
    if (column < skipped_word_.word_end) return;  // told with its word
    FlushSkippedWord();
  }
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
  std::string message;
  if (ch >= 128) {
    message = "non-ASCII text selects no command and is skipped";
  } else if (IsPartLetter(ch)) {
    message = "'" + run +
              "' is skipped: a part letter inside a line selects no part; a line belongs "
              "to the part its first letter names";
  } else if (IsDigit(ch) || ch == '.') {
    message = "'" + run +
              "' selects no command and is skipped; a length or number follows its command "
              "directly";
  } else if (ch == '^') {
    message =
        "'" + run + "' selects no command and is skipped; a tie is '&' and a length, as in 'c4&8'";
  } else {
    message = "'" + run + "' selects no command and is skipped";
  }
  // The word may go on with characters that compile: it is told at its end,
  // with what they gave.
  const int word_end = text_.RunEnd(column, [](int c) { return c != 0 && !IsBlank(c); });
  skipped_word_ = SkippedWord{column, word_end, message, {}};
}

void Linter::FlushSkippedWord() {
  if (!skipped_word_.column) return;
  SkippedWord w = std::move(skipped_word_);
  skipped_word_ = SkippedWord{};
  if (!w.gave.empty()) {
    const std::string word = text_.Columns(w.column, w.word_end);
    w.message += "; the rest of '" + word + "' is compiled: it gave " + Quoted(w.gave);
  }
  Warn(w.column, w.message, WarningKind::kSkipped);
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
         WarningKind::kLeftover);
  } else if (length_form_) {
    std::string message = "'" + run + "' after '" + command + "' is skipped: '" + command +
                          "' is " + std::to_string(last_length_) + " ticks";
    if (run[0] == '.' && form_end_ == form_start_ + static_cast<int>(command.size()) &&
        command.find_first_of("0123456789%") == std::string::npos) {
      message += "; a dot follows a length, as in '" + command + "4.'";
    }
    Warn(column, message, WarningKind::kLeftover);
  } else {
    Warn(column, "'" + run + "' after '" + command + "' is skipped", WarningKind::kLeftover);
  }
}

void Linter::LineDone(bool first_compile) {
  if (!first_compile) return;
  FlushSkippedWord();
  if (!semicolon_ || after_semicolon_.empty()) return;
  Warn(semicolon_,
       "text after ';' on a compiled line is compiled, not a comment: it gave " +
           JoinCommands(after_semicolon_) + "; a comment line begins with ';' or a blank",
       WarningKind::kSemicolon);
}

void Linter::PartDone(int part) {
  for (const OpenLoop& loop : loops_) {
    const std::string in_part =
        loop.shared ? std::string() : std::string(" in part ") + PartLetter(part);
    Warn(loop.line, loop.column, loop.source,
         "this '[' is never closed" + in_part +
             ": the driver plays it once; close it with ']' "
             "and a count",
         WarningKind::kLoop);
  }
  loops_.clear();
}

void Linter::WarnAt(const Place& place, const std::string& message, WarningKind kind) {
  Warn(place.line, place.column, place.source, message, kind);
}

void Linter::WarnAtPartEnd(int part, const std::string& message, WarningKind kind) {
  WarnAt(parts_[part].last_timed, message, kind);
}

void Linter::WarnAtPartLoop(int part, const std::string& message, WarningKind kind) {
  // A ']' of no count repeats before the part's end can send it back to 'L'.
  const PartPlaces& p = parts_[part];
  WarnAt(p.endless.line ? p.endless : p.loop.line ? p.loop : p.last_timed, message, kind);
}

void Linter::Finish(bool compiled) {
  if (compiled && !empty_) {
    bool any_note = false;
    for (const PartPlaces& p : parts_) any_note = any_note || p.notes > 0;
    if (!any_note && !utf16_)
      WarnFile("no part has a note: the song plays nothing", WarningKind::kSilent);
  }
  for (WarningKind kind : WarningKinds()) {
    const int told = per_kind_[static_cast<int>(kind)];
    if (told <= options_.most_per_kind) continue;
    reporter_.ErrorText(name_ + ": and " + std::to_string(told - options_.most_per_kind) +
                        " more [" + std::string(KindName(kind)) + "]\n");
  }
}

}  // namespace mml2yex
