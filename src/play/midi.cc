#include "play/midi.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "output/yex_format.h"
#include "play/loop_tree.h"
#include "play/voices.h"

namespace mml2yex::play {
namespace {

constexpr std::uint8_t kMetaText = 0x01;
constexpr std::uint8_t kMetaTrackName = 0x03;
constexpr std::uint8_t kMetaMarker = 0x06;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
constexpr std::uint8_t kMetaTempo = 0x51;

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControl = 0xB0;
constexpr std::uint8_t kProgram = 0xC0;
constexpr std::uint8_t kVolumeControl = 7;
constexpr std::uint8_t kPanControl = 10;

// A delta time is at most four bytes of seven bits.
constexpr std::uint32_t kMaxDelta = 0x0FFFFFFF;
// An empty text event, four bytes of delta before it, bridges a silence
// longer than one delta time holds.
constexpr std::uint8_t kFiller[] = {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, kMetaText, 0x00};
// A chunk's length is a 32-bit field.
constexpr std::uint64_t kMaxTrackBytes = 0xFFFFFFFF;
// What a full track still needs: a note-off and its end, both at delta 0.
constexpr std::uint64_t kEndReserve = 2 * (1 + 3);

int VlqSize(std::uint32_t v) {
  int n = 1;
  while (v >>= 7) ++n;
  return n;
}

// Puts `v` as a variable-length quantity into `out`; returns its size.
int PutVlq(std::uint32_t v, std::uint8_t* out) {
  const int n = VlqSize(v);
  for (int i = n - 1; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>((v & 0x7F) | (i == n - 1 ? 0 : 0x80));
    v >>= 7;
  }
  return n;
}

// The events of one track, as bytes into a sink, or only counted when there
// is none. Both runs of a track take the same events, so the count is the
// chunk's length.
class TrackOut {
 public:
  // `enough`: when counting, the length past which the count may stop.
  explicit TrackOut(ByteSink* sink, std::uint64_t enough = kNoMidiLimit)
      : sink_(sink), enough_(enough) {}

  // Counted past `enough`: the walk that makes the track may stop.
  bool enough() const { return bytes_ > enough_; }

  // Adds an event at `tick` (never before the last one) made of `head`, then
  // `body`. Once the track cannot hold more than its end, it drops every
  // event but a `final` one, which it puts at the last tick written; false
  // for a dropped event.
  bool Event(std::int64_t tick, const std::uint8_t* head, std::size_t head_size,
             const std::uint8_t* body = nullptr, std::size_t body_size = 0, bool final = false) {
    if (full_ && !final) return false;
    const std::uint64_t delta = full_ ? 0 : static_cast<std::uint64_t>(tick - tick_);
    const std::uint64_t fillers = delta > kMaxDelta ? (delta - 1) / kMaxDelta : 0;
    const std::uint64_t rest = delta - fillers * kMaxDelta;
    const std::uint64_t size = fillers * sizeof kFiller +
                               VlqSize(static_cast<std::uint32_t>(rest)) + head_size + body_size;
    if (bytes_ + size + kEndReserve > kMaxTrackBytes && !full_) {
      full_ = true;
      if (!final) return false;
    }
    if (full_) {
      const std::uint8_t zero = 0;
      Put(&zero, 1);
    } else {
      for (std::uint64_t i = 0; i < fillers; ++i) Put(kFiller, sizeof kFiller);
      std::uint8_t vlq[4];
      Put(vlq, PutVlq(static_cast<std::uint32_t>(rest), vlq));
      tick_ = tick;
    }
    Put(head, head_size);
    if (body_size > 0) Put(body, body_size);
    return true;
  }

  bool Meta(std::int64_t tick, std::uint8_t type, const std::uint8_t* data, std::size_t size,
            bool final = false) {
    std::uint8_t head[6] = {0xFF, type};
    const int n = PutVlq(static_cast<std::uint32_t>(size), head + 2);
    return Event(tick, head, 2 + n, data, size, final);
  }

