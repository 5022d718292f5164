// The playground page: the editor, the compile on every edit, the messages,
// the summary and the roll, the player and the downloads. Everything that
// reads a score or a YEX file runs in workers, in the library compiled to
// WebAssembly; this thread only shows what they say.
import { EditorView, minimalSetup } from 'codemirror';
import { EditorState } from '@codemirror/state';
import { highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from '@codemirror/view';
import { searchKeymap } from '@codemirror/search';
import { lintGutter, lintKeymap, setDiagnostics } from '@codemirror/lint';
import { mmlLanguage, mmlHighlight } from './mml.js';
import { columnToIndex, decodeScore, encodeScore, packScore, unpackScore } from './score.js';
import exampleSong from '../../examples/song.mml';

const RATE = 44100;
const PARTS = 'ABCDEFGHIJ';
const ALL_PARTS = (1 << PARTS.length) - 1;
// A compile that takes longer than this is given up, and its worker with it.
const COMPILE_LIMIT_MS = 5000;

const $ = (id) => document.getElementById(id);

// What the page knows; the test reads it too.
const page = {
  latencies: [], // keystroke to messages and roll shown, ms
  compileMs: [], // the compile alone, in the worker
  compiles: 0,
  edits: 0, // edits made
  shown: 0, // the edit whose compile is shown
  result: null, // of the last compile
  summary: null, // of the last song, once planned
  summarized: 0, // the edit whose summary is shown
  good: null, // the last compile that gave a YEX file: { result, yex, svg }
  startLatency: null, // Play to the first frames heard, ms
  played: null, // { frames, total } of the last playback that ran to its end
  startFrame: null, // of the last playback
  bytewise: false,
  editor: null,
};
window.playground = page;

// --- workers -----------------------------------------------------------------

function startWorker() {
  return new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
}

let compiler = startWorker();
let planner = startWorker();
const player = startWorker();
const filer = startWorker();

let requestId = 0;
const pending = new Map(); // id -> resolve
function ask(worker, msg, transfer = []) {
  const id = ++requestId;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    worker.postMessage({ ...msg, id }, transfer);
  });
}
function answered(e) {
  const resolve = pending.get(e.data.id);
  if (resolve) {
    pending.delete(e.data.id);
    resolve(e.data);
  }
}
filer.onmessage = answered;

// --- compiling as one types ------------------------------------------------------

// Edits are numbered; one compile runs at a time, and an edit made while it
// runs is compiled when it is done, so the newest text is always the next
// compiled and an older result is never shown over a newer one.
let edits = 0;
let editTime = 0;
let running = null; // { edit, timer }

function edited(time) {
  edits++;
  page.edits = edits;
  editTime = time;
  if (!running) compileNow();
}

function compileNow() {
  const edit = edits;
  const bytes = encodeScore(page.editor.state.doc.toString(), page.bytewise);
  const timer = setTimeout(compileTooLong, COMPILE_LIMIT_MS);
  running = { edit, timer, since: editTime };
  compiler.postMessage({ type: 'compile', id: edit, bytes }, [bytes.buffer]);
}

function compileTooLong() {
  compiler.terminate();
  compiler = startWorker();
  compiler.onmessage = fromCompiler;
  running = null;
  showStatus(`The compile took over ${COMPILE_LIMIT_MS / 1000} s and was stopped.`, true);
}

function fromCompiler(e) {
  const msg = e.data;
  if (msg.type === 'seconds') return answered(e);
  if (msg.type !== 'compiled' || !running || msg.id !== running.edit) return;
  clearTimeout(running.timer);
  const since = running.since;
  running = null;
  if (msg.id !== edits) {
    compileNow(); // the text changed meanwhile: this result is already old
    return;
  }
  show(msg);
  page.shown = msg.id;
  page.compiles++;
  page.compileMs.push(msg.ms);
  const latency = performance.now() - since;
  page.latencies.push(latency);
  $('timing').textContent = `compiled in ${msg.ms.toFixed(1)} ms, shown ${latency.toFixed(1)} ms after the keystroke`;
}
compiler.onmessage = fromCompiler;

// --- showing a result ------------------------------------------------------------

