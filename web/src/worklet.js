// Plays the blocks that the player worker renders, in order, for the one
// generation of playback that the worker last started; blocks of any other
// are dropped. Tells the worker and the page how far it has played.
const REPORT_FRAMES = 882; // every 20 ms at 44100 Hz

class SongPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.gen = -1;
    this.queue = [];
    this.offset = 0; // frames of queue[0] already played
    this.frame = 0; // the song's frame played next
    this.ended = false;
    this.worker = null;
    this.lastReport = -Infinity;
    this.port.onmessage = (e) => {
      const msg = e.data;
      if (msg.type === 'port') {
        this.worker = msg.port;
        this.worker.onmessage = (m) => this.fromWorker(m.data);
      } else if (msg.type === 'stop') {
        this.gen = -1;
        this.queue = [];
        this.port.postMessage({ type: 'stopped' });
      }
    };
  }

  fromWorker(msg) {
    if (msg.type === 'play') {
      this.gen = msg.gen;
      this.queue = [];
      this.offset = 0;
      this.frame = msg.startFrame;
      this.ended = false;
      this.lastReport = -Infinity;
      return;
    }
    if (msg.gen !== this.gen) return;
    if (msg.type === 'block') this.queue.push(msg.samples);
    if (msg.type === 'end') this.ended = true;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out[1] || out[0];
    let i = 0;
    while (i < left.length && this.queue.length) {
      const block = this.queue[0];
      const frames = block.length / 2;
      while (i < left.length && this.offset < frames) {
        left[i] = block[2 * this.offset];
        right[i] = block[2 * this.offset + 1];
        i++;
        this.offset++;
        this.frame++;
      }
      if (this.offset === frames) {
        this.queue.shift();
        this.offset = 0;
      }
    }
    left.fill(0, i);
    if (right !== left) right.fill(0, i);
    if (this.gen >= 0) {
      const done = this.ended && this.queue.length === 0;
      if (currentFrame - this.lastReport >= REPORT_FRAMES || done) {
        this.lastReport = currentFrame;
        const report = { type: 'heard', gen: this.gen, frame: this.frame, time: currentTime, done };
        if (this.worker) this.worker.postMessage(report);
        this.port.postMessage(report);
      }
      if (done) this.gen = -1;
    }
    return true;
  }
}

registerProcessor('song-player', SongPlayer);
