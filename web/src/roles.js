// The roles of the page's workers, each with its own WebAssembly session,
// each request of one answered by `request.reply` (or its error), a
// playback or a download sending updates on the way (worker.js):
// - compile: compiles the score on every edit and says what it gave;
// - roll: draws the roll of each song the page shows, giving only the pieces
//   that changed since the drawing the page holds;
// - summary: plans the song and gives its summary, apart from the compile,
//   since a song that is long to walk is slow to plan;
// - player: renders the song a block at a time for the audio worklet,
//   keeping about a second ahead of what has been heard;
// - files: writes the MIDI and WAV files to download.
// Nothing here needs a page: the benchmark runs the compile and the roll in node.
const RATE = 44100;
const AHEAD_FRAMES = RATE; // rendered but not yet heard
const BLOCK_FRAMES = 4096;

export function sameBytes(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// compile: the score being typed, and apart from it the score whose song the
// page plays, which "Play from here" asks about.
export class Compiling {
  constructor(engine) {
    this.current = engine.session();
    this.played = engine.session();
    this.playedBytes = null;
  }

  compile(msg, request) {
    const t0 = performance.now();
    const ok = this.current.compile(msg.bytes);
    const result = this.current.json();
    const yex = ok ? this.current.yex() : null;
    const title = ok ? this.current.title() : null;
    const ms = performance.now() - t0;
    request.reply({ result, yex, title, ms }, ok ? [yex.buffer, title.buffer] : []);
  }

  // When the song of the score `msg.bytes` reaches line `msg.line`.
  secondsAtLine(msg, request) {
    if (!sameBytes(msg.bytes, this.playedBytes)) {
      this.played.compile(msg.bytes);
      this.playedBytes = msg.bytes;
    }
    request.reply({ seconds: this.played.secondsAtLine(msg.line) });
  }
}

// roll: the pieces of the roll of `msg.yex` that a page showing drawing
// `msg.shown` lacks.
export class Drawing {
  constructor(engine) {
    this.song = engine.session();
  }

  roll(msg, request) {
    const t0 = performance.now();
    this.song.load(msg.yex);
    const drawing = this.song.roll(msg.shown, !!msg.played);
    request.reply({ drawing, ms: performance.now() - t0 });
  }
}

// player: one playback at a time, the request that started it answered
// when it ends or gives way to another.
export class Playing {
  constructor(engine) {
    this.song = engine.session();
    this.songYex = null;
    this.port = null; // to the audio worklet
    this.request = null; // of the playback under way
    this.gen = -1; // the page's number of it, by which the worklet knows its blocks
    this.sent = 0; // frames sent in this playback
    this.heard = 0; // frames heard, as the worklet last said
  }

  setPort(msg, request) {
    this.port = msg.port;
    this.port.onmessage = (m) => {
      if (m.data.type === 'heard' && this.request && m.data.gen === this.gen) {
        this.heard = m.data.frame;
        this.pump();
      }
    };
    request.reply();
  }

  pump() {
    const request = this.request;
    while (request && this.sent - this.heard < AHEAD_FRAMES) {
      const block = this.song.playRender(BLOCK_FRAMES);
      if (!block) {
        this.port.postMessage({ type: 'end', gen: this.gen });
        this.finish({ ended: true });
        break;
      }
      const start = this.sent;
      this.sent += block.frames;
      this.port.postMessage({ type: 'block', gen: this.gen, start, samples: block.samples }, [block.samples.buffer]);
      if (block.marks.length) request.update({ marks: block.marks }, [block.marks.buffer]);
    }
  }

  finish(reply) {
    this.request?.reply(reply);
    this.request = null;
  }

  play(msg, request) {
    if (!this.port) throw new Error('the player has no audio to play into');
    this.finish({ stopped: true });
    if (!sameBytes(this.songYex, msg.yex)) {
      this.song.load(msg.yex);
      this.songYex = msg.yex;
    }
    const total = this.song.playStart(msg.parts, msg.startFrame);
    this.request = request;
    this.gen = msg.gen;
    this.sent = msg.startFrame;
    this.heard = msg.startFrame;
    // On the same port as the blocks, so that the worklet hears of the new
    // playback before its first block.
    this.port.postMessage({ type: 'play', gen: this.gen, startFrame: msg.startFrame });
    request.update({ total });
    this.pump();
  }

  stop(msg, request) {
    this.finish({ stopped: true });
    request.reply();
  }
}

// summary
export class Planning {
  constructor(engine) {
    this.planned = engine.session();
  }

  summary(msg, request) {
    this.planned.load(msg.yex);
    request.reply({ summary: this.planned.summary() });
  }
}

// files: the MIDI file whole; the WAV file a piece of about a second at a
// time, each rendered when the one writing it asks for it, in a session of
// its own so that a download of an hour can go on while others are asked
// for; or, where the page cannot stream it, whole, up to `msg.limit`.
export class Filing {
  constructor(engine) {
    this.engine = engine;
    this.files = engine.session();
  }

  file(msg, request) {
    if (msg.kind === 'wav' && msg.stream) return this.wavStream(msg, request);
    this.files.load(msg.yex);
    if (msg.kind !== 'wav') {
      const midi = this.files.midi(msg.parts);
      return request.reply({ pieces: [midi] }, [midi.buffer]);
    }
    const size = this.files.wavStart(msg.parts);
    if (size > msg.limit) {
      const mb = (n) => `${Math.round(n / 1e6)} MB`;
      throw new Error(`it would be ${mb(size)}, more than the ${mb(msg.limit)} this browser lets the page hold`);
    }
    const pieces = [];
    for (let piece; (piece = this.files.wavNext()); ) pieces.push(piece);
    request.reply({ pieces }, pieces.map((p) => p.buffer));
  }

  // Renders the file a piece at a time as `msg.port` asks for the next:
  // each 'next' is answered with { piece } or, at its end, { end }, and
  // 'cancel' gives it up. Updates the request with the file's size first,
  // and replies once the file is all out, or given up.
  wavStream(msg, request) {
    const session = this.engine.session();
    session.load(msg.yex);
    const size = session.wavStart(msg.parts);
    const { port } = msg;
    const end = (reply) => {
      port.onmessage = null;
      port.close();
      session.close();
      request.reply(reply);
    };
    port.onmessage = (e) => {
      if (e.data === 'cancel') return end({ size, cancelled: true });
      const piece = session.wavNext();
      if (!piece) {
        port.postMessage({ end: true });
        return end({ size });
      }
      port.postMessage({ piece }, [piece.buffer]);
    };
    request.update({ size });
  }
}

// The requests, each to the role that takes it: [role, class, method].
export const ROLES = {
  compile: ['compiling', Compiling, 'compile'],
  secondsAtLine: ['compiling', Compiling, 'secondsAtLine'],
  roll: ['drawing', Drawing, 'roll'],
  port: ['playing', Playing, 'setPort'],
  play: ['playing', Playing, 'play'],
  stop: ['playing', Playing, 'stop'],
  summary: ['planning', Planning, 'summary'],
  file: ['filing', Filing, 'file'],
};