function diagnosticText(d) {
  let text = d.message + (d.kind ? ` [${d.kind}]` : '');
  for (const note of d.notes) text += `\nnote: ${note}`;
  return text;
}

function placeOf(doc, d) {
  if (d.line < 1 || d.line > doc.lines) return { from: 0, to: 0 };
  const line = doc.line(d.line);
  if (d.column < 1) return { from: line.from, to: line.to };
  const from = line.from + Math.min(columnToIndex(line.text, d.column, page.bytewise), line.length);
  return { from, to: Math.min(from + 1, line.to) };
}

function show(msg) {
  const { result } = msg;
  page.result = result;
  const view = page.editor;
  const doc = view.state.doc;
  view.dispatch(
    setDiagnostics(
      view.state,
      result.diagnostics.map((d) => ({
        ...placeOf(doc, d),
        severity: d.severity,
        message: diagnosticText(d),
        source: d.kind || undefined,
      })),
    ),
  );
  showMessages(result);
  if (result.ok) {
    // What the same YEX file gave before is left as it is.
    const changed = msg.svg !== null;
    page.good = { result, yex: msg.yex, svg: changed ? msg.svg : page.good.svg };
    if (changed) {
      showRoll(msg.svg);
      summarize(msg.id, msg.yex);
    } else if (!planning || planning.id !== lastSummaryAsked) {
      page.summarized = msg.id; // the summary shown is this song's
    }
  }
  document.body.classList.toggle('stale', !result.ok);
  for (const id of ['yex', 'wav', 'mid', 'play', 'play-here']) $(id).disabled = !result.ok;
}

function showMessages(result) {
  const list = $('messages');
  list.replaceChildren();
  for (const d of result.diagnostics) {
    const li = document.createElement('li');
    li.className = d.severity;
    const where = d.line ? `${d.line}:${d.column}` : 'score';
    li.textContent = `${where} ${d.severity}: ${diagnosticText(d)}`;
    li.dataset.line = d.line;
    li.dataset.column = d.column;
    li.onclick = () => {
      const { from } = placeOf(page.editor.state.doc, d);
      page.editor.dispatch({ selection: { anchor: from }, scrollIntoView: true });
      page.editor.focus();
    };
    list.append(li);
  }
  for (const line of result.output) {
    const li = document.createElement('li');
    li.className = 'output';
    li.textContent = `standard output: ${line}`;
    list.append(li);
  }
  if (!list.children.length) {
    const li = document.createElement('li');
    li.className = 'none';
    li.textContent = 'No errors, no warnings.';
    list.append(li);
  }
  $('messages-title').textContent = result.ok ? 'Messages' : 'Messages: the score does not compile';
}

// The summary as yexdump --summary gives it, one row a part, with the part's
// solo and mute switches.
let solo = 0;
let mute = 0;
const playingMask = () => (solo || ALL_PARTS) & ~mute;

// The summary comes from a worker of its own. A song that takes long to
// plan must not hold up the next one: a planner still busy with an older
// song when a newer one comes is let go and started afresh.
let planning = null; // { id, since }
let lastSummaryAsked = 0;
const PLAN_PATIENCE_MS = 250;

function summarize(id, yex) {
  if (planning && performance.now() - planning.since > PLAN_PATIENCE_MS) {
    planner.terminate();
    planner = startWorker();
    planner.onmessage = fromPlanner;
  }
  planning = { id, since: performance.now() };
  lastSummaryAsked = id;
  const copy = yex.slice();
  planner.postMessage({ type: 'summary', id, yex: copy }, [copy.buffer]);
}

function fromPlanner(e) {
  const msg = e.data;
  if (planning && msg.id === planning.id) planning = null;
  if (msg.id !== lastSummaryAsked) return;
  page.summary = msg.summary;
  showSummary(msg.summary, page.good.result.title);
  page.summarized = page.shown;
}
planner.onmessage = fromPlanner;

