/*
 * Answers an editor's questions about one score (messages, hovers, inlay hints, outline, colours,
 * folds and quick fixes) as JSON in the protocol's shape. A change of the text or of the disabled
 * warnings drops the analysis; the next question compiles again through analysis(), and later ones
 * share the result. Places come in as the editor counts them, go through document_ to the
 * compiler's lines and columns, are looked up in the analysis and go back the same way. Answers
 * that need playing times ask timing() for them only when the score gave a YEX file.
 */
#include "service/service.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

#include "common/c_number.h"
#include "dump/event_text.h"
#include "dump/listing.h"
#include "dump/svg.h"
#include "mml/score_reader.h"
#include "mml/timer_b_line.h"
#include "output/event_codes.h"
#include "output/timer_b.h"
#include "service/fixes.h"

namespace mml2yex::service {
namespace {

// The protocol's numbers for what the service hands out.
enum DiagnosticSeverity { kSeverityError = 1, kSeverityWarning = 2, kSeverityInformation = 3 };
constexpr int kTagUnnecessary = 1;
enum SymbolKind {
  kSymbolNamespace = 3,
  kSymbolString = 15,
  kSymbolNumber = 16,
  kSymbolArray = 18,
  kSymbolKey = 20,
  kSymbolEvent = 24
};

// The semantic token types, in the legend's order.
enum TokenType {
  kTokenPart,
  kTokenNote,
  kTokenLength,
  kTokenState,
  kTokenControl,
  kTokenComment,
  kTokenTitle,
  kTokenSkipped
};
// Indexed by TokenType. The editor gets only the number, so a type added to one list must stand at
// the same place in the other.
constexpr const char* kTokenTypes[] = {"namespace", "variable", "number", "keyword",
                                       "macro",     "comment",  "string", "skipped"};

constexpr int kTicksPerBar = kTicksPerWholeNote;  // yexdump's bar

// CR is a blank here because the compiler's lines end at the LF alone: a line that ends in CR LF
// keeps its CR.
bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r'; }
// The commands whose columns split into a name and a length form, in the hover and in the tokens.
bool TimedChar(int ch) { return (ch >= 'a' && ch <= 'g') || ch == 'r' || ch == '&'; }
bool StateChar(int ch) { return ch == 'o' || ch == 'l' || ch == '>' || ch == '<'; }

// The mask keeps a negative or wide value to two digits, which is what the buffer has room for.
std::string Hex2(int v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

std::string Fixed(double v, int decimals) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// 0:12.4, 1:02:03.5.
std::string Clock(double seconds, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // Rounded before it is split, so that a carry reaches the minutes: 59.96 at one decimal becomes
  // 60.0 and prints as 1:00.0, not 0:60.0.
  const double rounded = std::round(seconds * scale) / scale;
  const auto whole = static_cast<long long>(rounded);
  const long long h = whole / 3600, m = whole / 60 % 60;
  const double s = rounded - static_cast<double>(whole - whole % 60);
  char b[48];
  // Two digits of seconds, the point and the decimals: with one decimal the width is 4, and 3.5
  // prints as 03.5.
  const int width = decimals > 0 ? decimals + 3 : 2;
  if (h > 0) {
    std::snprintf(b, sizeof b, "%lld:%02lld:%0*.*f", h, m, width, decimals, s);
  } else {
    std::snprintf(b, sizeof b, "%lld:%0*.*f", m, width, decimals, s);
  }
  return b;
}

// "bar 5.2", and the ticks past the beat: "bar 5.2+12".
std::string BarBeat(std::int64_t tick) {
  // Ticks count from 0, bars and beats from 1: tick 0 is "bar 1.1".
  std::string s = "bar " + std::to_string(tick / kTicksPerBar + 1) + "." +
                  std::to_string(tick % kTicksPerBar / kTicksPerQuarter + 1);
  if (tick % kTicksPerQuarter) s += "+" + std::to_string(tick % kTicksPerQuarter);
  return s;
}

// Both figures hold for kDefaultClockHz; another clock would give another tempo for the same Timer
// B.
std::string Bpm(int timer_b) {
  return "Timer B " + std::to_string(timer_b) + ": " +
         Fixed(BeatsPerMinute(timer_b, kDefaultClockHz), 2) + " bpm, a tick of " +
         Fixed(1000.0 * TickSeconds(timer_b, kDefaultClockHz), 2) + " ms";
}

std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Where a part stands at `tick` as the song first plays it.
std::string Stands(const Timing& timing, std::int64_t tick, int decimals) {
  if (tick >= play::kFar) return "never played";
  // SecondsAt takes only ticks that the timing lists, and the walks stop past max_tick, so such a
  // tick is told by its number alone.
  if (tick > timing.max_tick) return "tick " + std::to_string(tick) + ", past the longest song";
  const double seconds = timing.SecondsAt(tick);
  std::string s = BarBeat(tick);
  // A negative time means that the song never gets there; the bar is shown without a clock time.
  if (seconds >= 0) s += " · " + Clock(seconds, decimals);
  return s;
}

// The first column of a note's, rest's or tie's length form: after the
// letter and the accidentals it took.
int LengthStart(const CompiledCommand& c, std::string_view line) {
  // For "c+8" at column 5 the sign at column 6 is stepped over and 7 comes back. The bound c.end
  // keeps signs that the command did not take out of its name.
  int column = c.column + 1;
  while (column < c.end && column <= static_cast<int>(line.size()) &&
         (line[static_cast<std::size_t>(column - 1)] == '+' ||
          line[static_cast<std::size_t>(column - 1)] == '-')) {
    ++column;
  }
  return column;
}

std::string Columns(std::string_view line, int from, int to) {
  // `from` is held to the line first because it is the lower bound for `to`. Columns past the end
  // shorten the result: columns 2 to 9 of "abc" give "bc".
  from = std::clamp(from, 1, static_cast<int>(line.size()) + 1);
  to = std::clamp(to, from, static_cast<int>(line.size()) + 1);
  return std::string(
      line.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from)));
}

// What a record is, in the score's terms.
// "24 ticks (`4`)".
std::string TicksWithForm(int ticks) {
  // Null where no length form has this many ticks; the count then stands alone.
  const char* form = LengthFormOf(ticks);
  return Plural(ticks, "tick", "ticks") + (form ? std::string(" (`") + form + "`)" : "");
}

// The command must have written a record: a code of -1 would be cut to FF and read as an event.
// PartHover checks this before it calls.
std::string RecordText(const CompiledCommand& c) {
  const auto code = static_cast<std::uint8_t>(c.code);
  std::string s = "record `" + Hex2(c.code) + " " + Hex2(c.param) + "`: ";
  // For notes, rests and ties the second byte is a count of ticks. For other codes its meaning
  // depends on the event, so ControlCommand puts it into words.
  if (IsNoteCode(code)) {
    return s + NoteText(code) + ", MIDI key " + std::to_string(play::MidiKey(code)) + ", " +
           TicksWithForm(c.param);
  }
  if (code == kCodeRest) return s + "rest, " + TicksWithForm(c.param);
  if (code == kCodeTie) return s + "tie, " + TicksWithForm(c.param);
  const EventInfo* info = FindEvent(code);
  const CommandText text = ControlCommand(code, c.param);
  s += info ? info->name : "?";
  if (!text.text.empty()) s += " (`" + text.text + "`)";
  return s;
}

std::string LengthCommand(int ticks) {
  const char* form = LengthFormOf(ticks);
  // A length without a form of its own is written in ticks after '%', so the text names the exact
  // length either way.
  return form ? std::string("l") + form : "l%" + std::to_string(ticks);
}

// One part's compile of a command, for the hover.
std::string PartHover(const Analysis& a, const CompiledCommand& c, std::string_view line,
                      int column) {
  std::string s = "**part " + std::string(1, PartLetter(c.part)) + "**";
  if (c.code >= 0) s += " · " + RecordText(c);
  s += "  \noctave " + std::to_string(c.octave) + " · default length " + std::to_string(c.length) +
       " ticks (`" + LengthCommand(c.length) + "`)";
  if (TimedChar(c.ch)) {
    const int from = LengthStart(c, line);
    // Shown only with the pointer on or past the length form, and only where one was written:
    // without one, `from` equals c.last().
    if (column >= from && from < c.last()) {
      s +=
          "  \nlength `" + Columns(line, from, c.last()) + "`: " + Plural(c.param, "tick", "ticks");
    }
  }
  if (c.code == kCodeTimerB) s += "  \n" + Bpm(c.param);
  // Without a record there is no tick to tell, neither as written nor as played.
  if (c.code < 0) return s;
  s += "  \ntick " + std::to_string(c.written_tick) + " as written";
  // The tick as written comes from the compile alone; what follows needs the playback model, which
  // needs a YEX file.
  if (!a.compiled) return s;
  const Timing& timing = a.timing();
  const PartTiming& part = timing.parts[c.part];
  const auto record = static_cast<std::size_t>(c.record);
  if (record >= part.first_tick.size()) return s;
  const std::int64_t tick = part.first_tick[record];
  s += " · first played ";
  s += tick >= play::kFar ? std::string("never")
                          : "at tick " + std::to_string(tick) + ": " + Stands(timing, tick, 2);
  // Set only when this record is itself a loop's bracket; a note inside a loop says nothing of the
  // loop.
  const int loop = part.bracket_of[record];
  if (loop >= 0) {
    const PartTiming::Loop& l = part.loops[static_cast<std::size_t>(loop)];
    s += "  \nloop";
    if (l.rounds >= play::kFar) {
      s += " for ever";
    } else {
      // A count of 0 that gets here belongs to a loop that does not go on for ever, and is told as
      // once.
      s += " ×" + std::to_string(l.count == 0 ? 1 : l.rounds);
    }
    // play::kFar is a mark and not a length, so the product is formed only when both of its
    // factors lie below it: 96 ticks a round for 3 rounds give "288 in all".
    if (l.round_ticks < play::kFar) {
      s += ": " + Plural(l.round_ticks, "tick", "ticks") + " a round";
      if (l.rounds < play::kFar) s += ", " + std::to_string(l.round_ticks * l.rounds) + " in all";
    }
    // The count in the score and the rounds played differ here, so the hover says why.
    if (l.count != l.rounds && l.rounds < play::kFar) {
      s += " (its body takes no time: played once)";
    }
  }
  return s;
}

// Tokens of one line, by byte offset, before they are put in order.
struct Token {
  std::size_t from;
  std::size_t to;
  int type;
};

// The tokens of the document in the protocol's encoding: each relative to
// the one before, none across an editor's line end.
class TokenWriter {
 public:
  TokenWriter(const TextDocument& d, Encoding e) : walk_(d, e) {}
  void Add(Position from, Position to, int type) {
    // A token dropped here leaves last_ alone, so the next one is still measured from the last one
    // written.
    if (to.line != from.line || to.character <= from.character) return;
    const int line_delta = from.line - last_.line;
    data_.push_back(line_delta);
    // On the same line the distance runs from the last token's start, not its end; on a new line
    // it is the character itself.
    data_.push_back(line_delta == 0 ? from.character - last_.character : from.character);
    data_.push_back(to.character - from.character);
    data_.push_back(type);
    // The legend names no modifiers, so the set is empty.
    data_.push_back(0);
    last_ = from;
  }
  // Tokens sorted and apart: a later one starts where the one before ends.
  void AddLine(std::vector<Token>& tokens, const TextDocument& d) {
    std::sort(tokens.begin(), tokens.end(),
              [](const Token& x, const Token& y) { return x.from < y.from; });
    std::size_t covered = 0;
    for (Token t : tokens) {
      // Where two overlap, the earlier one keeps the shared bytes: 0 to 4 and 2 to 6 become 0 to 4
      // and 4 to 6. One that lies wholly inside what is covered is dropped.
      t.from = std::max(t.from, covered);
      if (t.to <= t.from) continue;
      covered = t.to;
      // A lone CR inside a compiler line ends an editor line.
      std::size_t from = t.from;
      for (std::size_t i = t.from; i < t.to; ++i) {
        const char c = d.text()[i];
        if (c == '\r' || c == '\n') {
          if (i > from) AddBetween(from, i, t.type);
          from = i + 1;
        }
      }
      if (t.to > from) AddBetween(from, t.to, t.type);
    }
    // Emptied for the caller, which gathers the next line's tokens in the same vector.
    tokens.clear();
  }
  // Moves the numbers out, so it is for one call, after the last line.
  std::vector<int> Data() { return std::move(data_); }

