#include "wasm/playground.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "compile/compiler.h"
#include "dump/listing.h"
#include "dump/svg.h"
#include "mml/line_source.h"
#include "mml/lint.h"
#include "output/event_codes.h"
#include "play/midi.h"

namespace mml2yex::web {
namespace {

// Keeps what a compilation says, as `mml2yex --lint` would print it.
class KeepingReporter : public Reporter {
 public:
  void Output(std::string_view line) override { output.emplace_back(line); }
  void Report(const Diagnostic& d) override { diagnostics.push_back(d); }
  // Only the count of warnings comes here, which the page shows otherwise.
  void ErrorText(std::string_view) override {}

  std::vector<std::string> output;
  std::vector<Diagnostic> diagnostics;
};

// Notes, for each line, where each part's records from it begin: the
// records a pass has written so far are the commands that wrote one.
class LineIndex : public TranslationObserver {
 public:
  explicit LineIndex(LineRecords& lines) : lines_(lines) {}
  void TitleLine(std::string_view, bool) override {}
  void TimerBLine(std::string_view) override {}
  void LineRead(int, int, std::string_view) override {}
  void Command(const CommandEvent& e) override {
    if (e.code < 0) return;
    if (lines_.size() <= static_cast<std::size_t>(e.line)) {
      std::array<int, kPartCount> none;
      none.fill(-1);
      lines_.resize(e.line + 1, none);
    }
    int& first = lines_[e.line][e.part];
    if (first < 0) first = records_[e.part];
    ++records_[e.part];
  }
  void Skipped(int, int, bool) override {}
  void LineDone(bool) override {}
  void PartDone(int) override {}