  bool Text(std::int64_t tick, std::uint8_t type, const std::string& text) {
    return Meta(tick, type, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }

  void End(std::int64_t tick) { Meta(tick, kMetaEndOfTrack, nullptr, 0, true); }

  std::uint64_t size() const { return bytes_; }

  void Flush() {
    if (sink_ && used_ > 0) sink_->Write(buffer_.data(), used_);
    used_ = 0;
  }

 private:
  void Put(const std::uint8_t* data, std::size_t size) {
    bytes_ += size;
    if (!sink_) return;
    if (used_ + size > buffer_.size()) {
      Flush();
      if (size > buffer_.size()) {
        sink_->Write(data, size);
        return;
      }
    }
    std::copy(data, data + size, buffer_.data() + used_);
    used_ += size;
  }

  ByteSink* sink_;
  std::uint64_t enough_;
  std::uint64_t bytes_ = 0;
  std::int64_t tick_ = 0;
  bool full_ = false;
  std::array<std::uint8_t, 4096> buffer_;
  std::size_t used_ = 0;
};

void WriteTempo(TrackOut& out, std::int64_t tick, int nb, double clock_hz) {
  const std::uint32_t us = MidiTempo(nb, clock_hz);
  const std::uint8_t data[] = {static_cast<std::uint8_t>(us >> 16),
                               static_cast<std::uint8_t>(us >> 8), static_cast<std::uint8_t>(us)};
  out.Meta(tick, kMetaTempo, data, sizeof data);
}

// Track 0: the title, and the tempo wherever the song changes it. The 't'
// records that some tick meets count as one change, the last of them, and
// those that leave the tempo as it was give nothing. They are read from the
// parts' loops, not from a walk of every event of the song.
void WriteConductor(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
                    TrackOut& out) {
  const std::int64_t end = plan.end_tick;
  if (!image.title.empty()) out.Text(0, kMetaTrackName, image.title);
  WriteTempo(out, 0, image.timer_b, options.clock_hz);
  std::vector<LoopTree> trees;
  std::vector<const LoopTree*> parts;
  trees.reserve(kPartCount);
  for (const YexPart& part : image.parts) {
    trees.emplace_back(part);
    parts.push_back(&trees.back());
  }
  SongTempo tempo(parts, {MaxTicks(options), options.max_records});
  int written = image.timer_b;
  int wanted = written;
  std::int64_t wanted_tick = 0;
  auto flush = [&] {
    if (wanted != written) WriteTempo(out, wanted_tick, wanted, options.clock_hz);
    written = wanted;
  };
  std::int64_t tick;
  int value;
  // A change at the end tick has no note left to time.
  while (tempo.NextChange(end, wanted, &tick, &value)) {
    if (tick != wanted_tick) flush();
    wanted = value;
    wanted_tick = tick;
  }
  flush();
  out.End(end);
}

// The track of one part. Volume, pan and timbre changes wait until the tick
// moves on or a note starts, so that the changes one tick holds give one
// event each, after the note-off of that tick; the part's state before its
// first change (voice 0, full volume, both sides) goes out at tick 0 with it.
class PartTrack {
 public:
  PartTrack(const YexImage& image, const SongPlan& plan, const PlayOptions& options, int part,
            TrackOut& out)
      : image_(image),
        shape_(plan.parts[part]),
        end_(plan.end_tick),
        max_tick_(MaxTicks(options)),
        max_records_(options.max_records),
        part_(part),
        channel_(static_cast<std::uint8_t>(MidiChannel(part))),
        out_(out) {}

