// The compiler, yexdump and yexplay in WebAssembly, as sessions of the
// playground's C functions (src/wasm/exports.cc) over a module `M` that the
// WebAssembly build made: in a worker of the page (engine.js), or in node
// for the benchmark.
export function engineOf(M) {
  return {
    M,
    session() {
      return new Session(M);
    },
  };
}

const utf8 = new TextDecoder();

class Session {
  constructor(M) {
    this.M = M;
    this.s = M._pg_new();
  }

  // Frees the session; it is used no more.
  close() {
    this.M._pg_delete(this.s);
    this.s = 0;
  }

  withBytes(bytes, call) {
    const { M } = this;
    const p = M._malloc(Math.max(bytes.length, 1));
    M.HEAPU8.set(bytes, p);
    try {
      return call(p, bytes.length);
    } finally {
      M._free(p);
    }
  }

  compile(bytes) {
    return this.withBytes(bytes, (p, n) => this.M._pg_compile(this.s, p, n)) === 1;
  }

  load(yex) {
    return this.withBytes(yex, (p, n) => this.M._pg_load(this.s, p, n)) === 1;
  }

  json() {
    return JSON.parse(this.M.UTF8ToString(this.M._pg_json(this.s)));
  }

  summary() {
    return JSON.parse(this.M.UTF8ToString(this.M._pg_summary_json(this.s)));
  }

  yex() {
    const p = this.M._pg_yex(this.s);
    return this.M.HEAPU8.slice(p, p + this.M._pg_yex_size(this.s));
  }

  // The song's title as its bytes.
  title() {
    const p = this.M._pg_title(this.s);
    return this.M.HEAPU8.slice(p, p + this.M._pg_title_size(this.s));
  }

  // The pieces of the roll that a page showing drawing `shown` lacks, each
  // a text, or null where the page holds it already; `played`: the roll as
  // the song plays, loops expanded.
  roll(shown, played = false) {
    const { M, s } = this;
    const d = JSON.parse(M.UTF8ToString(M._pg_roll(s, shown, played ? 1 : 0)));
    const text = (i) => {
      if (i === null) return null;
      const p = M._pg_roll_text(s, i);
      return utf8.decode(M.HEAPU8.subarray(p, p + M._pg_roll_text_size(s, i)));
    };
    d.legend = text(d.legend);
    d.top = text(d.top);
    d.bottom = text(d.bottom);
    for (const lane of d.lanes) {
      lane.back = text(lane.back);
      lane.strip = text(lane.strip);
      for (const run of lane.runs ?? []) run.text = text(run.text);
    }
    return d;
  }

  bytes(n) {
    const p = this.M._pg_bytes(this.s);
    return this.M.HEAPU8.slice(p, p + n);
  }

  midi(parts) {
    return this.bytes(this.M._pg_midi(this.s, parts));
  }

  // Starts the WAV file; gives its size in bytes (0 for no song).
  wavStart(parts) {
    return this.M._pg_wav_start(this.s, parts);
  }

  // The next piece of the WAV file, about a second of it; null at its end.
  wavNext() {
    const n = this.M._pg_wav_next(this.s);
    return n === 0 ? null : this.bytes(n);
  }

  secondsAtLine(line) {
    return this.M._pg_seconds_at_line(this.s, line);
  }

  playStart(parts, startFrame) {
    return this.M._pg_play_start(this.s, parts, startFrame);
  }

  // The next frames, left and right interleaved, and the notes in them
  // (frame, part, offset; offset -1 for a note's end).
  playRender(frames) {
    const { M, s } = this;
    const n = M._pg_play_render(s, frames);
    if (n === 0) return null;
    const buffer = M._pg_play_buffer(s) >> 2;
    const samples = M.HEAPF32.slice(buffer, buffer + 2 * n);
    const count = M._pg_play_mark_count(s);
    const marks = M._pg_play_marks(s) >> 2;
    return { frames: n, samples, marks: M.HEAP32.slice(marks, marks + 3 * count) };
  }
}
