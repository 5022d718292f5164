// Playing the song: the player worker renders it a block at a time into an
// AudioWorklet, which says how far it has played; the notes sounding are lit
// on the roll and the cursor follows them. Each playback is numbered, and
// what belongs to an older one is dropped.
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
    this.marks = []; // [frame, part, offset] still to come
    this.sounding = new Map(); // part -> { offset, frame }
    this.startLatency = null;
    this.ended = false;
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
    node.port.onmessage = (e) => this.heard(e.data);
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
    if (u.marks) {
      for (let i = 0; i < u.marks.length; i += 3) run.marks.push([u.marks[i], u.marks[i + 1], u.marks[i + 2]]);
    }
  }

  stop() {
    this.gen++;
    this.client.request('stop').catch(() => {});
    this.audio?.node.port.postMessage({ type: 'stop' });
    if (this.run) this.run.ended = true;
    this.stopped();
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
    while (run.marks.length && run.marks[0][0] <= now) {
      const [frame, part, offset] = run.marks.shift();
      const was = run.sounding.get(part);
      if (was) this.roll.light(was.offset, false);
      if (offset >= 0) {
        run.sounding.set(part, { offset, frame });
        this.roll.light(offset, true);
      } else {
        run.sounding.delete(part);
      }
    }
    // The cursor follows the first part heard that sounds, through its note.
    const mask = this.mask();
    let x = null;
    for (let part = 0; part < PARTS.length && x === null; part++) {
      if (!(mask & (1 << part))) continue;
      const s = run.sounding.get(part);
      const note = s && this.roll.note(s.offset);
      if (!note) continue;
      const next = run.marks.find((m) => m[1] === part);
      const share = next ? Math.min(1, (now - s.frame) / Math.max(1, next[0] - s.frame)) : 0;
      x = note.x + note.width * share;
    }
    if (x !== null) this.roll.moveCursor(x);
    $('clock').textContent = `${(now / RATE).toFixed(1)} s`;
    requestAnimationFrame(() => this.follow(run));
  }
}