  void Write() {
    const std::uint8_t name = static_cast<std::uint8_t>(PartLetter(part_));
    out_.Meta(0, kMetaTrackName, &name, 1);
    bool loop_start_due = shape_.loops && shape_.loop_start <= end_;
    bool loop_end_due = shape_.loops;
    std::int64_t stop = end_;
    PartWalker walker(image_.parts[part_], part_, max_tick_, nullptr, max_records_);
    PartEvent e;
    while (!out_.enough() && walker.Next(&e)) {
      if (e.tick > end_) break;
      if (loop_start_due && e.tick >= shape_.loop_start) {
        if (pending_ && pending_tick_ < shape_.loop_start) Flush();
        Marker(shape_.loop_start, "loopStart");
        loop_start_due = false;
      }
      if (e.kind == EventKind::kStop) {
        stop = e.tick;
        break;
      }
      switch (e.kind) {
        case EventKind::kNoteOff:
          if (pending_ && pending_tick_ < e.tick) Flush();
          NoteOff(e.tick, false);
          break;
        case EventKind::kNoteOn: {
          if (e.tick >= end_) break;  // it would not sound
          Flush();
          // A drum is struck on General MIDI's drum channel, on the key of
          // its sound, as loud as the part's volume: that channel's volume
          // and pan are every drum part's, and left as they are.
          const bool drum = VoiceOf(timbre_).source == Source::kDrums;
          if (drum && pan_ == 0) break;  // heard on neither side
          const std::uint8_t channel = drum ? kDrumChannel : channel_;
          const int key = drum ? MidiDrumKey(DrumOf(e.value)) : e.value;
          const int velocity = drum ? std::max(1, MidiVolume(attenuation_)) : kNoteVelocity;
          if (Channel(e.tick, kNoteOn, static_cast<std::uint8_t>(key),
                      static_cast<std::uint8_t>(velocity), false, channel)) {
            sounding_ = true;
            key_ = static_cast<std::uint8_t>(key);
            note_channel_ = channel;
          }
          break;
        }
        case EventKind::kVolume:
        case EventKind::kPan:
        case EventKind::kTimbre:
          if (e.tick >= end_) break;
          if (pending_ && pending_tick_ != e.tick) Flush();
          if (e.kind == EventKind::kVolume) attenuation_ = e.value;
          if (e.kind == EventKind::kPan) pan_ = e.value & 0xC0;
          if (e.kind == EventKind::kTimbre) timbre_ = e.value;
          pending_ = true;
          pending_tick_ = e.tick;
          break;
        case EventKind::kLoopBack:
          // The first time round is the loop; the body's last changes belong before its end.
          if (!loop_end_due) break;
          if (pending_) Flush();
          Marker(e.tick, "loopEnd");
          loop_end_due = false;
          break;
        default: break;  // the tempo is the conductor's
      }
    }
    if (loop_start_due && shape_.loop_start <= stop) Marker(shape_.loop_start, "loopStart");
    // Changes still waiting are dropped: no note follows them.
    if (sounding_) NoteOff(stop, true);
    out_.End(stop);
  }

 private:
  bool Channel(std::int64_t tick, std::uint8_t status, std::uint8_t a, std::uint8_t b,
               bool final = false, int channel = -1) {
    const std::uint8_t data[] = {
        static_cast<std::uint8_t>(status | (channel < 0 ? channel_ : channel)), a, b};
    return out_.Event(tick, data, status == kProgram ? 2 : 3, nullptr, 0, final);
  }

  void NoteOff(std::int64_t tick, bool final) {
    if (!sounding_) return;
    if (Channel(tick, kNoteOff, key_, 0, final, note_channel_)) sounding_ = false;
  }

  void Marker(std::int64_t tick, const std::string& text) { out_.Text(tick, kMetaMarker, text); }

  // The changes that wait, as far as they differ from what the track has
  // said. A silent pan is volume 0; the pan that was heard stays.
  void Flush() {
    if (!pending_) return;
    pending_ = false;
    const std::int64_t tick = pending_tick_;
    // The voice by its name, and the General MIDI program nearest to it;
    // '@' numbers past the bank are the voice they pick. The drums have
    // their own channel, which needs no program.
    const Voice& voice = VoiceOf(timbre_);
    if (VoiceNumber(timbre_) != voice_) {
      voice_ = VoiceNumber(timbre_);
      out_.Text(tick, kMetaText, "voice " + std::to_string(voice_) + ": " + voice.name);
    }
    if (voice.source != Source::kDrums && voice.midi_program != program_) {
      Channel(tick, kProgram, static_cast<std::uint8_t>(voice.midi_program), 0);
      program_ = voice.midi_program;
    }
    const int volume = pan_ == 0 ? 0 : MidiVolume(attenuation_);
    if (volume != volume_) {
      Channel(tick, kControl, kVolumeControl, static_cast<std::uint8_t>(volume));
      volume_ = volume;
    }
    if (pan_ != 0) {
      const int pan = pan_ == 0x80 ? 0 : pan_ == 0x40 ? 127 : 64;
      if (pan != pan_cc_) {
        Channel(tick, kControl, kPanControl, static_cast<std::uint8_t>(pan));
        pan_cc_ = pan;
      }
    }
  }