function showSummary(result, title) {
  const body = $('summary-rows');
  if (body.children.length !== result.parts.length) buildSummary(body, result.parts.length);
  result.parts.forEach((p, i) => {
    const tr = body.children[i];
    tr.className = p.plays ? 'plays' : 'silent';
    const cells = [
      p.part,
      p.events,
      p.ticks,
      p.played,
      p.seconds.toFixed(2),
      p.loops ? p.loopTicks : '',
      p.loops ? p.loopSeconds.toFixed(2) : '',
      p.mark,
    ];
    // Only what changed is written, so that a keystroke redraws little.
    cells.forEach((c, k) => {
      const text = String(c);
      if (tr.children[k].textContent !== text) tr.children[k].textContent = text;
    });
  });
  const total = result.total || '';
  if ($('total').textContent !== total) $('total').textContent = total;
  if ($('title').textContent !== title) $('title').textContent = title;
}

// The rows of the summary, each with the part's solo and mute switches.
function buildSummary(body, parts) {
  body.replaceChildren();
  for (let i = 0; i < parts; i++) {
    const tr = document.createElement('tr');
    for (let k = 0; k < 8; k++) tr.append(document.createElement('td'));
    tr.children[7].className = 'mark';
    for (const which of ['solo', 'mute']) {
      const td = document.createElement('td');
      const b = document.createElement('button');
      b.textContent = which === 'solo' ? 'S' : 'M';
      b.className = `toggle ${which}`;
      b.title = `${which} part ${PARTS[i]}`;
      b.dataset.part = PARTS[i];
      const bit = 1 << i;
      b.classList.toggle('on', ((which === 'solo' ? solo : mute) & bit) !== 0);
      b.onclick = () => {
        if (which === 'solo') solo ^= bit;
        else mute ^= bit;
        b.classList.toggle('on');
        partsChanged();
      };
      td.append(b);
      tr.append(td);
    }
    body.append(tr);
  }
  showCommand();
}

function showCommand() {
  const letters = (mask) => [...PARTS].filter((_, i) => mask & (1 << i)).join('');
  let options = '';
  if (solo) options += ` --solo ${letters(solo)}`;
  if (mute) options += ` --mute ${letters(mute)}`;
  $('command').textContent = `yexplay${options} song.mml`;
}

function partsChanged() {
  showCommand();
  if (playback && !playback.ended) play(Math.floor(playback.position()));
}

// The roll: yexdump's SVG, with a cursor that follows the playback.
let notesByOffset = null; // made when the player first needs it
let cursor = null;

// The roll lives in a shadow root with a style sheet of its own, so that
// the browser matches its hundreds of elements against three rules, not
// against the editor's.
const ROLL_STYLE =
  '<style>svg{display:block}rect.note.on{stroke:#000;stroke-width:2}#cursor{stroke:#c01c28;stroke-width:2}</style>';

function rollRoot() {
  const roll = $('roll');
  return roll.shadowRoot || roll.attachShadow({ mode: 'open' });
}

function showRoll(svg) {
  rollRoot().innerHTML = ROLL_STYLE + svg;
  notesByOffset = null;
  cursor = null;
}

// Each note of the roll by the offset of its record.
function rollNotes() {
  if (notesByOffset) return notesByOffset;
  const roll = rollRoot();
  const picture = roll.querySelector('svg');
  notesByOffset = new Map();
  for (const rect of roll.querySelectorAll('rect.note')) {
    notesByOffset.set(Number(rect.dataset.offset), {
      rect,
      x: Number(rect.getAttribute('x')),
      width: Number(rect.getAttribute('width')),
    });
  }
  if (picture) {
    cursor = document.createElementNS('http://www.w3.org/2000/svg', 'line');
    cursor.setAttribute('id', 'cursor');
    cursor.setAttribute('y1', 0);
    cursor.setAttribute('y2', picture.viewBox.baseVal.height || 400);
    cursor.setAttribute('visibility', 'hidden');
    picture.append(cursor);
  }
  return notesByOffset;
}

// --- playing --------------------------------------------------------------------

let audio = null; // { context, node }, once ready
let audioReady = null;
let gen = 0;
let playback = null;

function startAudio() {
  audioReady = audioReady || makeAudio();
  return audioReady;
}

