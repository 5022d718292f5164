// The summary of the song, with yexdump --summary's numbers, one row a part,
// each with the part's solo and mute switches, which say the parts that
// Play and the files hear.
//
// It comes from a worker of its own. A song that takes long to plan must
// not hold up the next one: a planner still busy with an older song when a
// newer one comes is let go and started afresh.
import { Cancelled } from './requests.js';
import { $, showStatus } from './dom.js';

export const PARTS = 'ABCDEFGHIJ';
const ALL_PARTS = (1 << PARTS.length) - 1;
const PLAN_PATIENCE_MS = 250;

// The letters of the parts of `mask`, bit p for part p: "AB".
const letters = (mask) => [...PARTS].filter((_, i) => mask & (1 << i)).join('');

export class Summary {
  // `onParts()` is told when a switch changes the parts heard.
  constructor(client, { onParts }) {
    this.client = client;
    this.onParts = onParts;
    this.planning = null; // the newest song asked for: { since }
    this.songEdit = 0; // the newest edit shown of that song
    this.summary = null; // of the last song, once planned
    this.summarized = 0; // the edit whose summary is shown
    this.solo = 0;
    this.mute = 0;
  }

  // The parts heard, bit p for part p.
  mask() {
    return (this.solo || ALL_PARTS) & ~this.mute;
  }

  // A new song, that of edit `edit`.
  ask(edit, yex, title) {
    if (this.planning && performance.now() - this.planning.since > PLAN_PATIENCE_MS) this.client.restart();
    const planning = { since: performance.now() };
    this.planning = planning;
    this.songEdit = edit;
    this.title = title;
    const copy = yex.slice();
    this.client.request('summary', { yex: copy }, { transfer: [copy.buffer] }).then(
      ({ summary }) => {
        if (this.planning !== planning) return; // an older song's
        this.planning = null;
        this.summary = summary;
        this.show(summary, this.title);
        this.summarized = this.songEdit;
      },
      (error) => {
        if (error instanceof Cancelled || this.planning !== planning) return;
        this.planning = null;
        showStatus(`The summary stopped: ${error.message}.`, true);
      },
    );
  }

  // Edit `edit` gave the same song as the last: its summary holds, its
  // title too, but for how the score's bytes are shown.
  same(edit, title) {
    this.songEdit = edit;
    this.title = title;
    if (!this.planning) {
      this.summarized = edit;
      if (this.summary) this.show(this.summary, title);
    }
  }

  show(summary, title) {
    const body = $('summary-rows');
    if (body.children.length !== summary.parts.length) this.build(body, summary.parts.length);
    summary.parts.forEach((p, i) => {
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
    if ($('total').textContent !== summary.total) $('total').textContent = summary.total;
    if ($('title').textContent !== title) $('title').textContent = title;
  }

  // The rows, each with the part's solo and mute switches.
  build(body, parts) {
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
        b.classList.toggle('on', (this[which] & bit) !== 0);
        b.onclick = () => {
          this[which] ^= bit;
          b.classList.toggle('on');
          this.showCommand();
          this.onParts();
        };
        td.append(b);
        tr.append(td);
      }
      body.append(tr);
    }
    this.showCommand();
  }

  // What yexplay puts in the name of a file of some of the parts, so that it
  // never takes the whole song's: "-B" for a solo of B, "-without-A" for A
  // muted; "" for the whole song.
  partsInName() {
    if (this.solo) return `-${letters(this.solo & ~this.mute) || 'none'}`;
    if (this.mute) return `-without-${letters(this.mute)}`;
    return '';
  }

  // The yexplay command that writes the same files.
  showCommand() {
    let options = '';
    if (this.solo) options += ` --solo ${letters(this.solo)}`;
    if (this.mute) options += ` --mute ${letters(this.mute)}`;
    $('command').textContent = `yexplay${options} song.mml`;
  }
}
