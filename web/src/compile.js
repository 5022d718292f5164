// Compiling as one types. Edits are numbered; one compile runs at a time,
// and an edit made while it runs is compiled when it is done, so the newest
// text is always the next compiled and an older result is never shown over
// a newer one.
import { Cancelled } from './requests.js';
import { $, showStatus } from './dom.js';

// A compile that takes longer than this is given up, and its worker with it.
const COMPILE_LIMIT_MS = 5000;

export class Compiler {
  // `readScore()` gives the editor's bytes; `onShown(edit, reply, since)` is
  // told of each compile that is the newest edit's, made at `since`.
  constructor(client, { readScore, onShown }) {
    this.client = client;
    this.readScore = readScore;
    this.onShown = onShown;
    this.edits = 0; // edits made
    this.editTime = 0; // of the last
    this.running = null; // { edit, timer, since, bytes }
    this.shown = 0; // the edit whose compile is shown
    this.compiles = 0; // compiles shown
    this.result = null; // of the compile shown
    this.good = null; // the last compile shown that gave a YEX file: { edit, result, yex, title, bytes }
    this.latencies = []; // keystroke to messages shown, ms
    this.compileMs = []; // the compile alone, in the worker
  }

  edited(time) {
    this.edits++;
    this.editTime = time;
    if (!this.running) this.compileNow();
  }

  compileNow() {
    const edit = this.edits;
    const bytes = this.readScore();
    const timer = setTimeout(() => this.tooLong(edit), COMPILE_LIMIT_MS);
    this.running = { edit, timer, since: this.editTime, bytes: bytes.slice() };
    this.client.request('compile', { bytes }, { transfer: [bytes.buffer] }).then(
      (reply) => this.compiled(edit, reply),
      (error) => this.failed(edit, error),
    );
  }

  // Takes the running compile off, if it is that of `edit`.
  finish(edit) {
    const running = this.running;
    if (!running || running.edit !== edit) return null;
    clearTimeout(running.timer);
    this.running = null;
    return running;
  }

  tooLong(edit) {
    if (!this.finish(edit)) return;
    this.client.restart();
    showStatus(`The compile took over ${COMPILE_LIMIT_MS / 1000} s and was stopped.`, true);
  }

  failed(edit, error) {
    if (error instanceof Cancelled || !this.finish(edit)) return;
    showStatus(`The compiler stopped: ${error.message}.`, true);
  }

  compiled(edit, reply) {
    const running = this.finish(edit);
    if (!running) return;
    if (edit !== this.edits) {
      this.compileNow(); // the text changed meanwhile: this result is already old
      return;
    }
    const { result } = reply;
    this.result = result;
    if (result.ok) this.good = { edit, result, yex: reply.yex, title: reply.title, bytes: running.bytes };
    this.shown = edit;
    this.compiles++;
    this.compileMs.push(reply.ms);
    this.onShown(edit, reply, running.since);
    const latency = performance.now() - running.since;
    this.latencies.push(latency);
    $('timing').textContent = `compiled in ${reply.ms.toFixed(1)} ms, its messages shown ${latency.toFixed(1)} ms after the keystroke`;
  }

  // When the song that the page plays reaches line `line`, in seconds.
  async secondsAtLine(line) {
    if (!this.good) return 0;
    const bytes = this.good.bytes.slice();
    const { seconds } = await this.client.request('secondsAtLine', { line, bytes }, { transfer: [bytes.buffer] });
    return seconds;
  }
}