async function makeAudio() {
  const context = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
  await context.audioWorklet.addModule(new URL('./worklet.js', import.meta.url));
  const node = new AudioWorkletNode(context, 'song-player', { outputChannelCount: [2] });
  node.connect(context.destination);
  const channel = new MessageChannel();
  node.port.postMessage({ type: 'port', port: channel.port1 }, [channel.port1]);
  player.postMessage({ type: 'port', port: channel.port2 }, [channel.port2]);
  node.port.onmessage = (e) => heard(e.data);
  audio = { context, node };
  return audio;
}

player.onmessage = (e) => {
  const msg = e.data;
  if (!playback || msg.gen !== playback.gen) return;
  if (msg.type === 'marks') {
    for (let i = 0; i < msg.marks.length; i += 3) {
      playback.marks.push([msg.marks[i], msg.marks[i + 1], msg.marks[i + 2]]);
    }
  } else if (msg.type === 'playing') {
    playback.total = msg.total;
  }
};

function heard(report) {
  if (!playback || report.gen !== playback.gen) return;
  playback.frame = report.frame;
  playback.at = performance.now();
  if (playback.startLatency === null && report.frame > playback.startFrame) {
    playback.startLatency = playback.at - playback.pressed;
    page.startLatency = playback.startLatency;
    $('timing-play').textContent = `sound ${playback.startLatency.toFixed(0)} ms after Play`;
  }
  if (report.done) {
    playback.ended = true;
    page.played = { frames: report.frame - playback.startFrame, total: playback.total };
    stopped();
  }
}

async function play(startFrame, pressed = performance.now()) {
  if (!page.good) return;
  const { context } = await startAudio();
  await context.resume();
  stopHighlights();
  gen++;
  playback = {
    gen,
    pressed,
    startFrame,
    frame: startFrame,
    at: performance.now(),
    total: 0,
    marks: [],
    sounding: new Map(), // part -> { offset, frame }
    startLatency: null,
    ended: false,
    position() {
      // Between the worklet's reports the audio runs on in real time.
      if (this.frame === this.startFrame) return this.frame;
      return this.frame + Math.min(((performance.now() - this.at) / 1000) * RATE, 2048);
    },
  };
  page.startFrame = startFrame;
  page.startLatency = null;
  page.played = null;
  const yex = page.good.yex.slice();
  player.postMessage({ type: 'play', gen, yex, parts: playingMask(), startFrame }, [yex.buffer]);
  $('stop').disabled = false;
  document.body.classList.add('playing');
  requestAnimationFrame(follow);
}

function stop() {
  gen++;
  player.postMessage({ type: 'stop', gen });
  audio?.node.port.postMessage({ type: 'stop' });
  if (playback) playback.ended = true;
  stopped();
}

function stopped() {
  $('stop').disabled = true;
  document.body.classList.remove('playing');
  stopHighlights();
  if (cursor) cursor.setAttribute('visibility', 'hidden');
}

function stopHighlights() {
  for (const n of rollRoot().querySelectorAll('rect.note.on')) n.classList.remove('on');
}

// Moves the cursor and lights the notes sounding now.
function follow() {
  const p = playback;
  if (!p || p.ended) return;
  const notes = rollNotes();
  const now = p.position();
  while (p.marks.length && p.marks[0][0] <= now) {
    const [frame, part, offset] = p.marks.shift();
    const was = p.sounding.get(part);
    if (was) notes.get(was.offset)?.rect.classList.remove('on');
    if (offset >= 0) {
      p.sounding.set(part, { offset, frame });
      notes.get(offset)?.rect.classList.add('on');
    } else {
      p.sounding.delete(part);
      if (was) p.last = { ...was, ended: frame };
    }
  }
  // The cursor follows the first part heard that sounds, through its note.
  const mask = playingMask();
  let x = null;
  for (let part = 0; part < PARTS.length && x === null; part++) {
    if (!(mask & (1 << part))) continue;
    const s = p.sounding.get(part);
    const note = s && notes.get(s.offset);
    if (!note) continue;
    const next = p.marks.find((m) => m[1] === part);
    const share = next ? Math.min(1, (now - s.frame) / Math.max(1, next[0] - s.frame)) : 0;
    x = note.x + note.width * share;
  }
  if (cursor && x !== null) {
    cursor.setAttribute('x1', x);
    cursor.setAttribute('x2', x);
    cursor.setAttribute('visibility', 'visible');
    const roll = $('roll');
    const picture = rollRoot().querySelector('svg');
    const scale = picture.getBoundingClientRect().width / picture.viewBox.baseVal.width;
    const px = x * scale;
    if (px < roll.scrollLeft + 40 || px > roll.scrollLeft + roll.clientWidth - 40) {
      roll.scrollLeft = Math.max(0, px - roll.clientWidth / 3);
    }
  }
  $('clock').textContent = `${(now / RATE).toFixed(1)} s`;
  requestAnimationFrame(follow);
}