 private:
  // The walk goes forward only: the start first.
  void AddBetween(std::size_t from, std::size_t to, int type) {
    // A statement of its own: as two arguments of one call, the two walks could run in either
    // order.
    const Position start = walk_.To(from);
    Add(start, walk_.To(to), type);
  }

 public:
 private:
  TextDocument::Walk walk_;
  Position last_;
  std::vector<int> data_;
};

}  // namespace

// A missing or mistyped member throws from the JSON library; the caller has to catch it.
Position PositionFrom(const Json& j) {
  Position p;
  p.line = j.at("line").get<int>();
  p.character = j.at("character").get<int>();
  return p;
}

Range RangeFrom(const Json& j) { return {PositionFrom(j.at("start")), PositionFrom(j.at("end"))}; }

Json ToJson(const Position& p) { return {{"line", p.line}, {"character", p.character}}; }
Json ToJson(const Range& r) { return {{"start", ToJson(r.start)}, {"end", ToJson(r.end)}}; }

Json SemanticTokensLegend() {
  return {{"tokenTypes", kTokenTypes}, {"tokenModifiers", Json::array()}};
}

ScoreService::ScoreService(std::string name, Encoding encoding)
    : name_(std::move(name)), encoding_(encoding) {}

// Takes the settings bare or wrapped in "mml2yex". A member that is missing or of the wrong type
// leaves its setting as it was; names in noWarn that are no warning kind come back to the caller.
std::vector<std::string> ScoreService::Configure(const Json& settings) {
  std::vector<std::string> unknown;
  if (!settings.is_object()) return unknown;
  if (settings.contains("mml2yex")) return Configure(settings["mml2yex"]);
  Settings next = settings_;
  if (settings.contains("noWarn") && settings["noWarn"].is_array()) {
    // The list replaces the old one: an empty noWarn turns every warning on again.
    next.disabled.clear();
    for (const Json& k : settings["noWarn"]) {
      if (!k.is_string()) continue;
      const std::string name = k.get<std::string>();
      const std::optional<WarningKind> kind = KindNamed(name);
      if (kind) {
        next.disabled.insert(*kind);
      } else {
        unknown.push_back(name);
      }
    }
  }
  if (settings.contains("inlayHints") && settings["inlayHints"].is_boolean()) {
    next.inlay_hints = settings["inlayHints"].get<bool>();
  }
  // Compared before settings_ is overwritten. A change of inlayHints alone keeps the analysis, as
  // InlayHints reads that setting afresh at each request.
  if (next.disabled != settings_.disabled) Forget();
  settings_ = next;
  return unknown;
}

