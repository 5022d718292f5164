/*
 * Runs the lint over a score and turns what the reporter and the observer hear into tables that
 * can be asked by line and column, by record or by tick. Analyze points both at one Analysis,
 * which they fill while the lint runs; SortOut then gives the lines their roles and builds the way
 * back from records to commands, so it has to come after. The lookups are binary searches, which
 * rest on each part's commands standing in order of line and column. Times are worked out
 * separately from the parsed image, when timing() is first called.
 */
#include "service/analysis.h"

#include <algorithm>

#include "mml/command_chars.h"
#include "mml/forms.h"
#include "mml/line_source.h"
#include "mml/lint.h"
#include "output/event_codes.h"
#include "output/timer_b.h"
#include "play/score_lint.h"

namespace mml2yex::service {
namespace {

// Keeps what the lint tells, as `mml2yex --lint` prints it (the kinds
// turned off are dropped before it comes here).
class KeepingReporter : public Reporter {
 public:
  explicit KeepingReporter(Analysis& a) : a_(a) {}
  void Output(std::string_view) override {}
  void Report(const Diagnostic& d) override { a_.diagnostics.push_back(d); }
  // Only the lines of what is counted past the most that are told.
  void ErrorText(std::string_view text) override {
    // The name is cut off only where it leads the text, and the newlines at the end go too, so
    // "song: text\n" under the name "song" is kept as "text".
    const std::string prefix = a_.name + ": ";
    if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    a_.counted_only.emplace_back(text);
  }

 private:
  Analysis& a_;
};

// Notes every command of every pass, the record it wrote and where its
// part stands as written, and what the line's first compile passed over.
class Recorder : public TranslationObserver {
 public:
  explicit Recorder(Analysis& a) : a_(a) {}
  void TitleLine(std::string_view, bool) override {}
  void TimerBLine(std::string_view) override {}
  // Skipped is not told its line, so the line read last is remembered for it here.
  void LineRead(int, int line, std::string_view) override { line_ = line; }
  void Command(const CommandEvent& e) override {
    CompiledCommand c;
    c.line = e.line;
    c.column = static_cast<std::uint16_t>(e.column);
    c.end = static_cast<std::uint16_t>(e.end);
    c.form_end = static_cast<std::uint16_t>(e.form_end);
    c.part = static_cast<std::uint8_t>(e.part);
    c.ch = static_cast<std::uint8_t>(e.ch);
    c.code = static_cast<std::int16_t>(e.code);
    c.param = static_cast<std::uint8_t>(e.param);
    c.octave = static_cast<std::uint8_t>(e.octnum);
    c.length = static_cast<std::uint8_t>(e.defnotelength);
    c.first_compile = e.first_compile;
    // Taken before this command's own length is added, so it is the tick where the command starts:
    // two notes of 24 ticks at the head of a part get 0 and 24. A loop's body counts once here,
    // however often it is played.
    c.written_tick = static_cast<std::int32_t>(ticks_[e.part]);
    if (e.code >= 0) {
      // Numbers run from 0 within each part and only commands with a code take one, which SortOut
      // relies on when it builds the table of records.
      c.record = records_[e.part]++;
      if (HasLengthParam(static_cast<std::uint8_t>(e.code))) ticks_[e.part] += e.param;
    }
    a_.commands[static_cast<std::size_t>(e.part)].push_back(c);
  }
  void Skipped(int column, int ch, bool first_compile) override {
    // Runs of what is passed over, the blanks between words left out.
    if (!first_compile || ch == ' ' || ch == '\t' || ch == '\r') return;
    std::vector<SkippedRun>& runs = a_.skipped;
    // `end` is one past the last column, so a character joins the run only when it follows
    // directly: columns 5, 6 and 7 give {5, 8}. A blank is never added, so what comes after it
    // starts a new run.
    if (!runs.empty() && runs.back().line == line_ && runs.back().end == column) {
      ++runs.back().end;
    } else {
      runs.push_back({line_, column, column + 1});
    }
  }
  void LineDone(bool) override {
    // Lines are indexed by their own number, counted from 1, hence the one extra element.
    if (a_.lines.size() <= static_cast<std::size_t>(line_)) a_.lines.resize(line_ + 1);
    a_.lines[line_].compiled = true;
  }
  void PartDone(int) override {}

