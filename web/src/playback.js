// Playing the song: the player worker renders it a block at a time into an
// AudioWorklet, which says how far it has played; the notes sounding are lit
// on the roll and the cursor follows them. Each playback is numbered, and
// what belongs to an older one is dropped.
//
// The notes come as marks, a few a part in each slot of frames (Player in
// src/wasm), whatever the song. Once a frame, every mark that is due is
// taken at once and the roll is told only where a part's note changed, so
// that a song of notes of a tick in every part costs a frame no more than
// a slow one, and Stop is taken at once.
import { Cancelled } from './requests.js';
import { $, showStatus } from './dom.js';
import { PARTS } from './summary.js';

const RATE = 44100;

// One playback, from `startFrame` of the song.
class Run {
  constructor(gen, startFrame, pressed) {
    this.gen = gen;
    this.pressed = pressed;
    this.startFrame = startFrame;
    this.frame = startFrame; // heard, as the worklet last said
    this.at = performance.now(); // when it said so
    this.total = 0;
    this.marks = []; // Int32Arrays of marks (frame, part, offset), in order
    this.markAt = 0; // the next mark's index in marks[0]
    this.sounding = new Map(); // part -> { offset, frame }
    this.lit = new Map(); // part -> { offset, note } lit on the roll
    this.startLatency = null;
    this.ended = false;
  }

  // Takes every mark up to frame `now`: the parts whose note changed.
  take(now) {
    const changed = new Set();
    while (this.marks.length) {
      const marks = this.marks[0];
      let i = this.markAt;
      for (; i < marks.length && marks[i] <= now; i += 3) {
        const part = marks[i + 1];
        const offset = marks[i + 2];
        if (offset >= 0) this.sounding.set(part, { offset, frame: marks[i] });
        else this.sounding.delete(part);
        changed.add(part);
      }
      if (i < marks.length) {
        this.markAt = i;
        break;
      }
      this.marks.shift();
      this.markAt = 0;
    }
    return changed;
  }

  // The frame of part `part`'s next mark, or null.
  nextMark(part) {
    let at = this.markAt;
    for (const marks of this.marks) {
      for (let i = at; i < marks.length; i += 3) if (marks[i + 1] === part) return marks[i];
      at = 0;
    }
    return null;
  }

  // Where the song is now: between the worklet's reports the audio runs on
  // in real time.
  position() {
    if (this.frame === this.startFrame) return this.frame;
    return this.frame + Math.min(((performance.now() - this.at) / 1000) * RATE, 2048);
  }
}

export class Playback {
  // `song()` gives the last compile that gave a YEX file; `mask()` the parts heard.
  constructor(client, { roll, song, mask }) {
    this.client = client;
    this.roll = roll;
    this.song = song;
    this.mask = mask;
    this.audio = null; // { context, node }, once ready
    this.audioReady = null;
    this.gen = 0; // of the newest playback asked for
    this.run = null; // the playback under way, or the last
    this.plays = 0; // playbacks started
    this.played = null; // { frames, total } of the last playback that ran to its end
    this.stopPressed = null; // when Stop was pressed, until the worklet says it is silent
    this.stopLatency = null; // from Stop pressed to silence, ms
    this.lights = 0; // notes lit
  }

  startAudio() {
    this.audioReady ||= this.makeAudio();
    return this.audioReady;
  }

  async makeAudio() {
    const context = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
    await context.audioWorklet.addModule(new URL('./worklet.js', import.meta.url));
    const node = new AudioWorkletNode(context, 'song-player', { outputChannelCount: [2] });
    node.connect(context.destination);
    const channel = new MessageChannel();
    node.port.postMessage({ type: 'port', port: channel.port1 }, [channel.port1]);
    await this.client.request('port', { port: channel.port2 }, { transfer: [channel.port2] });
    node.port.onmessage = (e) => (e.data.type === 'stopped' ? this.silent() : this.heard(e.data));
    this.audio = { context, node };
    return this.audio;
  }