void ScoreService::SetText(std::string text) {
  document_.SetText(std::move(text));
  Forget();
}

void ScoreService::Change(const Json& changes) {
  // Each range counts in the text that the changes before it left, so the order matters and the
  // document is rebuilt after each one. The analysis is dropped once, after the last.
  for (const Json& change : changes) {
    const std::string& text = change.at("text").get_ref<const std::string&>();
    if (change.contains("range")) {
      document_.Replace(RangeFrom(change["range"]), text, encoding_);
    } else {
      // A change without a range brings the whole text.
      document_.SetText(text);
    }
  }
  Forget();
}

void ScoreService::Forget() {
  // The old analysis is kept so that the next compile can judge how much room to make. When a
  // second change comes before any question, analysis_ is already empty and previous_ stays as it
  // is.
  if (analysis_) previous_ = std::move(analysis_);
}

// Compiles at the first question after a change and keeps the result. The reference describes the
// text of that moment: after SetText, Change or a new set of disabled warnings, ask again.
const Analysis& ScoreService::analysis() {
  if (!analysis_) {
    analysis_ = std::make_unique<Analysis>(
        Analyze(document_.text(), name_, settings_, true, previous_.get()));
  }
  return *analysis_;
}

Range ScoreService::RangeOf(const Diagnostic& d) {
  const Analysis& a = analysis();
  // A message about the whole file has no line; it gets the empty range at the start of the text.
  if (d.line <= 0) return {};
  const std::string_view line = document_.Line(d.line);
  // A message with a line but no column covers its whole line.
  if (d.column <= 0) {
    return {document_.PositionOf(d.line, 1, encoding_),
            document_.PositionOf(d.line, static_cast<int>(line.size()) + 1, encoding_)};
  }
  // One column wide, unless a command or a passed-over run begins at this very place and gives a
  // better end.
  int end = d.column + 1;
  // CommandAt also finds a command that merely covers the column, for instance by its length form;
  // its end would not fit a message that points inside it, so the starts must agree.
  if (const CompiledCommand* c = a.CommandAt(d.line, d.column); c && c->column == d.column) {
    end = c->last();
  } else {
    for (const SkippedRun& run : a.skipped) {
      if (run.line == d.line && run.column == d.column) end = run.end;
    }
  }
  // Past the line's end (a CR the editor counts as the line's end): there.
  end = std::min(end, static_cast<int>(line.size()) + 1);
  return {document_.PositionOf(d.line, d.column, encoding_),
          document_.PositionOf(d.line, end, encoding_)};
}