 private:
  Analysis& a_;
  int line_ = 0;
  std::array<int, kPartCount> records_{};
  std::array<std::int64_t, kPartCount> ticks_{};
};

// Lines take their role from their first character, by the compiler's own
// choice of the lines a pass compiles.
void SortOut(Analysis& a, std::string_view text) {
  // Each pass adds the runs of the lines it compiles first.
  std::sort(a.skipped.begin(), a.skipped.end(), [](const SkippedRun& x, const SkippedRun& y) {
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  // The lines as the compiler reads them.
  std::vector<std::string_view> lines;
  // A newline at the very end opens no further line, while an empty line in the middle is kept:
  // "a\n\nb" gives three lines and "a\n" gives one.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Lines that the compiler never finished get an entry too. The table only grows, so the
  // `compiled` marks set by the recorder stay.
  if (a.lines.size() < lines.size() + 1) a.lines.resize(lines.size() + 1);
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    LineInfo& info = a.lines[n];
    const std::string_view line = lines[n - 1];
    if (n == 1) {
      info.role = LineRole::kTitle;
    } else if (n == 2) {
      info.role = LineRole::kTimerB;
    } else {
      const int first = line.empty() ? kNoChar : static_cast<unsigned char>(line[0]);
      if (IsPartLetter(first)) {
        info.role = LineRole::kPart;
        info.part = first - 'A';
      } else if (SelectLine(first, 0).keepgoing) {
        info.role = LineRole::kShared;
      }
    }
  }
  // Turns the numbering round: entry r of a part's `records` is the index in `commands` of the
  // command that wrote record r. Commands without a record are stepped over, so the two indices
  // drift apart.
  for (int p = 0; p < kPartCount; ++p) {
    const std::vector<CompiledCommand>& commands = a.commands[static_cast<std::size_t>(p)];
    std::vector<int>& records = a.records[static_cast<std::size_t>(p)];
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (commands[i].record >= 0) records.push_back(static_cast<int>(i));
    }
  }
}

// Fills in when each record of a part is first reached, and the part's loops. Whatever is not
// reached, or has no end, is left at kFar, and a record that is no loop bracket keeps -1 in
// `bracket_of`.
void TimePart(const YexPart& part, const play::LoopTree& tree, PartTiming& t) {
  t.first_tick.assign(part.records.size(), play::kFar);
  t.bracket_of.assign(part.records.size(), -1);
  t.l_record = tree.has_l() ? tree.l_record() : -1;
  const play::LoopTree::Node& whole = tree.part();
  t.end_tick = whole.ends ? whole.whole.ticks : play::kFar;
  const std::size_t played = tree.records().size();
  // The check keeps the index inside the table when the tree already covers every record.
  if (played < part.records.size()) t.first_tick[played] = t.end_tick;  // its end-of-part record
  // Every node, depth first from the part.
  std::vector<int> stack = {play::LoopTree::kPart};
  while (!stack.empty()) {
    const int id = stack.back();
    stack.pop_back();
    const play::LoopTree::Node& n = tree.node(id);
    // The kids come off the stack last first, so `loops` is not in order of time; `bracket_of` is
    // the way from a bracket's record to its loop.
    for (int k = n.kids_begin; k < n.kids_end; ++k) stack.push_back(tree.kid(k));
    if (n.kind == play::LoopTree::Node::Kind::kRecord) {
      t.first_tick[static_cast<std::size_t>(n.first)] = n.start_tick;
      continue;
    }
    if (n.kind != play::LoopTree::Node::Kind::kLoop) continue;
    PartTiming::Loop loop;
    loop.open = n.open;
    loop.close = n.close;
    loop.count = n.count;
    loop.round_ticks = n.body_ends ? n.once.ticks : play::kFar;
    loop.rounds = n.ends ? n.rounds : play::kFar;
    loop.start_tick = n.start_tick;
    const int index = static_cast<int>(t.loops.size());
    t.loops.push_back(loop);
    if (n.open >= 0) {
      t.first_tick[static_cast<std::size_t>(n.open)] = n.start_tick;
      t.bracket_of[static_cast<std::size_t>(n.open)] = index;
    }
    // The closing bracket is first met after one round: a loop that starts at tick 48 with a round
    // of 96 has it at 144. With either value at kFar nothing is added, so the mark stays
    // recognisable.
    if (n.close >= 0) {
      t.first_tick[static_cast<std::size_t>(n.close)] =
          n.body_ends && n.start_tick < play::kFar ? n.start_tick + n.once.ticks : play::kFar;
      t.bracket_of[static_cast<std::size_t>(n.close)] = index;
    }
  }
}

// Gathers the ticks at which something starts or ends in any part, then gives each its time in
// seconds. Ticks beyond max_tick are dropped first, which also keeps the work within the play
// options' limit.
std::shared_ptr<const Timing> TimeSong(const YexImage& image, const play::PlayOptions& options) {
  auto timing = std::make_shared<Timing>();
  timing->max_tick = play::MaxTicks(options);
  // Held by pointer so that the trees stay where they are while this vector grows; `parts` keeps
  // their bare addresses, which SongCounts is given below.
  std::vector<std::unique_ptr<play::LoopTree>> trees;
  std::vector<const play::LoopTree*> parts;
  bool tempo = false;
  std::vector<std::int64_t> ticks;
  for (int p = 0; p < kPartCount; ++p) {
    trees.push_back(std::make_unique<play::LoopTree>(image.parts[p]));
    TimePart(image.parts[p], *trees.back(), timing->parts[p]);
    parts.push_back(trees.back().get());
    // A tempo change in one part puts the whole song on the slower path, so all parts are gone
    // through before any time is worked out.
    tempo = tempo || trees.back()->has_tempo();
    for (std::int64_t t : timing->parts[p].first_tick) {
      if (t <= timing->max_tick) ticks.push_back(t);
    }
    if (timing->parts[p].end_tick <= timing->max_tick) ticks.push_back(timing->parts[p].end_tick);
  }
  std::sort(ticks.begin(), ticks.end());
  ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
  timing->seconds.reserve(ticks.size());
  if (!tempo) {
    // Without tempo changes every tick lasts equally long, and one multiplication gives the time.
    const double tick_seconds = TickSeconds(image.timer_b, options.clock_hz);
    for (std::int64_t t : ticks)
      timing->seconds.emplace_back(t, static_cast<double>(t) * tick_seconds);
  } else {
    // With tempo changes the length of a tick varies, so the timer counts up to each tick are
    // asked for, in rising order, and turned into seconds by the prescale and the clock.
    play::SongCounts counts(parts, image.timer_b, {timing->max_tick, options.max_records});
    for (std::int64_t t : ticks) {
      timing->seconds.emplace_back(
          t, static_cast<double>(counts.CountsAt(t)) * kTimerBPrescale / options.clock_hz);
    }
  }
  return timing;
}

}  // namespace

// Only ticks noted by TimeSong have a time; there is no interpolation, and any other tick gives
// -1.
double Timing::SecondsAt(std::int64_t tick) const {
  const auto it = std::lower_bound(
      seconds.begin(), seconds.end(), tick,
      [](const std::pair<std::int64_t, double>& s, std::int64_t t) { return s.first < t; });
  return it != seconds.end() && it->first == tick ? it->second : -1.0;
}

// The result is a half-open range of pointers into `commands`, empty when the part has nothing on
// the line. It holds only as long as that vector is not changed.
std::pair<const CompiledCommand*, const CompiledCommand*> Analysis::OnLine(int part,
                                                                           int line) const {
  const std::vector<CompiledCommand>& c = commands[static_cast<std::size_t>(part)];
  const auto from = std::lower_bound(c.begin(), c.end(), line,
                                     [](const CompiledCommand& x, int l) { return x.line < l; });
  const auto to = std::upper_bound(from, c.end(), line,
                                   [](int l, const CompiledCommand& x) { return l < x.line; });
  return {c.data() + (from - c.begin()), c.data() + (to - c.begin())};
}

// On a line shared by several parts, one part's commands stand for all. The search goes on after a
// match, so of overlapping commands the one starting last wins: with one over columns 3 to 9 and
// another over 5 to 7, column 6 finds the second.
const CompiledCommand* Analysis::CommandAt(int line, int column) const {
  const LineInfo* info = Line(line);
  if (!info || (info->role != LineRole::kPart && info->role != LineRole::kShared)) return nullptr;
  const CompiledCommand* best = nullptr;
  const auto [from, to] = OnLine(info->first_part(), line);
  for (const CompiledCommand* c = from; c != to && c->column <= column; ++c) {
    if (column < c->last()) best = c;
  }
  return best;
}

const CompiledCommand* Analysis::CommandOf(int part, int record) const {
  const std::vector<int>& r = records[static_cast<std::size_t>(part)];
  if (record < 0 || static_cast<std::size_t>(record) >= r.size()) return nullptr;
  return &commands[static_cast<std::size_t>(part)]
                  [static_cast<std::size_t>(r[static_cast<std::size_t>(record)])];
}

// On a shared line, a command's counterparts are those at the same column in each part's own list;
// a part without one there adds nothing. On other lines the answer is the command itself.
std::vector<const CompiledCommand*> Analysis::EveryPart(const CompiledCommand& c) const {
  std::vector<const CompiledCommand*> all;
  const LineInfo* info = Line(c.line);
  if (!info || info->role != LineRole::kShared) return {&c};
  for (int p = 0; p < kPartCount; ++p) {
    const auto [from, to] = OnLine(p, c.line);
    const auto at = std::lower_bound(
        from, to, c.column, [](const CompiledCommand& x, int col) { return x.column < col; });
    if (at != to && at->column == c.column) all.push_back(at);
  }
  return all;
}

// The first call does the work and later ones return the same object, so `image` and
// `play_options` must be in place before it. A score that did not compile gets an empty Timing.
const Timing& Analysis::timing() const {
  if (!timing_) {
    timing_ = compiled ? TimeSong(image, play_options) : std::make_shared<Timing>();
  }
  return *timing_;
}

Analysis Analyze(std::string_view text, const std::string& name, const Settings& settings,
                 bool record, const Analysis* previous) {
  Analysis a;
  a.name = name;
  // Only a guess at the size, to save regrowing the vectors when nearly the same text is analysed
  // again; the result does not depend on `previous`.
  if (previous && record) {
    for (int p = 0; p < kPartCount; ++p) {
      a.commands[static_cast<std::size_t>(p)].reserve(
          previous->commands[static_cast<std::size_t>(p)].size() + 64);
    }
  }
  StringLineSource source{std::string(text)};
  KeepingReporter reporter(a);
  LintOptions lint;
  lint.disabled = settings.disabled;
  Recorder recorder(a);
  TranslationObservers also;
  // Without the recorder the tables of commands, records and skipped runs stay empty, while
  // diagnostics, image and line roles are still filled in.
  if (record) also.push_back(&recorder);
  // The lint's own entry, as mml2yex --lint runs it: every error, the
  // warnings, and those about the song as it plays.
  play::LintOutcome outcome = play::LintScore(source, name, reporter, lint, also);
  if (outcome.yex) {
    a.yex = std::move(*outcome.yex);
    ParsedYex parsed = ParseYex(a.yex);
    a.compiled = parsed.ok();
    a.image = std::move(parsed.image);
  }
  // Done even when no image came out, so that the lines of a score with errors have their roles
  // too.
  SortOut(a, text);
  return a;
}

// The kind's name follows in brackets, as in "message [kind]"; a diagnostic without a kind keeps
// its bare message.
std::string MessageWithKind(const Diagnostic& d) {
  if (d.kind == WarningKind::kNone) return d.message;
  return d.message + " [" + std::string(KindName(d.kind)) + "]";
}

}  // namespace mml2yex::service