  const YexImage& image_;
  const PartShape& shape_;
  const std::int64_t end_;
  const std::int64_t max_tick_;
  const std::int64_t max_records_;
  const int part_;
  const std::uint8_t channel_;
  TrackOut& out_;

  // The part's state, and what the track has said of it (-1 for nothing yet).
  int timbre_ = 0;
  int attenuation_ = kStartAttenuation;
  int pan_ = 0xC0;
  int voice_ = -1;
  int program_ = -1;
  int volume_ = -1;
  int pan_cc_ = -1;
  bool pending_ = true;  // the state before any change, at tick 0
  std::int64_t pending_tick_ = 0;

  bool sounding_ = false;
  std::uint8_t key_ = 0;
  std::uint8_t note_channel_ = 0;
};

void PutU32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

// The events of a track: 0 is the conductor's, then one for each part of `parts`.
void TrackEvents(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
                 const std::vector<int>& parts, int track, TrackOut& out) {
  if (track == 0) {
    WriteConductor(image, plan, options, out);
  } else {
    PartTrack(image, plan, options, parts[static_cast<std::size_t>(track - 1)], out).Write();
  }
}

constexpr std::size_t kHeaderBytes = 14;
constexpr std::uint64_t kTrackHeadBytes = 8;

void PutTrackHead(ByteSink& sink, std::uint64_t size) {
  std::uint8_t head[8] = {'M', 'T', 'r', 'k'};
  PutU32(head + 4, static_cast<std::uint32_t>(size));
  sink.Write(head, sizeof head);
}

class VectorSink : public ByteSink {
 public:
  void Write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  std::vector<std::uint8_t> bytes;
};

}  // namespace

std::uint32_t MidiTempo(int nb, double clock_hz) {
  const double us = std::round(kTicksPerQuarter * TickSeconds(nb, clock_hz) * 1e6);
  if (!(us >= 1)) return 1;
  return static_cast<std::uint32_t>(std::min(us, 16777215.0));
}

int MidiVolume(int attenuation) {
  const double db = -0.75 * attenuation;
  const double cc = std::round(127 * std::pow(10.0, db / 40));
  return static_cast<int>(std::clamp(cc, 0.0, 127.0));
}

double MidiAttenuation(int cc) { return -40 * std::log10(cc / 127.0) / 0.75; }

MidiFile::MidiFile(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
                   std::uint32_t part_mask, std::uint64_t max_bytes)
    : image_(image), plan_(plan), options_(options) {
  for (int part = 0; part < kPartCount; ++part) {
    if (plan.parts[part].plays && (part_mask >> part & 1)) parts_.push_back(part);
  }
  size_ = kHeaderBytes;
  for (int track = 0; track <= static_cast<int>(parts_.size()) && size_ <= max_bytes; ++track) {
    TrackOut counter(nullptr, max_bytes - size_);
    TrackEvents(image, plan, options, parts_, track, counter);
    track_bytes_.push_back(counter.size());
    size_ += kTrackHeadBytes + counter.size();
  }
  over_ = size_ > max_bytes;
}

void MidiFile::Write(ByteSink& sink) const {
  const int tracks = 1 + static_cast<int>(parts_.size());
  const std::uint8_t header[kHeaderBytes] = {
      'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, static_cast<std::uint8_t>(tracks), 0, kMidiDivision};
  sink.Write(header, sizeof header);
  for (int track = 0; track < tracks; ++track) {
    PutTrackHead(sink, track_bytes_[static_cast<std::size_t>(track)]);
    TrackOut out(&sink);
    TrackEvents(image_, plan_, options_, parts_, track, out);
    out.Flush();
  }
}

void WriteMidi(const YexImage& image, const SongPlan& plan, const PlayOptions& options,
               std::uint32_t part_mask, ByteSink& sink) {
  MidiFile(image, plan, options, part_mask).Write(sink);
}

std::vector<std::uint8_t> MidiBytes(const YexImage& image, const PlayOptions& options,
                                    std::uint32_t part_mask) {
  VectorSink sink;
  WriteMidi(image, PlanSong(image, options), options, part_mask, sink);
  return std::move(sink.bytes);
}

}  // namespace mml2yex::play