Json ScoreService::DiagnosticJson(const Diagnostic& d, const std::string& uri) {
  const Range range = RangeOf(d);
  Json j = {{"range", ToJson(range)},
            {"severity", d.severity == Severity::kError ? kSeverityError : kSeverityWarning},
            {"source", "mml2yex"},
            {"message", d.message}};
  if (d.kind != WarningKind::kNone) j["code"] = std::string(KindName(d.kind));
  // Editors commonly show text with this tag faded, which suits characters that select no command.
  if (d.kind == WarningKind::kSkipped) j["tags"] = {kTagUnnecessary};
  if (!d.notes.empty()) {
    Json related = Json::array();
    for (const std::string& note : d.notes) {
      // The notes are bare strings without a place, and the protocol wants one for each, so they
      // take the message's own range.
      related.push_back(
          {{"location", {{"uri", uri}, {"range", ToJson(range)}}}, {"message", note}});
    }
    j["relatedInformation"] = std::move(related);
  }
  return j;
}

Json ScoreService::Diagnostics(const std::string& uri) {
  const Analysis& a = analysis();
  Json list = Json::array();
  for (const Diagnostic& d : a.diagnostics) list.push_back(DiagnosticJson(d, uri));
  for (const std::string& more : a.counted_only) {
    // These counts belong to no line; they stand at the start of the text, as information rather
    // than as warnings.
    list.push_back({{"range", ToJson(Range{})},
                    {"severity", kSeverityInformation},
                    {"source", "mml2yex"},
                    {"message", more + ": past 20 of a kind, warnings are only counted"}});
  }
  return list;
}

