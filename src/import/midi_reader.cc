#include "import/midi_reader.h"

#include <algorithm>

namespace mml2yex::import {
namespace {

std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
int U16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }

// A track that cannot be read on: what is wrong, said once, ends it.
struct TrackStop {
  std::string why;
};

// Reads one track chunk's events from `p` to `end`.
class TrackReader {
 public:
  TrackReader(const std::uint8_t* begin, const std::uint8_t* end, int number, MidiFileData& out)
      : begin_(begin), p_(begin), end_(end), number_(number), out_(out) {}

  // True when the track had its end-of-track event.
  bool Read() {
    while (p_ < end_) {
      tick_ += Vlq("a delta time");
      if (Event()) return true;
    }
    return false;
  }

  std::uint64_t tick() const { return tick_; }

 private:
  [[noreturn]] void Stop(const std::string& what) const {
    throw TrackStop{what + " at byte " + std::to_string(p_ - begin_) + " of the track"};
  }
  std::uint8_t Byte(const char* what) {
    if (p_ >= end_) Stop(std::string("the track ends inside ") + what);
    return *p_++;
  }
  std::uint8_t Data(const char* what) {
    const std::uint8_t b = Byte(what);
    if (b & 0x80) {
      --p_;
      Stop("a status byte where " + std::string(what) + " was expected");
    }
    return b;
  }
  // A variable-length quantity: four bytes at most, as the file format has it.
  std::uint32_t Vlq(const char* what) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t b = Byte(what);
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    Stop(std::string(what) + " longer than four bytes");
  }
  const std::uint8_t* Bytes(std::uint32_t size, const char* what) {
    if (size > static_cast<std::size_t>(end_ - p_)) {
      Stop(std::string("the track ends inside ") + what + " of " + std::to_string(size) + " bytes");
    }
    const std::uint8_t* at = p_;
    p_ += size;
    return at;
  }

  // True at the end of the track.
  bool Event() {
    MidiEvent e;
    e.tick = tick_;
    std::uint8_t status = Byte("an event");
    if (status < 0x80) {
      if (running_ == 0) {
        --p_;
        Stop("a data byte with no status before it");
      }
      --p_;
      status = running_;
    }
    e.status = status;
    if (status < 0xF0) {
      running_ = status;
      e.a = Data("a note or value");
      const std::uint8_t kind = status & 0xF0;
      if (kind != 0xC0 && kind != 0xD0) e.b = Data("a note or value");
      if (kind == 0x90 && e.b == 0) e.status = static_cast<std::uint8_t>(0x80 | (status & 0x0F));
      out_.events.push_back(e);
      return false;
    }
    if (status == 0xF0 || status == 0xF7) {
      Bytes(Vlq("a SysEx length"), "a SysEx event");
      e.status = kStatusSysEx;
      out_.events.push_back(e);
      return false;
    }
    if (status != kStatusMeta) {
      --p_;
      Stop("a status byte that a file cannot hold (" + Hex(status) + ")");
    }
    e.a = Data("a meta event's type");
    const std::uint32_t size = Vlq("a meta event's length");
    const std::uint8_t* data = Bytes(size, "a meta event");
    if (e.a == kMetaEndOfTrack) return true;
    if (e.a == kMetaTempo) {
      if (size < 3) return false;  // no tempo: nothing to keep
      e.value = static_cast<std::uint32_t>(data[0] << 16 | data[1] << 8 | data[2]);
      if (e.value == 0) return false;
    } else if (e.a == kMetaTimeSignature) {
      if (size < 2 || data[0] == 0) return false;
      e.value = data[0];
      e.b = data[1];
    } else if (e.a == kMetaTrackName && number_ == 1 && out_.title.empty()) {
      out_.title.assign(reinterpret_cast<const char*>(data), size);
      return false;
    }
    out_.events.push_back(e);
    return false;
  }

  static std::string Hex(int b) {
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
  }

  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  int number_;
  MidiFileData& out_;
  std::uint64_t tick_ = 0;
  std::uint8_t running_ = 0;
};

}  // namespace

