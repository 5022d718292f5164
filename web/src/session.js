// The compiler, yexdump and yexplay in WebAssembly, as one session of the
// playground's C functions (src/wasm/exports.cc). Runs in a worker.
// The module that the WebAssembly build makes (build.mjs says where it is).
import createPlayground from 'playground-module';

export async function loadEngine() {
  const M = await createPlayground({
    locateFile: (file) => new URL(file, import.meta.url).href,
  });
  return {
    M,
    session() {
      return new Session(M);
    },
  };
}

class Session {
  constructor(M) {
    this.M = M;
    this.s = M._pg_new();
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

  svg() {
    return this.M.UTF8ToString(this.M._pg_svg(this.s));
  }

  bytes(n) {
    const p = this.M._pg_bytes(this.s);
    return this.M.HEAPU8.slice(p, p + n);
  }

  midi(parts) {
    return this.bytes(this.M._pg_midi(this.s, parts));
  }

  // The WAV file in pieces, as they are rendered.
  wav(parts) {
    const pieces = [];
    if (!this.M._pg_wav_start(this.s, parts)) return pieces;
    for (;;) {
      const n = this.M._pg_wav_next(this.s);
      if (n === 0) return pieces;
      pieces.push(this.bytes(n));
    }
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