Json ScoreService::Hover(Position at) {
  const Analysis& a = analysis();
  const auto [line, column] = document_.LineColumnOf(document_.Offset(at, encoding_));
  const LineInfo* info = a.Line(line);
  // A JSON null is the protocol's answer for no hover.
  if (!info) return nullptr;
  const std::string_view text = document_.Line(line);
  std::string markdown;
  // The single column under the pointer, kept by the branches below that set no wider range.
  Range range{document_.PositionOf(line, column, encoding_),
              document_.PositionOf(line, column + 1, encoding_)};
  if (info->role == LineRole::kTimerB) {
    const int timer_b = TimerBFromLine(CutAtNul(text));
    markdown = "line 2, the header's " + Bpm(timer_b);
    range = {document_.PositionOf(line, 1, encoding_),
             document_.PositionOf(line, static_cast<int>(text.size()) + 1, encoding_)};
  } else if (info->role == LineRole::kPart && column <= 2) {
    markdown = "a line of **part " + std::string(1, PartLetter(info->part)) +
               "**: compiled from column 3 on";
    if (column == 2 && text.size() >= 2 && !IsBlank(static_cast<unsigned char>(text[1]))) {
      markdown += "; the character after the part letter goes with it and is not compiled";
    }
  } else if (const CompiledCommand* c = a.CommandAt(line, column)) {
    range = {document_.PositionOf(line, c->column, encoding_),
             document_.PositionOf(line, c->last(), encoding_)};
    markdown = "`" + Columns(text, c->column, c->last()) + "`";
    // A line that every part gets is compiled once by each, and each may come to it with another
    // octave or default length, so each compile has its own paragraph.
    for (const CompiledCommand* each : a.EveryPart(*c)) {
      markdown += "\n\n" + PartHover(a, *each, text, column);
    }
  } else {
    // A run may hold blanks between its characters; a pointer on a blank gets no hover.
    for (const SkippedRun& run : a.skipped) {
      if (run.line == line && column >= run.column && column < run.end &&
          !IsBlank(static_cast<unsigned char>(text[static_cast<std::size_t>(column - 1)]))) {
        markdown = "passed over: `" + Columns(text, column, column + 1) +
                   "` selects no command, and the compiler skips it";
      }
    }
  }
  if (markdown.empty()) return nullptr;
  return {{"contents", {{"kind", "markdown"}, {"value", markdown}}}, {"range", ToJson(range)}};
}

// Puts at the end of each part line in the range the place where the part stands after that line,
// as the song first plays it.
Json ScoreService::InlayHints(Range range) {
  Json hints = Json::array();
  const Analysis& a = analysis();
  // Checked before timing() is asked for, so hints that are turned off cost no walk of the
  // playback model.
  if (!settings_.inlay_hints || !a.compiled) return hints;
  const Timing& timing = a.timing();
  const int from = document_.LineColumnOf(document_.Offset(range.start, encoding_)).first;
  const int to = document_.LineColumnOf(document_.Offset(range.end, encoding_)).first;
  for (int line = std::max(from, 3); line <= to; ++line) {
    const LineInfo* info = a.Line(line);
    // A line that every part gets has no single place in time, as each part comes to it at its own
    // tick.
    if (!info || info->role != LineRole::kPart) continue;
    int last = -1;
    const auto [first, end] = a.OnLine(info->part, line);
    // Commands without a record have -1 and do not count; a line of such commands alone leaves
    // `last` at -1 and gets no hint.
    for (const CompiledCommand* c = first; c != end; ++c) last = std::max(last, c->record);
    const PartTiming& part = timing.parts[static_cast<std::size_t>(info->part)];
    // Where the next record starts is where this line ends: if its last record is 9, the hint
    // tells first_tick[10].
    const auto next = static_cast<std::size_t>(last + 1);
    if (last < 0 || next >= part.first_tick.size()) continue;
    const std::string_view text = document_.Line(line);
    hints.push_back({{"position", ToJson(document_.PositionOf(
                                      line, static_cast<int>(text.size()) + 1, encoding_))},
                     {"label", Stands(timing, part.first_tick[next], 1)},
                     {"paddingLeft", true}});
  }
  return hints;
}

namespace {

// A symbol of the outline, before it is nested into its parent.
struct Symbol {
  std::size_t from, to;  // byte offsets
  // The protocol wants the selection to lie within from and to.
  std::size_t select_from, select_to;
  std::string name, detail;
  int kind;
  std::vector<Symbol> children;
};

// Puts each symbol into the last one before it that holds it whole.
std::vector<Symbol> Nest(std::vector<Symbol> flat) {
  // Of two that start together the longer comes first, so a holder stands before what it holds.
  std::stable_sort(flat.begin(), flat.end(), [](const Symbol& x, const Symbol& y) {
    return x.from != y.from ? x.from < y.from : x.to > y.to;
  });
  std::vector<Symbol> top;
  // The symbols that may still take children, outermost first. Only the
  // innermost's children grow, and none of them is open then.
  std::vector<Symbol*> open;
  for (Symbol& s : flat) {
    // Closes the symbols that do not hold this one whole. With 0-10, 2-8, 3-4 and 9-10, the last
    // closes 3-4 and 2-8 and goes into 0-10. Two that only overlap end up side by side.
    while (!open.empty() && !(s.from >= open.back()->from && s.to <= open.back()->to)) {
      open.pop_back();
    }
    std::vector<Symbol>& into = open.empty() ? top : open.back()->children;
    into.push_back(std::move(s));
    open.push_back(&into.back());
  }
  return top;
}

}  // namespace