  async play(startFrame, pressed = performance.now()) {
    const song = this.song();
    if (!song) return;
    const gen = ++this.gen;
    try {
      await (await this.startAudio()).context.resume();
    } catch (error) {
      showStatus(`The player did not start: ${error.message}.`, true);
      return;
    }
    if (gen !== this.gen) return; // a newer one was asked for meanwhile
    this.roll.unlightAll();
    const run = new Run(gen, startFrame, pressed);
    this.run = run;
    this.plays++;
    this.played = null;
    const yex = song.yex.slice();
    this.client
      .request(
        'play',
        { gen, yex, parts: this.mask(), startFrame },
        { transfer: [yex.buffer], onUpdate: (u) => this.update(run, u) },
      )
      .catch((error) => {
        if (error instanceof Cancelled || this.run !== run) return;
        showStatus(`The player stopped: ${error.message}.`, true);
        this.stop();
      });
    $('stop').disabled = false;
    document.body.classList.add('playing');
    requestAnimationFrame(() => this.follow(run));
  }

  update(run, u) {
    if (u.total !== undefined) run.total = u.total;
    if (u.marks) run.marks.push(u.marks);
  }

  // Stop, pressed at `pressed`: the worklet is silenced first, then the rest.
  stop(pressed = performance.now()) {
    this.gen++;
    if (this.audio) {
      this.stopPressed = pressed;
      this.audio.node.port.postMessage({ type: 'stop' });
    }
    this.client.request('stop').catch(() => {});
    if (this.run) this.run.ended = true;
    this.stopped();
  }

  // The worklet plays no more.
  silent() {
    if (this.stopPressed === null) return;
    this.stopLatency = performance.now() - this.stopPressed;
    this.stopPressed = null;
  }

  // The parts heard changed: a playback goes on from where it is.
  partsChanged() {
    const run = this.run;
    if (run && !run.ended) this.play(Math.floor(run.position()));
  }

  async playFrom(seconds, pressed) {
    await this.play(Math.round(seconds * RATE), pressed);
  }

  heard(report) {
    const run = this.run;
    if (!run || report.gen !== run.gen) return;
    run.frame = report.frame;
    run.at = performance.now();
    if (run.startLatency === null && report.frame > run.startFrame) {
      run.startLatency = run.at - run.pressed;
      $('timing-play').textContent = `sound ${run.startLatency.toFixed(0)} ms after Play`;
    }
    if (report.done) {
      run.ended = true;
      this.played = { frames: report.frame - run.startFrame, total: run.total };
      this.stopped();
    }
  }

  stopped() {
    $('stop').disabled = true;
    document.body.classList.remove('playing');
    this.roll.unlightAll();
    this.roll.hideCursor();
  }

  // Moves the cursor and lights the notes sounding now.
  follow(run) {
    if (run !== this.run || run.ended) return;
    const now = run.position();
    for (const part of run.take(now)) {
      const lit = run.lit.get(part);
      const offset = run.sounding.get(part)?.offset;
      // The note drawn, not only the record: as played, a record played
      // again is the next note along.
      const note = offset === undefined ? undefined : this.roll.note(part, offset);
      if (lit && lit.offset === offset && lit.note === note) continue;
      if (lit) this.roll.light(lit.note, false);
      if (offset === undefined) {
        run.lit.delete(part);
      } else {
        this.roll.light(note, true);
        run.lit.set(part, { offset, note });
        this.lights++;
      }
    }
    // A roll drawn anew meanwhile: the notes lit are found again in it.
    for (const [part, lit] of run.lit) {
      if (lit.note?.rect.isConnected) continue;
      lit.note = this.roll.note(part, lit.offset);
      this.roll.light(lit.note, true);
    }
    // The cursor follows the first part heard that sounds, through its note.
    const mask = this.mask();
    let x = null;
    for (let part = 0; part < PARTS.length && x === null; part++) {
      if (!(mask & (1 << part))) continue;
      const s = run.sounding.get(part);
      const note = s && run.lit.get(part)?.note;
      if (!note) continue;
      const next = run.nextMark(part);
      const share = next !== null ? Math.min(1, (now - s.frame) / Math.max(1, next - s.frame)) : 0;
      x = note.x + note.width * share;
    }
    if (x !== null) this.roll.moveCursor(x);
    $('clock').textContent = `${(now / RATE).toFixed(1)} s`;
    requestAnimationFrame(() => this.follow(run));
  }
}
