// The playground's functions as the page calls them from JavaScript: plain C
// over a session that the page creates, one per worker. Bytes go in through
// the module's memory; what comes out stays in the session until the next
// call of the same kind.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wasm/playground.h"

namespace {

struct Session {
  mml2yex::web::Playground song;
  std::unique_ptr<mml2yex::web::Player> player;
  std::unique_ptr<mml2yex::web::WavStream> wav;
  mml2yex::web::RollDrawer roll;
  std::string text;
  std::vector<std::uint8_t> bytes;

  // A new song: the streams of the old one go first, as they read it.
  void Forget() {
    player.reset();
    wav.reset();
  }
};

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE Session* pg_new() { return new Session; }
EMSCRIPTEN_KEEPALIVE void pg_delete(Session* s) { delete s; }

// Compiles `size` bytes of score; 1 when they give a YEX file.
EMSCRIPTEN_KEEPALIVE int pg_compile(Session* s, const char* score, int size) {
  s->Forget();
  return s->song.Compile(std::string_view(score, static_cast<std::size_t>(size))) ? 1 : 0;
}

// Takes `size` bytes of a YEX file as the song; 1 when they are one.
EMSCRIPTEN_KEEPALIVE int pg_load(Session* s, const std::uint8_t* yex, int size) {
  s->Forget();
  return s->song.Load(mml2yex::YexBytes(yex, yex + size)) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* pg_json(Session* s) { return s->song.json().c_str(); }

EMSCRIPTEN_KEEPALIVE const char* pg_summary_json(Session* s) {
  s->text = s->song.SummaryJson();
  return s->text.c_str();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* pg_yex(Session* s) { return s->song.yex().data(); }
EMSCRIPTEN_KEEPALIVE int pg_yex_size(Session* s) { return static_cast<int>(s->song.yex().size()); }

// The song's title as its bytes, which need not be UTF-8.
EMSCRIPTEN_KEEPALIVE const char* pg_title(Session* s) { return s->song.image().title.data(); }
EMSCRIPTEN_KEEPALIVE int pg_title_size(Session* s) {
  return s->song.ok() ? static_cast<int>(s->song.image().title.size()) : 0;
}

// The pieces of the song's roll that a page showing drawing `shown` lacks
// (RollDrawer), as JSON; their texts by index from pg_roll_text.
EMSCRIPTEN_KEEPALIVE const char* pg_roll(Session* s, int shown, int played) {
  if (!s->song.ok()) return "{}";
  return s->roll.Draw(s->song.image(), shown, played != 0).c_str();
}
EMSCRIPTEN_KEEPALIVE const char* pg_roll_text(Session* s, int i) {
  return s->roll.texts()[static_cast<std::size_t>(i)].data();
}
EMSCRIPTEN_KEEPALIVE int pg_roll_text_size(Session* s, int i) {
  return static_cast<int>(s->roll.texts()[static_cast<std::size_t>(i)].size());
}

// The bytes of the last pg_midi or pg_wav_next.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* pg_bytes(Session* s) { return s->bytes.data(); }

EMSCRIPTEN_KEEPALIVE int pg_midi(Session* s, unsigned parts) {
  s->bytes = s->song.Midi(parts);
  return static_cast<int>(s->bytes.size());
}

// Starts the WAV file of the parts in `parts`; returns its size in bytes, 0
// for no song.
EMSCRIPTEN_KEEPALIVE double pg_wav_start(Session* s, unsigned parts) {
  if (!s->song.ok()) return 0;
  s->wav = std::make_unique<mml2yex::web::WavStream>(s->song, parts);
  return static_cast<double>(s->wav->size());
}

// The next piece of the WAV file, into pg_bytes; 0 once it is all out.
EMSCRIPTEN_KEEPALIVE int pg_wav_next(Session* s) {
  if (!s->wav) return 0;
  s->bytes = s->wav->Next();
  if (s->bytes.empty()) s->wav.reset();
  return static_cast<int>(s->bytes.size());
}

EMSCRIPTEN_KEEPALIVE double pg_seconds_at_line(Session* s, int line) {
  return s->song.SecondsAtLine(line);
}

// Starts the player at `start_frame` with the parts of `parts`; returns the
// song's frames.
EMSCRIPTEN_KEEPALIVE double pg_play_start(Session* s, unsigned parts, double start_frame) {
  if (!s->song.ok()) return 0;
  s->player = std::make_unique<mml2yex::web::Player>(s->song, parts,
                                                     static_cast<std::int64_t>(start_frame));
  return static_cast<double>(s->player->total());
}

// Renders up to `frames` frames; their samples are at pg_play_buffer (left
// and right interleaved) and their notes at pg_play_marks.
EMSCRIPTEN_KEEPALIVE int pg_play_render(Session* s, int frames) {
  return s->player ? s->player->Render(frames) : 0;
}
EMSCRIPTEN_KEEPALIVE const float* pg_play_buffer(Session* s) { return s->player->buffer().data(); }
// Three numbers a note: frame, part, offset of its record (-1 for an end).
static_assert(sizeof(mml2yex::web::NoteMark) == 3 * sizeof(std::int32_t),
              "marks are read as numbers");
EMSCRIPTEN_KEEPALIVE const std::int32_t* pg_play_marks(Session* s) {
  return reinterpret_cast<const std::int32_t*>(s->player->marks().data());
}
EMSCRIPTEN_KEEPALIVE int pg_play_mark_count(Session* s) {
  return static_cast<int>(s->player->marks().size());
}

}  // extern "C"