Json ScoreService::DocumentSymbols() {
  const Analysis& a = analysis();
  auto line_from = [&](int line) { return document_.OffsetOf(line, 1); };
  auto line_to = [&](int line) {
    return document_.OffsetOf(line, static_cast<int>(document_.Line(line).size()) + 1);
  };
  Json out = Json::array();
  // A std::function, because the lambda calls itself for the children and could not name itself
  // under `auto`.
  std::function<Json(const Symbol&)> to_json = [&](const Symbol& s) {
    // The protocol allows no empty name, and a title line may well be empty.
    Json j = {{"name", s.name.empty() ? std::string("-") : s.name},
              {"kind", s.kind},
              {"range", ToJson(Range{document_.PositionOf(s.from, encoding_),
                                     document_.PositionOf(s.to, encoding_)})},
              {"selectionRange", ToJson(Range{document_.PositionOf(s.select_from, encoding_),
                                              document_.PositionOf(s.select_to, encoding_)})}};
    if (!s.detail.empty()) j["detail"] = s.detail;
    if (!s.children.empty()) {
      Json kids = Json::array();
      for (const Symbol& k : s.children) kids.push_back(to_json(k));
      j["children"] = std::move(kids);
    }
    return j;
  };
  if (document_.text().empty()) return out;
  {
    const std::string_view title = document_.Line(1);
    Symbol s{
        line_from(1),  line_to(1), line_from(1), line_to(1), std::string(CutAtNul(title)), "title",
        kSymbolString, {}};
    out.push_back(to_json(s));
  }
  if (a.lines.size() > 2) {
    const int timer_b = TimerBFromLine(CutAtNul(document_.Line(2)));
    Symbol s{line_from(2),
             line_to(2),
             line_from(2),
             line_to(2),
             "Timer B " + std::to_string(timer_b),
             Fixed(BeatsPerMinute(timer_b, kDefaultClockHz), 2) + " bpm",
             kSymbolNumber,
             {}};
    out.push_back(to_json(s));
  }
  // Each part's lines and loops; the lines every part gets, and their loops, apart.
  constexpr int kShared = kPartCount;
  // One group for each part, and a last one, at index kShared, for the lines every part gets.
  std::array<std::vector<Symbol>, kPartCount + 1> groups;
  for (int line = 3; line < static_cast<int>(a.lines.size()); ++line) {
    const LineInfo& info = a.lines[static_cast<std::size_t>(line)];
    if (info.role != LineRole::kPart && info.role != LineRole::kShared) continue;
    const int group = info.role == LineRole::kPart ? info.part : kShared;
    const std::string_view text = CutAtNul(document_.Line(line));
    // The part letter and the character after it are not compiled, so the name starts behind them.
    const std::size_t skip =
        info.role == LineRole::kPart ? std::min<std::size_t>(2, text.size()) : 0;
    std::string name(text.substr(skip, 40));
    while (!name.empty() && IsBlank(static_cast<unsigned char>(name.back()))) name.pop_back();
    if (text.size() > skip + 40) name += "…";
    groups[static_cast<std::size_t>(group)].push_back({line_from(line),
                                                       line_to(line),
                                                       line_from(line),
                                                       line_from(line) + 1,
                                                       name,
                                                       "line " + std::to_string(line),
                                                       kSymbolKey,
                                                       {}});
  }
  if (a.compiled) {
    const Timing& timing = a.timing();
    // A loop on a line that every part gets turns up once in each part's timing. The byte range
    // tells that it is the same one, and the first part's figures are the ones shown.
    std::set<std::pair<std::size_t, std::size_t>> seen;
    for (int p = 0; p < kPartCount; ++p) {
      const PartTiming& part = timing.parts[static_cast<std::size_t>(p)];
      auto command = [&](int record) { return a.CommandOf(p, record); };
      // Puts a symbol with the lines it stands on: in the shared group when its command is on a
      // line for every part, otherwise in the group of part p.
      auto group_of = [&](const CompiledCommand& c) {
        const LineInfo* info = a.Line(c.line);
        return info && info->role == LineRole::kShared ? kShared : p;
      };
      for (const PartTiming::Loop& loop : part.loops) {
        const CompiledCommand* open = command(loop.open);
        const CompiledCommand* close = command(loop.close);
        if (!close) continue;  // never closed: it plays once, as any other record
        const std::size_t from =
            open ? document_.OffsetOf(open->line, open->column) : document_.OffsetOf(3, 1);
        const std::size_t to = document_.OffsetOf(close->line, close->last());
        if (!seen.emplace(from, to).second) continue;
        std::string detail =
            loop.rounds >= play::kFar ? "for ever" : "×" + std::to_string(loop.rounds);
        if (loop.start_tick < play::kFar) detail += ", from " + BarBeat(loop.start_tick);
        groups[static_cast<std::size_t>(open ? group_of(*open) : p)].push_back(
            {from,
             to,
             from,
             from + 1,
             std::string(open ? "[" : "") + "…]" + std::to_string(loop.count),
             detail,
             kSymbolArray,
             {}});
      }
      if (const CompiledCommand* l = command(part.l_record)) {
        const std::size_t from = document_.OffsetOf(l->line, l->column);
        // Same check as for the loops: an 'L' on a shared line appears once, not once a part.
        if (seen.emplace(from, from + 1).second) {
          const std::int64_t tick = part.first_tick[static_cast<std::size_t>(part.l_record)];
          groups[static_cast<std::size_t>(group_of(*l))].push_back(
              {from,
               from + 1,
               from,
               from + 1,
               "L",
               "the song loop" + (tick < play::kFar ? ", from " + BarBeat(tick) : std::string()),
               kSymbolEvent,
               {}});
        }
      }
    }
  }
  for (int g = 0; g <= kPartCount; ++g) {
    std::vector<Symbol>& flat = groups[static_cast<std::size_t>(g)];
    if (flat.empty()) continue;
    std::size_t from = flat.front().from, to = flat.front().to;
    // A loop can begin before the group's first line or end after its last, and a parent's range
    // has to hold all its children.
    for (const Symbol& s : flat) {
      from = std::min(from, s.from);
      to = std::max(to, s.to);
    }
    // The initialisers between braces run in the order written, so the first symbol and the count
    // of lines are read from `flat` before the last one moves it away. Putting Nest earlier would
    // count an emptied vector.
    Symbol group{
        from,
        to,
        flat.front().select_from,
        flat.front().select_to,
        g == kShared ? std::string("every part") : "part " + std::string(1, PartLetter(g)),
        Plural(static_cast<std::int64_t>(std::count_if(
                   flat.begin(), flat.end(), [](const Symbol& s) { return s.kind == kSymbolKey; })),
               "line", "lines"),
        kSymbolNamespace,
        Nest(std::move(flat))};
    out.push_back(to_json(group));
  }
  return out;
}

