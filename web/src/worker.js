// One worker of the page, in one of four roles, each with its own
// WebAssembly instance:
// - compile: compiles the score on every edit and says what it gave;
// - summary: plans the song that a compile gave and gives its summary, apart
//   from the compile, since a song that is long to walk is slow to plan;
// - player: renders the song a block at a time for the audio worklet,
//   keeping about a second ahead of what has been heard;
// - files: writes the MIDI and WAV files to download.
// Every request comes with an id and is answered once with it, by a reply
// or by an error (a WebAssembly that did not load, say); a playback also
// sends updates under its request's id while it runs (requests.js).
import { loadEngine } from './engine.js';

const RATE = 44100;
const AHEAD_FRAMES = RATE; // rendered but not yet heard
const BLOCK_FRAMES = 4096;

function sameBytes(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// One request, answered under its id.
class Request {
  constructor(id) {
    this.id = id;
  }
  reply(reply = {}, transfer = []) {
    postMessage({ id: this.id, reply }, transfer);
  }
  update(update, transfer = []) {
    postMessage({ id: this.id, update }, transfer);
  }
  fail(error) {
    postMessage({ id: this.id, error: String(error?.message || error) });
  }
}

// compile: one session for the score being typed, and the last one that
// compiled, which "Play from here" asks about.
class Compiling {
  constructor(engine) {
    this.current = engine.session();
    this.good = engine.session();
    this.goodYex = null;
  }

  compile(msg, request) {
    const t0 = performance.now();
    const ok = this.current.compile(msg.bytes);
    const result = this.current.json();
    let yex = null;
    let svg = null; // null: the roll of the last YEX file shown still holds
    if (ok) {
      yex = this.current.yex();
      if (!sameBytes(yex, this.goodYex)) svg = this.current.svg();
      this.goodYex = yex.slice();
      [this.current, this.good] = [this.good, this.current];
    }
    const ms = performance.now() - t0;
    request.reply({ result, yex, svg, ms }, yex ? [yex.buffer] : []);
  }

  secondsAtLine(msg, request) {
    request.reply({ seconds: this.goodYex ? this.good.secondsAtLine(msg.line) : 0 });
  }
}

// player: one playback at a time, the request that started it answered
// when it ends or gives way to another.
class Playing {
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
class Planning {
  constructor(engine) {
    this.planned = engine.session();
  }

  summary(msg, request) {
    this.planned.load(msg.yex);
    request.reply({ summary: this.planned.summary() });
  }
}

// files
class Filing {
  constructor(engine) {
    this.files = engine.session();
  }

  file(msg, request) {
    this.files.load(msg.yex);
    const pieces = msg.kind === 'wav' ? this.files.wav(msg.parts) : [this.files.midi(msg.parts)];
    request.reply({ pieces }, pieces.map((p) => p.buffer));
  }
}

// The requests, each to the role that takes it; the role is made when it
// is first asked for, once the WebAssembly is there.
const ROLES = {
  compile: ['compiling', Compiling, 'compile'],
  secondsAtLine: ['compiling', Compiling, 'secondsAtLine'],
  port: ['playing', Playing, 'setPort'],
  play: ['playing', Playing, 'play'],
  stop: ['playing', Playing, 'stop'],
  summary: ['planning', Planning, 'summary'],
  file: ['filing', Filing, 'file'],
};

class PlaygroundWorker {
  constructor() {
    this.engine = loadEngine().catch((e) => {
      throw new Error(`the WebAssembly did not load (${e?.message || e})`);
    });
    this.roles = {};
  }

  async handle(msg) {
    const request = new Request(msg.id);
    try {
      const [name, Role, method] = ROLES[msg.type] || [];
      if (!Role) throw new Error(`no request is of the type '${msg.type}'`);
      if (!this.roles[name]) {
        const engine = await this.engine;
        this.roles[name] ||= new Role(engine);
      }
      this.roles[name][method](msg, request);
    } catch (e) {
      request.fail(e);
    }
  }
}

const worker = new PlaygroundWorker();
onmessage = (e) => worker.handle(e.data);