 private:
  LineRecords& lines_;
  std::array<int, kPartCount> records_{};
};

// Objects keep their keys in the order written, as the page reads them.
using Json = nlohmann::ordered_json;

// The library's strings hold the score's own bytes, which need not be
// UTF-8: a byte that is no part of a well-formed character is given as
// U+FFFD, so that the text is always valid JSON.
std::string Text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

bool Playground::Compile(std::string_view score, const std::string& name) {
  StringLineSource source{std::string(score)};
  KeepingReporter reporter;
  Linter linter(name, reporter);
  LineRecords lines;
  LineIndex index(lines);
  YexBytes yex;
  bool compiled = false;
  try {
    yex = CompileScore(source, name, reporter, {&linter, &index});
    linter.Finish();
    compiled = true;
  } catch (const CompileError& e) {
    if (e.error_exit) reporter.Output("error");
    reporter.Report(e.diagnostic);
  }
  if (compiled) {
    Take(std::move(yex), &reporter.diagnostics);
    lines_ = std::move(lines);
  } else {
    ok_ = false;
    yex_.clear();
    lines_.clear();
    plan_.reset();
  }
  Describe(reporter.diagnostics, reporter.output);
  return ok_;
}

bool Playground::Load(YexBytes yex) {
  std::vector<Diagnostic> faults;
  Take(std::move(yex), &faults);
  Describe(faults, {});
  return ok_;
}

void Playground::Take(YexBytes yex, std::vector<Diagnostic>* faults) {
  ParsedYex parsed = ParseYex(yex);
  lines_.clear();
  plan_.reset();
  ok_ = parsed.ok();
  if (ok_) {
    yex_ = std::move(yex);
    image_ = std::move(parsed.image);
  } else {
    yex_.clear();
    for (const Fault& f : parsed.errors) {
      faults->push_back(FileDiagnostic("song.yex", "not a YEX file: " + f.message));
    }
  }
}

void Playground::Describe(const std::vector<Diagnostic>& diagnostics,
                          const std::vector<std::string>& output) {
  Json list = Json::array();
  for (const Diagnostic& d : diagnostics) {
    list.push_back({{"severity", d.severity == Severity::kError ? "error" : "warning"},
                    {"line", d.line},
                    {"column", d.column},
                    {"message", d.message},
                    {"kind", KindName(d.kind)},
                    {"text", FormatDiagnostic(d)},
                    {"notes", d.notes}});
  }
  Json j = {{"ok", ok_}, {"diagnostics", std::move(list)}, {"output", output}};
  if (ok_) j["title"] = image_.title;
  json_ = Text(j);
}

const play::SongPlan& Playground::plan() const {
  if (!plan_) plan_ = play::PlanSong(image_, options_);
  return *plan_;
}

std::string Playground::SummaryJson() const {
  if (!ok_) return "{}";
  const play::SongPlan& plan = this->plan();
  const SongSummary summary = SummarizeSong(image_, plan, options_);
  Json parts = Json::array();
  for (int part = 0; part < kPartCount; ++part) {
    const PartSummary& p = summary.parts[part];
    parts.push_back({{"part", std::string(1, PartLetter(part))},
                     {"events", p.events},
                     {"ticks", p.ticks},
                     {"played", p.played_ticks},
                     {"seconds", p.played_seconds},
                     {"plays", p.plays},
                     {"loops", p.loops},
                     {"loopTicks", p.loop_ticks},
                     {"loopSeconds", p.loop_seconds},
                     {"mark", PartMark(summary, part)}});
  }
  return Text({{"total", TotalLine(summary)},
               {"seconds", summary.total_seconds},
               {"frames", play::FramesOf(plan.total_seconds, kRate)},
               {"loops", summary.loops},
               {"cut", summary.cut},
               {"parts", std::move(parts)}});
}

std::string Playground::RollSvg() const {
  // The one place the roll is drawn: a lane for each part that plays, so
  // that ten parts stay apart on a page.
  SvgOptions options;
  options.lanes = true;
  return ok_ ? YexToSvg(image_, options) : "";
}

std::vector<std::uint8_t> Playground::Midi(std::uint32_t parts) const {
  if (!ok_) return {};
  return play::MidiBytes(image_, options_, parts);
}

double Playground::SecondsAtLine(int line) const {
  if (!ok_ || line < 0) return 0;
  // The first line from `line` on that gives a record, and each part's
  // first record from it.
  std::size_t at = static_cast<std::size_t>(line);
  while (at < lines_.size() &&
         std::all_of(lines_[at].begin(), lines_[at].end(), [](int r) { return r < 0; })) {
    ++at;
  }
  if (at >= lines_.size()) return 0;
  // The tick at which each part first comes to its record: the part cut
  // there, with a note in the record's place, plays the note then. Loops
  // only ever go back, so nothing after the record comes before it.
  std::int64_t tick = INT64_MAX;
  const std::int64_t max_tick = play::MaxTicks(options_);
  for (int part = 0; part < kPartCount; ++part) {
    const int index = lines_[at][part];
    const YexPart& p = image_.parts[part];
    if (index < 0 || static_cast<std::size_t>(index) >= p.records.size()) continue;
    YexPart cut = p;
    cut.records.resize(index);
    cut.records.push_back({p.records[index].offset, kCodeFirstNote, 1});
    play::PartWalker walker(cut, part, std::min(max_tick, tick));
    play::PartEvent e;
    while (walker.Next(&e)) {
      if (e.kind == play::EventKind::kNoteOn && e.offset == p.records[index].offset) {
        tick = std::min(tick, e.tick);
        break;
      }
    }
  }
  if (tick == INT64_MAX) return 0;
  play::SongWalk walk(image_, options_);
  play::SongEvent e;
  while (walk.PeekTick() < tick && walk.Next(&e)) {
  }
  return std::min(walk.SecondsAt(tick), plan().total_seconds);
}

WavStream::WavStream(const Playground& song, std::uint32_t parts)
    : renderer_(song.image(), song.plan(), song.options(), play::RenderOptions{kRate, parts}),
      wav_(piece_, kRate, song.image().title, renderer_.total()) {}

const std::vector<std::uint8_t>& WavStream::Next() {
  if (!first_) piece_.bytes.clear();
  first_ = false;
  // Pieces of about a second: few calls, little held.
  constexpr std::size_t kPieceBytes = 4 * kRate;
  std::array<float, 2 * play::SongRenderer::kMaxBlock> frames;
  while (piece_.bytes.size() < kPieceBytes && !renderer_.done()) {
    wav_.Write(frames.data(), renderer_.Next(frames.data()));
  }
  return piece_.bytes;
}

Player::Player(const Playground& song, std::uint32_t parts, std::int64_t start_frame)
    : renderer_(song.image(), song.plan(), song.options(), play::RenderOptions{kRate, parts}),
      walk_(song.image(), song.options()),
      parts_(parts) {
  renderer_.SkipTo(start_frame);
  have_next_ = walk_.Next(&next_);
}

int Player::Render(int frames) {
  buffer_.clear();
  marks_.clear();
  const std::int64_t from = renderer_.frame();
  std::array<float, 2 * play::SongRenderer::kMaxBlock> block;
  // At least one block, however few frames are asked for.
  do {
    const int n = renderer_.Next(block.data());
    if (n == 0) break;
    buffer_.insert(buffer_.end(), block.begin(), block.begin() + 2 * n);
  } while (static_cast<int>(buffer_.size() / 2) + play::SongRenderer::kMaxBlock <= frames);
  // The notes of these frames, and those passed over before them.
  const std::int64_t to = renderer_.frame();
  while (have_next_ && play::FramesOf(next_.seconds, kRate) < to) {
    const play::PartEvent& e = next_.event;
    const bool on = e.kind == play::EventKind::kNoteOn;
    const std::int64_t at = play::FramesOf(next_.seconds, kRate);
    if ((on || e.kind == play::EventKind::kNoteOff) && (parts_ & (1u << next_.part)) &&
        at >= from) {
      marks_.push_back({static_cast<std::int32_t>(at), next_.part, on ? e.offset : -1});
    }
    have_next_ = walk_.Next(&next_);
  }
  return static_cast<int>(buffer_.size() / 2);
}

}  // namespace mml2yex::web