MidiFileData ReadMidi(const std::uint8_t* data, std::size_t size) {
  if (size == 0) throw MidiError("the file is empty");
  if (size < 4 || !std::equal(data, data + 4, "MThd")) {
    throw MidiError("not a Standard MIDI File: it does not begin with \"MThd\"");
  }
  if (size < 14) throw MidiError("the file ends inside its header");
  const std::uint32_t header = U32(data + 4);
  if (header < 6) throw MidiError("the header is " + std::to_string(header) + " bytes long, not 6");
  if (header > size - 8) throw MidiError("the file ends inside its header");
  MidiFileData out;
  out.format = U16(data + 8);
  const int declared = U16(data + 10);
  const int division = U16(data + 12);
  if (out.format == 2) {
    throw MidiError("format 2 (a set of independent songs) is not read: only format 0 and 1 are");
  }
  if (out.format > 2) throw MidiError("unknown format " + std::to_string(out.format));
  if (division & 0x8000) {
    const int frames = 256 - (division >> 8);
    throw MidiError("the file is timed in SMPTE frames (" + std::to_string(frames) +
                    " frames a second, " + std::to_string(division & 0xFF) +
                    " ticks a frame), not in ticks per quarter note: only the latter is read");
  }
  if (division == 0) throw MidiError("the division is 0 ticks per quarter note");
  out.division = division;

  std::size_t pos = 8 + header;
  std::vector<std::size_t> starts;  // of each track's events
  out.events.reserve(size / 4);     // a note-on in running status takes three bytes
  while (pos < size) {
    if (size - pos < 8) {
      out.warnings.push_back("the file ends inside a chunk's header, after " +
                             std::to_string(out.tracks) + " tracks");
      break;
    }
    const bool track = std::equal(data + pos, data + pos + 4, "MTrk");
    std::size_t length = U32(data + pos + 4);
    pos += 8;
    if (length > size - pos) {
      if (track) {
        out.warnings.push_back("track " + std::to_string(out.tracks + 1) + "'s chunk says " +
                               std::to_string(length) + " bytes, the file holds " +
                               std::to_string(size - pos) + ": read to the end of the file");
      }
      length = size - pos;
    }
    if (track) {
      starts.push_back(out.events.size());
      ++out.tracks;
      const std::string name = "track " + std::to_string(out.tracks);
      TrackReader reader(data + pos, data + pos + length, out.tracks, out);
      try {
        if (!reader.Read()) out.warnings.push_back(name + " has no end-of-track event");
      } catch (const TrackStop& stop) {
        out.warnings.push_back(name + ": " + stop.why + ": the rest of the track is dropped");
      }
    }
    pos += length;
  }
  if (out.tracks == 0) throw MidiError("the file holds no track");
  if (out.tracks != declared) {
    out.warnings.push_back("the header says " + std::to_string(declared) +
                           " tracks, the file holds " + std::to_string(out.tracks));
  }
  // The tracks merged, each in its order; at one tick the first track's
  // events first.
  if (starts.size() > 1) {
    starts.push_back(out.events.size());
    std::vector<std::pair<std::size_t, std::size_t>> cursors;  // next, end
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
      if (starts[k] < starts[k + 1]) cursors.emplace_back(starts[k], starts[k + 1]);
    }
    const std::vector<MidiEvent>& events = out.events;
    const auto later = [&events](const std::pair<std::size_t, std::size_t>& x,
                                 const std::pair<std::size_t, std::size_t>& y) {
      const std::uint64_t a = events[x.first].tick, b = events[y.first].tick;
      return a != b ? a > b : x.first > y.first;
    };
    std::make_heap(cursors.begin(), cursors.end(), later);
    std::vector<MidiEvent> merged;
    merged.reserve(events.size());
    while (!cursors.empty()) {
      std::pop_heap(cursors.begin(), cursors.end(), later);
      auto& c = cursors.back();
      merged.push_back(events[c.first++]);
      if (c.first == c.second) {
        cursors.pop_back();
      } else {
        std::push_heap(cursors.begin(), cursors.end(), later);
      }
    }
    out.events = std::move(merged);
  }
  return out;
}

}  // namespace mml2yex::import