Json ScoreService::SemanticTokens() { return {{"data", SemanticTokenData()}}; }

// Gathers the tokens of lines `first` to `last`, both included, and hands them to the writer line
// by line. The numbers are relative, so the lines have to be taken in rising order.
std::vector<int> ScoreService::SemanticTokenData(int first, int last) {
  const Analysis& a = analysis();
  TokenWriter writer(document_, encoding_);
  std::vector<Token> tokens;
  // Goes forward together with the lines, as a.skipped is in order too; runs on lines before
  // `first` are stepped over at the first line that has commands.
  std::size_t skipped = 0;  // the next skipped run
  last = std::min(last, document_.lines());
  // An empty text still counts as one line, but has nothing to colour.
  for (int line = std::max(first, 1); line <= last && !document_.text().empty(); ++line) {
    const LineInfo* info = a.Line(line);
    const std::string_view raw = document_.Line(line);
    const std::string_view text = CutAtNul(raw);
    const std::size_t base = document_.OffsetOf(line, 1);
    auto add = [&](int from, int to, int type) {
      // Holds both columns to `text`, the line as CutAtNul leaves it, so nothing beyond it is
      // coloured and an empty stretch adds no token.
      from = std::clamp(from, 1, static_cast<int>(text.size()) + 1);
      to = std::clamp(to, from, static_cast<int>(text.size()) + 1);
      if (to > from) {
        tokens.push_back({base + static_cast<std::size_t>(from - 1),
                          base + static_cast<std::size_t>(to - 1), type});
      }
    };
    // A stretch without its blanks.
    auto add_words = [&](int from, int to, int type) {
      // Gives one token a word: columns 1 to 4 of "x y" become 1 to 2 and 3 to 4. Blanks at the
      // end leave an empty stretch, which `add` drops.
      while (from < to) {
        while (from < to &&
               IsBlank(static_cast<unsigned char>(text[static_cast<std::size_t>(from - 1)])))
          ++from;
        int end = from;
        while (end < to &&
               !IsBlank(static_cast<unsigned char>(text[static_cast<std::size_t>(end - 1)])))
          ++end;
        add(from, end, type);
        from = end;
      }
    };
    const LineRole role = info ? info->role : LineRole::kComment;
    const int size = static_cast<int>(text.size());
    if (role == LineRole::kTitle) {
      add(1, size + 1, kTokenTitle);
    } else if (role == LineRole::kTimerB) {
      std::size_t used = 0;
      ReadCNumber(text, &used);
      add_words(1, static_cast<int>(used) + 1, kTokenLength);
      add_words(static_cast<int>(used) + 1, size + 1, kTokenComment);
    } else if (role == LineRole::kComment) {
      // Only the outer blanks are cut: a comment stays one token, with the blanks between its
      // words.
      int end = size + 1;
      while (end > 1 &&
             IsBlank(static_cast<unsigned char>(text[static_cast<std::size_t>(end - 2)])))
        --end;
      int start = 1;
      while (start < end &&
             IsBlank(static_cast<unsigned char>(text[static_cast<std::size_t>(start - 1)])))
        ++start;
      add(start, end, kTokenComment);
    } else {
      if (role == LineRole::kPart) {
        add(1, 2, kTokenPart);
        // The character after the part letter is not compiled. The bound keeps a line of the
        // letter alone from reading past its end.
        add_words(2, std::min(3, size + 1), kTokenSkipped);
      }
      if (info) {
        // One part's compile is enough for the colours; on a shared line the other parts' commands
        // stand at the same columns and would only repeat the tokens.
        const auto [first, end] = a.OnLine(info->first_part(), line);
        for (const CompiledCommand* each = first; each != end; ++each) {
          const CompiledCommand& c = *each;
          if (TimedChar(c.ch)) {
            // "c+8" gives a note token for "c+" and a length token for "8"; a note without a
            // length gives an empty second stretch, and so one token.
            const int length = LengthStart(c, text);
            add(c.column, length, kTokenNote);
            add(length, c.last(), kTokenLength);
          } else {
            add(c.column, c.last(), StateChar(c.ch) ? kTokenState : kTokenControl);
          }
        }
      }
      while (skipped < a.skipped.size() && a.skipped[skipped].line < line) ++skipped;
      for (; skipped < a.skipped.size() && a.skipped[skipped].line == line; ++skipped) {
        add_words(a.skipped[skipped].column, a.skipped[skipped].end, kTokenSkipped);
      }
    }
    // Commands and passed-over runs were gathered one after the other; AddLine puts them in order
    // before they are written.
    writer.AddLine(tokens, document_);
  }
  return writer.Data();
}

