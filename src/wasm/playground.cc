/*
 * Keeps one song, from a compiled score or from YEX bytes, and serves it as JSON, MIDI, WAV
 * pieces, a roll drawing and audio with note marks. Load, and Compile when it has a file, pass the
 * bytes to Take, which parses them into the image; Describe then writes the messages. The summary,
 * the WAV stream and the player share a plan that is made on first use and dropped with the song.
 * RollDrawer works from an image alone and remembers what it last sent, so that it can send
 * differences.
 */
#include "wasm/playground.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "dump/listing.h"
#include "dump/svg.h"
#include "output/event_codes.h"
#include "play/midi.h"
#include "play/score_lines.h"
#include "play/score_lint.h"

namespace mml2yex::web {
namespace {

// Objects keep their keys in the order written, as the page reads them.
using Json = nlohmann::ordered_json;

// The library's strings hold the score's own bytes, which need not be
// UTF-8: a byte that is no part of a well-formed character is given as
// U+FFFD, so that the text is always valid JSON.
std::string Text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

bool Playground::Compile(std::string_view score, const std::string& name) {
  LineRecords lines;
  play::LineIndex index(lines);
  play::LintedScore linted = play::LintScoreText(score, name, {}, {&index});
  if (linted.outcome.yex) {
    Take(std::move(*linted.outcome.yex), &linted.diagnostics);
    // Take clears lines_, so the new records can go in only after it.
    lines_ = std::move(lines);
  } else {
    ok_ = false;
    yex_.clear();
    lines_.clear();
    plan_.reset();
  }
  // Comes last, since it reports ok_ and the title, and the list may have gained faults from Take.
  Describe(linted.diagnostics, linted.output);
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
  // A plan belongs to the image it was made from, so it must not outlive that image.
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

// Does not look at ok_: SummaryJson and SecondsAtLine return before calling it when there is no
// song. The reference holds until the next Compile or Load resets plan_.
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

const std::string& RollDrawer::Draw(const YexImage& image, int shown, bool played) {
  // The page holds another drawing, or none, or the roll of the other time axis.
  if (shown != id_ || played != played_) {
    legend_.clear();
    top_.clear();
    bottom_.clear();
    lanes_.clear();
  }
  // Raised only after the comparison with `shown`. With id_ at 3, a page that shows 3 gets the
  // differences, numbered 4; for another number the held pieces were emptied above, so that
  // everything counts as new.
  ++id_;
  texts_.clear();
  drawn_runs_.clear();
  played_ = played;
  SvgOptions options;
  options.played = played;
  const SvgLanes pieces(image, options);
  // A piece for the page: the index of its text.
  const auto give = [this](std::string text) {
    texts_.push_back(std::move(text));
    return Json(texts_.size() - 1);
  };
  // The piece `text`, or null when the page holds it already.
  const auto changed = [&give](std::string text, std::string& held) {
    // An empty `held` means that the page has no such piece, so the text is then given whatever it
    // is.
    if (!held.empty() && text == held) return Json();
    held = text;
    return give(std::move(text));
  };
  Json lanes = Json::array();
  std::map<int, Lane> drawn;
  for (int lane = 0; lane < pieces.lanes(); ++lane) {
    const int part = pieces.part(lane);
    Lane now;
    if (part >= 0) {
      for (const YexRecord& r : image.parts[part].records) {
        // Code in the high byte, parameter in the low: 0x12 and 0x34 give 0x1234, so that a record
        // compares as one number.
        now.records.push_back(static_cast<std::uint16_t>(r.code << 8 | r.param));
      }
    }
    now.scale = pieces.scale();
    now.width = pieces.StripWidth(lane);
    now.back_key = pieces.BackKey(lane);
    Lane* was = nullptr;
    if (const auto held = lanes_.find(part); held != lanes_.end()) was = &held->second;
    // As played, a part's loops and changes go on to the end of the song,
    // which the other parts make: its back says where that is.
    const bool same_strip = was && was->records == now.records && was->scale == now.scale &&
                            was->width == now.width && (!played || was->back_key == now.back_key);
    const bool same_back = was && was->back_key == now.back_key;
    Json runs;  // null: the same notes in the same rows, the same runs where they were
    if (same_strip && same_back) {
      now.runs = std::move(was->runs);
      now.laid = std::move(was->laid);
    } else {
      // Each run the page holds already is moved; the others are drawn.
      std::multimap<std::string, int> none;
      // Equal runs share a key, and an id is used up once taken: with 4 and 9 held under one key,
      // three such runs get 4, 9 and a new id. Runs left over go away with the old lanes.
      std::multimap<std::string, int>& held_runs = was ? was->runs : none;
      for (SvgNoteRun& run : pieces.NoteRuns(lane)) {
        int id;
        if (const auto held = held_runs.find(run.key); held != held_runs.end()) {
          id = held->second;
          held_runs.erase(held);
        } else {
          // next_run_ is not reset when the held pieces are emptied, so a new run does not get the
          // id of an older one.
          id = ++next_run_;
          texts_.push_back(pieces.NoteRunText(lane, run));
          drawn_runs_.emplace(id, texts_.size() - 1);
        }
        now.laid.push_back({id, run.tick, run.offset, run.x});
        // The key is moved out last, after the text has been drawn from `run`.
        now.runs.emplace(std::move(run.key), id);
      }
      runs = Json::array();
      for (const Lane::Laid& run : now.laid) {
        const auto text = drawn_runs_.find(run.id);
        runs.push_back({{"id", run.id},
                        {"x", run.x},
                        {"tick", run.tick},
                        {"offset", run.offset},
                        {"text", text != drawn_runs_.end() ? Json(text->second) : Json()}});
      }
    }
    lanes.push_back({{"part", part >= 0 ? std::string(1, PartLetter(part)) : ""},
                     {"top", pieces.top(lane)},
                     {"start", part >= 0 ? image.parts[part].start : 0},
                     {"back", same_back ? Json() : give(pieces.Back(lane))},
                     {"strip", same_strip ? Json() : give(pieces.Strip(lane))},
                     {"runs", std::move(runs)}});
    drawn[part] = std::move(now);
  }
  // Parts without a lane in this drawing are forgotten here, so one that returns later is sent
  // whole.
  lanes_ = std::move(drawn);
  const Json legend = changed(pieces.Legend(), legend_);
  const Json top = changed(pieces.Top(), top_);
  const Json bottom = changed(pieces.Bottom(), bottom_);
  json_ = Text({{"id", id_},
                {"width", pieces.width()},
                {"height", pieces.height()},
                {"legend", legend},
                {"top", top},
                {"bottom", bottom},
                {"bottomTop", pieces.bottom()},
                {"lanes", std::move(lanes)}});
  return json_;
}

std::vector<std::uint8_t> Playground::Midi(std::uint32_t parts) const {
  if (!ok_) return {};
  return play::MidiBytes(image_, options_, parts);
}

double Playground::SecondsAtLine(int line) const {
  if (!ok_) return 0;
  // A negative result becomes 0, the same as for no song.
  return std::max(0.0, play::SecondsAtLine(image_, options_, lines_, line, plan().total_seconds));
}

// Members are set up in the order of their declaration, and size_ relies on it: by then wav_ has
// put the header into piece_, whose length is added to 4 bytes a frame. A song of 44100 frames
// takes the header plus 176400 bytes.
WavStream::WavStream(const Playground& song, std::uint32_t parts)
    : renderer_(song.image(), song.plan(), song.options(), play::RenderOptions{kRate, parts}),
      wav_(piece_, kRate, song.image().title, renderer_.total()),
      // The header, then two channels of 16 bits a frame.
      size_(static_cast<std::int64_t>(piece_.bytes.size()) + renderer_.total() * 4) {}

const std::vector<std::uint8_t>& WavStream::Next() {
  // The first piece already holds the header, so it is not cleared. Later calls empty it first,
  // and once the renderer is done it stays empty, which ends the file. The same buffer is returned
  // each time, so a piece must be used before the next call.
  if (!first_) piece_.bytes.clear();
  first_ = false;
  // Pieces of about a second: few calls, little held.
  constexpr std::size_t kPieceBytes = 4 * kRate;
  std::array<float, 2 * play::SongRenderer::kMaxBlock> frames;
  // The size is tested between blocks, so a piece can pass kPieceBytes by part of a block.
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
  // One event is held ahead. The walk starts at the song's beginning whatever start_frame is, so
  // the first Render passes over the earlier events.
  have_next_ = walk_.Next(&next_);
}

int Player::Render(int frames) {
  buffer_.clear();
  marks_.clear();
  const std::int64_t from = renderer_.frame();
  std::array<float, 2 * play::SongRenderer::kMaxBlock> block;
  // The indices point into marks_, just cleared, so none may carry over. A slot that two calls
  // share can therefore get a mark from each.
  last_mark_.fill(-1);
  // At least one block, however few frames are asked for.
  do {
    // Another block follows only if a full one still fits: were kMaxBlock 512 and the blocks full,
    // 1200 frames asked for would give 1024, and 100 would give 512.
    const int n = renderer_.Next(block.data());
    if (n == 0) break;
    buffer_.insert(buffer_.end(), block.begin(), block.begin() + 2 * n);
  } while (static_cast<int>(buffer_.size() / 2) + play::SongRenderer::kMaxBlock <= frames);
  // The notes of these frames, and those passed over before them.
  const std::int64_t to = renderer_.frame();
  // An event at or past `to` stays in next_ for the next call.
  while (have_next_ && play::FramesOf(next_.seconds, kRate) < to) {
    const play::PartEvent& e = next_.event;
    const bool on = e.kind == play::EventKind::kNoteOn;
    const std::int64_t at = play::FramesOf(next_.seconds, kRate);
    if ((on || e.kind == play::EventKind::kNoteOff) && (parts_ & (1u << next_.part)) &&
        at >= from) {
      const std::int32_t offset = on ? e.offset : -1;
      std::int64_t& last = last_mark_[next_.part];
      // A note that starts at frame 520 and ends at 700 has both changes in slot 2, as 520 / 256
      // and 700 / 256 are both 2: one mark is left, at 520 with offset -1.
      if (last >= 0 && marks_[last].frame / kMarkSlotFrames == at / kMarkSlotFrames) {
        marks_[last].offset = offset;
      } else {
        last = static_cast<std::int64_t>(marks_.size());
        marks_.push_back({static_cast<std::int32_t>(at), next_.part, offset});
      }
    }
    // Runs for events that give no mark too; otherwise the loop would stay on the same one.
    have_next_ = walk_.Next(&next_);
  }
  return static_cast<int>(buffer_.size() / 2);
}

}  // namespace mml2yex::web
