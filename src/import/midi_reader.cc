#include "import/midi_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace mml2yex::import {
namespace {

std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
int U16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }

// The bytes of `in` from `offset` on; a file that cannot be read, or that
// is shorter than it was, cannot be imported.
void ReadAt(const MidiBytes& in, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  if (in.data) {
    std::copy(in.data + offset, in.data + offset + size, out);
    return;
  }
  while (size > 0) {
    const ssize_t n = pread(in.fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw MidiError(std::string("cannot read the MIDI file: ") + std::strerror(errno));
    if (n == 0) throw MidiError("the MIDI file changed while it was read");
    out += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
}

// A track that cannot be read on: what is wrong, said once, ends it.
struct TrackStop {
  std::string why;
};

// What a track says of itself, read once.
struct TrackSaid {
  std::string stop;   // what stopped it, if anything
  std::string title;  // of the first track
};

// Reads one track chunk's events from `begin` to `end`, one at a time; what
// the track says of itself into `said`, when given. Small, as a file may
// hold many tracks, each read with one of its own: a file in memory is read
// where it lies, one on the disk a window at a time.
class TrackReader {
 public:
  TrackReader(const MidiBytes& in, std::uint64_t begin, std::uint64_t end, int number,
              TrackSaid* said = nullptr)
      : in_(&in), begin_(begin), length_(end - begin), said_(said), number_(number) {
    if (in.data) {
      p_ = in.data + begin;
      window_end_ = p_ + length_;
      window_at_ = length_;
    }
  }

  // The next event that is kept, or false at the end of the track: its
  // end-of-track event, the end of its bytes, or what stops it.
  bool Next(MidiEvent* e) {
    if (!done_ && window_end_ - p_ >= kLongestChannelEvent && Channel(e)) return true;
    while (!done_) {
      if (p_ == window_end_ && !Refill()) {
        done_ = true;
        break;
      }
      try {
        tick_ += Vlq("a delta time");
        switch (Event(e)) {
          case kKept: return true;
          case kPassed: break;
          case kEnded:
            done_ = true;
            ended_ = true;
            break;
        }
      } catch (const TrackStop& stop) {
        done_ = true;
        if (said_) said_->stop = stop.why;
      }
    }
    return false;
  }

  bool ended() const { return ended_; }  // by its end-of-track event

 private:
  enum Read { kKept, kPassed, kEnded };

  // A delta time of four bytes and a channel message of three.
  static constexpr std::ptrdiff_t kLongestChannelEvent = 7;
  // Most events: a well-formed channel message, read where it lies in the
  // window, without a check of the bytes left for each. False, having read
  // nothing, for anything else, which Event reads.
  bool Channel(MidiEvent* out) {
    const std::uint8_t* q = p_;
    std::uint32_t delta = 0;
    std::uint8_t byte = 0;
    for (int i = 0; i < 4; ++i) {
      byte = *q++;
      delta = delta << 7 | (byte & 0x7F);
      if (!(byte & 0x80)) break;
    }
    if (byte & 0x80) return false;
    std::uint8_t status = *q;
    if (status & 0x80) {
      ++q;
    } else {
      status = running_;
    }
    if (status < 0x80 || status >= 0xF0) return false;
    MidiEvent e;
    e.status = status;
    e.a = *q++;
    if (e.a & 0x80) return false;
    const std::uint8_t kind = status & 0xF0;
    if (kind != 0xC0 && kind != 0xD0) {
      e.b = *q++;
      if (e.b & 0x80) return false;
    }
    if (kind == 0x90 && e.b == 0) e.status = static_cast<std::uint8_t>(0x80 | (status & 0x0F));
    tick_ += delta;
    e.tick = tick_;
    running_ = status;
    p_ = q;
    *out = e;
    return true;
  }

  // The bytes of the track read so far.
  std::uint64_t Offset() const { return window_at_ - static_cast<std::uint64_t>(window_end_ - p_); }
  // The track's next bytes into the window, if it has any.
  bool Refill() {
    if (window_at_ >= length_) return false;
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, length_ - window_at_));
    buffer_.resize(size);
    ReadAt(*in_, begin_ + window_at_, buffer_.data(), size);
    p_ = buffer_.data();
    window_end_ = p_ + size;
    window_at_ += size;
    return true;
  }
  [[noreturn]] void Stop(const std::string& what) const {
    throw TrackStop{what + " at byte " + std::to_string(Offset()) + " of the track"};
  }
  std::uint8_t Byte(const char* what) {
    if (p_ == window_end_ && !Refill()) Stop(std::string("the track ends inside ") + what);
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
  // Reads past `size` bytes, the first `keep` of them into `kept`.
  void Bytes(std::uint32_t size, const char* what, std::string* kept = nullptr,
             std::size_t keep = 0) {
    if (size > length_ - Offset()) {
      Stop(std::string("the track ends inside ") + what + " of " + std::to_string(size) + " bytes");
    }
    if (kept) kept->clear();
    keep = std::min<std::size_t>(keep, size);
    for (std::uint64_t left = size; left > 0;) {
      if (p_ == window_end_) Refill();
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(left, static_cast<std::uint64_t>(window_end_ - p_)));
      if (kept && kept->size() < keep) {
        kept->append(reinterpret_cast<const char*>(p_), std::min(n, keep - kept->size()));
      }
      p_ += n;
      left -= n;
    }
  }

  Read Event(MidiEvent* out) {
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
      *out = e;
      return kKept;
    }
    if (status == 0xF0 || status == 0xF7) {
      Bytes(Vlq("a SysEx length"), "a SysEx event");
      e.status = kStatusSysEx;
      *out = e;
      return kKept;
    }
    if (status != kStatusMeta) {
      --p_;
      Stop("a status byte that a file cannot hold (" + Hex(status) + ")");
    }
    e.a = Data("a meta event's type");
    const std::uint32_t size = Vlq("a meta event's length");
    // Only a tempo's, a time signature's and the title's bytes are looked at.
    const bool titles = e.a == kMetaTrackName && number_ == 1 && !titled_;
    std::string& data = data_;
    Bytes(size, "a meta event", &data,
          e.a == kMetaTempo || e.a == kMetaTimeSignature ? 3
          : titles && said_                              ? size
                                                         : 0);
    if (e.a == kMetaEndOfTrack) return kEnded;
    if (e.a == kMetaTempo) {
      if (size < 3) return kPassed;  // no tempo: nothing to keep
      e.value = static_cast<std::uint32_t>(DataByte(data, 0) << 16 | DataByte(data, 1) << 8 |
                                           DataByte(data, 2));
      if (e.value == 0) return kPassed;
    } else if (e.a == kMetaTimeSignature) {
      if (size < 2 || DataByte(data, 0) == 0) return kPassed;
      e.value = DataByte(data, 0);
      e.b = DataByte(data, 1);
    } else if (titles) {
      // The names up to the first that is not empty make the title.
      if (said_) said_->title = data;
      titled_ = size > 0;
      return kPassed;
    }
    *out = e;
    return kKept;
  }

  static std::uint8_t DataByte(const std::string& data, std::size_t k) {
    return static_cast<std::uint8_t>(data[k]);
  }
  static std::string Hex(int b) {
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
  }

  // Each track's window of a file read from the disk: a song's few tracks
  // are read in few calls, and many tracks still take little memory.
  static constexpr std::size_t kWindow = 16384;

  const MidiBytes* in_;
  std::uint64_t begin_;   // in the file
  std::uint64_t length_;  // of the track
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* window_end_ = nullptr;
  std::uint64_t window_at_ = 0;       // the track's bytes up to the window's end
  std::vector<std::uint8_t> buffer_;  // the window, for a file on the disk
  std::string data_;                  // a meta event's bytes that are looked at
  TrackSaid* said_;
  int number_;
  std::uint64_t tick_ = 0;
  std::uint8_t running_ = 0;
  bool done_ = false;
  bool ended_ = false;
  bool titled_ = false;
};

}  // namespace