async function playFromHere(pressed) {
  const line = page.editor.state.doc.lineAt(page.editor.state.selection.main.head).number;
  const { seconds } = await ask(compiler, { type: 'secondsAtLine', line });
  play(Math.round(seconds * RATE), pressed);
}

// --- files ------------------------------------------------------------------------

function download(name, parts) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob(parts, { type: 'application/octet-stream' }));
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

async function downloadFile(kind) {
  if (!page.good) return;
  if (kind === 'yex') return download('song.yex', [page.good.yex]);
  const yex = page.good.yex.slice();
  showStatus(`Writing the ${kind === 'wav' ? 'WAV' : 'MIDI'} file...`);
  const { pieces } = await ask(filer, { type: 'file', kind, yex, parts: playingMask() }, [yex.buffer]);
  showStatus('');
  download(`song.${kind}`, pieces);
}

// --- the score in and out -----------------------------------------------------------

function setScore(bytes) {
  const { text, bytewise } = decodeScore(bytes);
  page.bytewise = bytewise;
  $('bytewise').hidden = !bytewise;
  const view = page.editor;
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
}

async function share() {
  const packed = await packScore(encodeScore(page.editor.state.doc.toString(), page.bytewise));
  const url = `${location.href.split('#')[0]}#s=${packed}`;
  history.replaceState(null, '', url);
  $('share-link').value = url;
  $('share-link').hidden = false;
  $('share-link').select();
  try {
    await navigator.clipboard.writeText(url);
    showStatus('The link is copied.');
  } catch {
    showStatus('The link is in the box above.');
  }
}

async function scoreFromLink() {
  const m = /^#s=([A-Za-z0-9_-]*)$/.exec(location.hash);
  if (!m) return null;
  try {
    return await unpackScore(m[1]);
  } catch {
    showStatus('The link holds no score that can be read.', true);
    return null;
  }
}

function showStatus(text, bad = false) {
  $('status').textContent = text;
  $('status').classList.toggle('bad', bad);
}

// --- start ------------------------------------------------------------------------

async function start() {
  page.editor = new EditorView({
    parent: $('editor'),
    state: EditorState.create({
      doc: '',
      extensions: [
        // No closing of brackets and no completion: what is typed is the score.
        minimalSetup,
        lineNumbers(),
        highlightActiveLine(),
        highlightActiveLineGutter(),
        keymap.of([...searchKeymap, ...lintKeymap]),
        // Only a line feed ends a line, as in the compiler: a carriage
        // return stays in the line.
        EditorState.lineSeparator.of('\n'),
        mmlLanguage,
        mmlHighlight,
        lintGutter(),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) edited(performance.now());
        }),
      ],
    }),
  });
  setScore((await scoreFromLink()) || exampleSong);
  window.addEventListener('hashchange', async () => {
    const bytes = await scoreFromLink();
    if (bytes) setScore(bytes);
  });

  $('play').onclick = () => play(0, performance.now());
  $('play-here').onclick = () => playFromHere(performance.now());
  $('stop').onclick = stop;
  $('yex').onclick = () => downloadFile('yex');
  $('wav').onclick = () => downloadFile('wav');
  $('mid').onclick = () => downloadFile('mid');
  $('share').onclick = share;
  $('open').onclick = () => $('file').click();
  $('file').onchange = async () => {
    const f = $('file').files[0];
    if (f) setScore(new Uint8Array(await f.arrayBuffer()));
    $('file').value = '';
  };
  // The audio is made ready before the first Play, so that Play only has to start it.
  startAudio().catch(() => {});
}

start();