Json ScoreService::FoldingRanges() {
  const Analysis& a = analysis();
  Json out = Json::array();
  std::set<std::pair<int, int>> seen;
  auto fold = [&](int first_line, int last_line, bool region) {
    // Folds are worked out in the compiler's lines, but a lone CR makes the editor's count run
    // ahead, so both ends are converted.
    const int from = document_.PositionOf(first_line, 1, encoding_).line;
    const int to = document_.PositionOf(last_line, 1, encoding_).line;
    // A fold within one line is of no use, and a loop that spans the same lines as a run of part
    // lines would repeat its fold.
    if (to <= from || !seen.emplace(from, to).second) return;
    Json j = {{"startLine", from}, {"endLine", to}};
    if (region) j["kind"] = "region";
    out.push_back(std::move(j));
  };
  // Each part's lines that follow each other, comments between them allowed.
  int run_part = -1, run_first = 0, run_last = 0;
  // Runs one past the last line on purpose: Line gives nullptr there, which closes the last run.
  for (int line = 3; line <= static_cast<int>(a.lines.size()); ++line) {
    const LineInfo* info = a.Line(line);
    const bool comment = info && info->role == LineRole::kComment;
    if (comment) continue;
    // -2 marks a shared line or the end of the score. It differs from every part and from the -1
    // that run_part starts with, and as it is negative, no fold is made of it.
    const int part = info && info->role == LineRole::kPart ? info->part : -2;
    if (part == run_part) {
      run_last = line;
      continue;
    }
    if (run_part >= 0) fold(run_first, run_last, true);
    run_part = part;
    run_first = run_last = line;
  }
  if (a.compiled) {
    const Timing& timing = a.timing();
    for (int p = 0; p < kPartCount; ++p) {
      auto line_of = [&](int record) {
        const CompiledCommand* c = a.CommandOf(p, record);
        // 0 is no line, so a loop that lacks one of its brackets fails the test below and is not
        // folded.
        return c ? c->line : 0;
      };
      for (const PartTiming::Loop& loop : timing.parts[static_cast<std::size_t>(p)].loops) {
        const int open = line_of(loop.open), close = line_of(loop.close);
        if (open > 0 && close > open) fold(open, close, false);
      }
    }
  }
  return out;
}

// Offers the fixes of the warnings on the lines that the range touches, whatever its columns are.
Json ScoreService::CodeActions(Range range, const std::string& uri) {
  const Analysis& a = analysis();
  const int from = document_.LineColumnOf(document_.Offset(range.start, encoding_)).first;
  const int to = document_.LineColumnOf(document_.Offset(range.end, encoding_)).first;
  Json actions = Json::array();
  for (const Diagnostic& d : a.diagnostics) {
    if (d.severity != Severity::kWarning) continue;
    const int line = std::max(d.line, 1);
    if (line < from || line > to) {
      // The fixes of the whole file are offered anywhere.
      if (d.kind != WarningKind::kLineEnds) continue;
    }
    // FixFor compiles the fixed text to check it, which is the costly step, so the lines are
    // compared first.
    const std::optional<Fix> fix = FixFor(a, document_, d, settings_);
    if (!fix) continue;
    Json edits = Json::array();
    for (const ByteEdit& e : fix->edits) {
      // Both ends are places in the text before any of the edits, which is how the protocol reads
      // several edits of one document.
      edits.push_back({{"range", ToJson(Range{document_.PositionOf(e.from, encoding_),
                                              document_.PositionOf(e.to, encoding_)})},
                       {"newText", e.text}});
    }
    actions.push_back({{"title", fix->title},
                       {"kind", "quickfix"},
                       {"isPreferred", true},
                       {"diagnostics", Json::array({DiagnosticJson(d, uri)})},
                       {"edit", {{"changes", {{uri, std::move(edits)}}}}}});
  }
  return actions;
}

std::string ScoreService::RollSvg() {
  const Analysis& a = analysis();
  // Without a YEX file there is no image to draw, and the caller gets an empty string.
  if (!a.compiled) return "";
  SvgOptions options;
  options.lanes = true;
  return YexToSvg(a.image, options);
}

Json ScoreService::Summary() {
  const Analysis& a = analysis();
  if (!a.compiled) return nullptr;
  // The plan and the summary are given the same play options, so the totals describe the song as
  // it was planned.
  const SongSummary summary =
      SummarizeSong(a.image, play::PlanSong(a.image, a.play_options), a.play_options);
  return {{"seconds", summary.total_seconds},
          {"total", TotalLine(summary)},
          {"loops", summary.loops},
          {"cut", summary.cut}};
}

}  // namespace mml2yex::service