MidiFileData ReadMidi(const std::uint8_t* data, std::size_t size) {
  return ReadMidi(MidiBytes{data, -1, size});
}

MidiFileData ReadMidi(const MidiBytes& in) {
  const std::uint64_t size = in.size;
  std::uint8_t data[14];  // the header's first bytes, then a chunk's header
  ReadAt(in, 0, data, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof data)));
  if (size == 0) throw MidiError("the file is empty");
  if (size < 4 || !std::equal(data, data + 4, "MThd")) {
    throw MidiError("not a Standard MIDI File: it does not begin with \"MThd\"");
  }
  if (size < 14) throw MidiError("the file ends inside its header");
  const std::uint32_t header = U32(data + 4);
  if (header < 6) throw MidiError("the header is " + std::to_string(header) + " bytes long, not 6");
  if (header > size - 8) throw MidiError("the file ends inside its header");
  MidiFileData out;
  out.bytes = in;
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

  std::uint64_t pos = 8 + std::uint64_t{header};
  while (pos < size) {
    if (size - pos < 8) {
      out.warnings.push_back("the file ends inside a chunk's header, after " +
                             std::to_string(out.tracks) + " tracks");
      break;
    }
    ReadAt(in, pos, data, 8);
    const bool track = std::equal(data, data + 4, "MTrk");
    std::uint64_t length = U32(data + 4);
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
      ++out.tracks;
      out.spans.push_back({pos, pos + length});
      // Read through once for what it says of itself; its events are
      // read again by each walk.
      TrackSaid said;
      TrackReader reader(out.bytes, pos, pos + length, out.tracks, &said);
      MidiEvent e;
      while (reader.Next(&e)) {
        if (e.status == kStatusMeta && (e.a == kMetaTempo || e.a == kMetaTimeSignature)) {
          out.tempo_and_meter.push_back(e);
        }
      }
      const std::string name = "track " + std::to_string(out.tracks);
      if (!said.stop.empty()) {
        out.warnings.push_back(name + ": " + said.stop + ": the rest of the track is dropped");
      } else if (!reader.ended()) {
        out.warnings.push_back(name + " has no end-of-track event");
      }
      if (out.tracks == 1) out.title = std::move(said.title);
    }
    pos += length;
  }
  if (out.tracks == 0) throw MidiError("the file holds no track");
  if (out.tracks != declared) {
    out.warnings.push_back("the header says " + std::to_string(declared) +
                           " tracks, the file holds " + std::to_string(out.tracks));
  }
  // Track by track, each in its order: at one tick the first track's first.
  std::stable_sort(out.tempo_and_meter.begin(), out.tempo_and_meter.end(),
                   [](const MidiEvent& x, const MidiEvent& y) { return x.tick < y.tick; });
  return out;
}

