// One worker of the page, in one of four roles, each with its own
// WebAssembly instance:
// - compile: compiles the score on every edit and says what it gave;
// - summary: plans the song that a compile gave and gives its summary, apart
//   from the compile, since a song that is long to walk is slow to plan;
// - player: renders the song a block at a time for the audio worklet,
//   keeping about a second ahead of what has been heard;
// - files: writes the MIDI and WAV files to download.
import { loadEngine } from './engine.js';

const RATE = 44100;
const AHEAD_FRAMES = RATE; // rendered but not yet heard
const BLOCK_FRAMES = 4096;

const ready = loadEngine();

// compile: one session for the score being typed, and the last one that
// compiled, which "Play from here" asks about.
let current = null;
let good = null;
let goodYex = null;

async function compile(msg) {
  const engine = await ready;
  if (!current) {
    current = engine.session();
    good = engine.session();
  }
  const t0 = performance.now();
  const ok = current.compile(msg.bytes);
  const result = current.json();
  let yex = null;
  let svg = null; // null: the roll of the last YEX file shown still holds
  if (ok) {
    yex = current.yex();
    if (!sameBytes(yex, goodYex)) svg = current.svg();
    goodYex = yex.slice();
    [current, good] = [good, current];
  }
  const ms = performance.now() - t0;
  postMessage({ id: msg.id, type: 'compiled', result, yex, svg, ms }, yex ? [yex.buffer] : []);
}

// player
let song = null;
let songYex = null;
let port = null;
let gen = 0;
let sent = 0; // frames sent in this generation
let heard = 0; // frames heard, as the worklet last said
let playing = false;

function sameBytes(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function pump() {
  while (playing && sent - heard < AHEAD_FRAMES) {
    const block = song.playRender(BLOCK_FRAMES);
    if (!block) {
      playing = false;
      port.postMessage({ type: 'end', gen });
      break;
    }
    const start = sent;
    sent += block.frames;
    port.postMessage({ type: 'block', gen, start, samples: block.samples }, [block.samples.buffer]);
    if (block.marks.length) postMessage({ type: 'marks', gen, marks: block.marks }, [block.marks.buffer]);
  }
}

async function play(msg) {
  const engine = await ready;
  if (!song) song = engine.session();
  if (!sameBytes(songYex, msg.yex)) {
    song.load(msg.yex);
    songYex = msg.yex;
  }
  gen = msg.gen;
  const total = song.playStart(msg.parts, msg.startFrame);
  sent = msg.startFrame;
  heard = msg.startFrame;
  playing = true;
  // On the same port as the blocks, so that the worklet hears of the new
  // generation before its first block.
  port.postMessage({ type: 'play', gen, startFrame: msg.startFrame });
  postMessage({ type: 'playing', gen, total });
  pump();
}

// summary
let planned = null;

async function summary(msg) {
  const engine = await ready;
  if (!planned) planned = engine.session();
  planned.load(msg.yex);
  postMessage({ id: msg.id, type: 'summary', summary: planned.summary() });
}

// files
let files = null;

async function file(msg) {
  const engine = await ready;
  if (!files) files = engine.session();
  files.load(msg.yex);
  const pieces = msg.kind === 'wav' ? files.wav(msg.parts) : [files.midi(msg.parts)];
  postMessage({ id: msg.id, type: 'file', kind: msg.kind, pieces }, pieces.map((p) => p.buffer));
}

async function secondsAtLine(msg) {
  await ready;
  const seconds = good ? good.secondsAtLine(msg.line) : 0;
  postMessage({ id: msg.id, type: 'seconds', seconds });
}

onmessage = (e) => {
  const msg = e.data;
  switch (msg.type) {
    case 'compile':
      compile(msg);
      break;
    case 'secondsAtLine':
      secondsAtLine(msg);
      break;
    case 'port':
      port = msg.port;
      port.onmessage = (m) => {
        if (m.data.type === 'heard' && m.data.gen === gen) {
          heard = m.data.frame;
          pump();
        }
      };
      break;
    case 'play':
      play(msg);
      break;
    case 'stop':
      playing = false;
      gen = msg.gen;
      break;
    case 'file':
      file(msg);
      break;
    case 'summary':
      summary(msg);
      break;
  }
};