struct MidiEvents::Cursor {
  TrackReader reader;
  MidiEvent next;
};

MidiEvents::MidiEvents(const MidiFileData& file) {
  cursors_.reserve(file.spans.size());
  for (std::size_t k = 0; k < file.spans.size(); ++k) {
    cursors_.push_back(
        {TrackReader(file.bytes, file.spans[k].begin, file.spans[k].end, static_cast<int>(k) + 1),
         MidiEvent{}});
    if (cursors_.back().reader.Next(&cursors_.back().next)) {
      heap_.push_back({cursors_.back().next.tick, cursors_.size() - 1});
    } else {
      cursors_.pop_back();
    }
  }
  std::make_heap(heap_.begin(), heap_.end(), std::greater<>());
}

MidiEvents::~MidiEvents() = default;

void MidiEvents::SiftDown() {
  const std::size_t n = heap_.size();
  std::size_t k = 0;
  const Key moved = heap_[0];
  for (;;) {
    std::size_t child = 2 * k + 1;
    if (child >= n) break;
    if (child + 1 < n && heap_[child + 1] < heap_[child]) ++child;
    if (!(heap_[child] < moved)) break;
    heap_[k] = heap_[child];
    k = child;
  }
  heap_[k] = moved;
}

bool MidiEvents::Next(MidiEvent* event) {
  if (heap_.empty()) return false;
  // The cursor at the top is the next; once it has moved on, it goes down
  // to its place among the others.
  Cursor& c = cursors_[heap_[0].second];
  *event = c.next;
  if (c.reader.Next(&c.next)) {
    // Still at the tick it was at, it stays on top: all the others come
    // after it.
    if (c.next.tick == heap_[0].first) return true;
    heap_[0].first = c.next.tick;
  } else {
    heap_[0] = heap_.back();
    heap_.pop_back();
    if (heap_.empty()) return true;
  }
  SiftDown();
  return true;
}

}  // namespace mml2yex::import
