// The roll: yexdump's SVG with a lane for each part that plays, its notes
// lit while they sound, and a cursor that follows the playback.
//
// A worker of its own draws it (roles.js, Drawing) and gives, for each song,
// only the pieces that differ from those the page holds: the legend and the
// marks above the lanes, the captions below them, and for each lane its
// rows and bar lines, its marks and loops, and its notes in runs of a few
// dozen. So a keystroke in one part redraws the run of that part's notes
// that it falls in, and the rest of the roll is at most moved. One drawing
// is asked for at a time, the newest song's, and put in place at most once
// a frame; every drawing is put in place, in order, so that what the page
// holds is what the worker last gave.
//
// A lane is drawn from its own top and moved there; the offsets in it are
// counted from the start of its part, which the lane holds as data-start. A
// run of notes is drawn from its first note and moved along; its ticks and
// offsets are counted from that note's, which it holds as data-tick and
// data-offset. So a lane that is only moved, or a part that only lies
// further on in the file, is not drawn again. A tooltip is given its tick
// and offset in the file when it is pointed at.
import { Cancelled } from './requests.js';
import { showStatus } from './dom.js';
import { PARTS } from './summary.js';

const SVG = 'http://www.w3.org/2000/svg';

// The roll lives in a shadow root with a style sheet of its own, so that
// the browser matches its thousands of elements against a few rules, not
// against the editor's.
const ROLL_STYLE =
  '<style>.picture{position:relative}.picture>svg,.lane{position:absolute;left:0;top:0;overflow:visible}' +
  '.over{pointer-events:none}rect.note.on{stroke:#000;stroke-width:2}#cursor{stroke:#c01c28;stroke-width:2}</style>';

function svgElement(name, attributes = {}) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  return e;
}

export class Roll {
  constructor(host, client) {
    this.host = host;
    this.client = client;
    this.root = host.attachShadow({ mode: 'open' });
    this.picture = null; // what the lanes are laid in, once a song is drawn
    this.id = 0; // of the drawing held
    this.lanes = new Map(); // part letter ('' for the roll where no part plays) -> lane
    this.title = '';
    this.wanted = null; // the newest song not yet asked for: { yex, since }
    this.asked = false; // a drawing asked for and not yet put in place
    this.busy = false; // that, or one put in place in this frame
    this.songEdit = 0; // the newest edit shown of the song asked for last
    this.drawn = 0; // the edit whose roll is shown
    this.latencies = []; // keystroke to roll shown, ms
    this.paintedLatencies = []; // keystroke to roll painted, ms
    this.drawMs = []; // the drawing alone, in its worker
    this.tips = new WeakMap(); // a tooltip's text as drawn, offsets counted from its part's start
    this.played = false; // the roll as the song plays, loops expanded
    this.yex = null; // the song drawn last, to draw again the other way
    this.at = 0; // where the cursor last was
    this.root.addEventListener('pointerover', (e) => this.fixTip(e.target));
  }

  // A new song, that of edit `edit`, typed at `since`.
  draw(edit, yex, title, since) {
    this.yex = yex.slice();
    this.wanted = { yex: yex.slice(), since };
    this.songEdit = edit;
    this.setTitle(title);
    if (!this.busy) this.next();
  }

  // The time axis as written, or as the song plays: the song drawn again.
  setPlayed(played) {
    if (played === this.played) return;
    this.played = played;
    if (!this.yex) return;
    this.wanted = { yex: this.yex.slice(), since: performance.now() };
    if (!this.busy) this.next();
  }

  // Edit `edit` gave the same song as the last: its roll holds.
  same(edit, title) {
    this.songEdit = edit;
    this.setTitle(title);
    if (!this.asked && !this.wanted) this.drawn = edit;
  }

  next() {
    const wanted = this.wanted;
    if (!wanted) return;
    this.wanted = null;
    this.busy = true;
    this.asked = true;
    const { yex } = wanted;
    this.client.request('roll', { yex, shown: this.id, played: this.played }, { transfer: [yex.buffer] }).then(
      ({ drawing, ms }) => {
        this.asked = false;
        this.put(drawing);
        this.drawMs.push(ms);
        this.latencies.push(performance.now() - wanted.since);
        if (!this.wanted) this.drawn = this.songEdit;
        // The next drawing once this one is painted: a task after the frame.
        requestAnimationFrame(() =>
          setTimeout(() => {
            this.paintedLatencies.push(performance.now() - wanted.since);
            this.busy = false;
            this.next();
          }),
        );
      },
      (error) => {
        this.busy = false;
        this.asked = false;
        this.id = 0; // so that the next drawing gives every piece afresh
        if (!(error instanceof Cancelled)) showStatus(`The roll could not be drawn: ${error.message}.`, true);
      },
    );
  }

  // What every drawing's pieces go into: a picture of the song's size in
  // which each lane is an <svg> of its own, laid over the one that holds the
  // rest (the white ground, the title, the legend, the tempo marks and the
  // bar numbers above the lanes, the captions below), and the cursor over all. The browser lays out and
  // paints a lane apart from the others: a keystroke costs the frame its
  // own lane, not the whole roll.
  build() {
    this.root.innerHTML = ROLL_STYLE;
    const picture = document.createElement('div');
    picture.className = 'picture';
    const frame = svgElement('svg', { 'font-family': 'monospace', 'font-size': '11' });
    this.titleElement = frame.appendChild(svgElement('title'));
    frame.append(svgElement('rect', { width: '100%', height: '100%', fill: 'white' }));
    this.legend = frame.appendChild(svgElement('g'));
    this.top = frame.appendChild(svgElement('g'));
    this.bottom = frame.appendChild(svgElement('g'));
    this.lanesHost = document.createElement('div');
    const over = svgElement('svg', { class: 'over' });
    this.cursor = over.appendChild(svgElement('line', { id: 'cursor', y1: 0, visibility: 'hidden' }));
    picture.append(frame, this.lanesHost, over);
    this.root.append(picture);
    this.picture = picture;
    this.frame = frame;
    this.over = over;
    this.lanes.clear();
  }

  // Puts drawing `d` in place: the pieces it gives, and where every lane lies.
  put(d) {
    if (!this.picture) this.build();
    this.id = d.id;
    if (this.width !== d.width || this.height !== d.height) {
      this.width = d.width;
      this.height = d.height;
      this.picture.style.width = `${d.width}px`;
      this.picture.style.height = `${d.height}px`;
      for (const svg of [this.frame, this.over]) {
        svg.setAttribute('width', d.width);
        svg.setAttribute('height', d.height);
      }
      this.cursor.setAttribute('y2', d.height);
    }
    if (d.legend !== null) this.legend.innerHTML = d.legend;
    if (d.top !== null) this.top.innerHTML = d.top;
    if (d.bottom !== null) this.bottom.innerHTML = d.bottom;
    this.bottom.setAttribute('transform', `translate(0,${d.bottomTop})`);
    const kept = new Set();
    let last = null;
    d.lanes.forEach((piece, i) => {
      let lane = this.lanes.get(piece.part);
      if (!lane) {
        const svg = svgElement('svg', { class: 'lane', 'font-family': 'monospace', 'font-size': '11' });
        lane = {
          svg,
          back: svg.appendChild(svgElement('g')),
          strip: svg.appendChild(svgElement('g')),
          notes: svg.appendChild(svgElement('g')),
          runs: new Map(), // id -> { group, x, offset, tick }
          index: null,
        };
        if (last) last.svg.after(svg);
        else this.lanesHost.prepend(svg);
        this.lanes.set(piece.part, lane);
      }
      if (piece.back !== null) lane.back.innerHTML = piece.back;
      if (piece.strip !== null) lane.strip.innerHTML = piece.strip;
      if (piece.runs !== null) this.putRuns(lane, piece.runs);
      // Down to the next lane, or to the captions.
      const height = (d.lanes[i + 1]?.top ?? d.bottomTop) - piece.top;
      if (lane.top !== piece.top || lane.height !== height || lane.width !== d.width) {
        lane.top = piece.top;
        lane.height = height;
        lane.width = d.width;
        lane.svg.style.transform = `translateY(${piece.top}px)`;
        lane.svg.setAttribute('width', d.width);
        lane.svg.setAttribute('height', height);
      }
      if (lane.start !== piece.start) {
        lane.start = piece.start;
        lane.svg.dataset.start = piece.start;
      }
      kept.add(piece.part);
      last = lane;
    });
    for (const [part, lane] of this.lanes) {
      if (kept.has(part)) continue;
      lane.svg.remove();
      this.lanes.delete(part);
    }
    this.showTitle();
  }

  // A lane's runs of notes: those it holds moved, the new ones put in, the
  // others taken out.
  putRuns(lane, pieces) {
    const runs = new Map();
    for (const piece of pieces) {
      let run = lane.runs.get(piece.id);
      if (!run) {
        const group = svgElement('g');
        group.innerHTML = piece.text;
        lane.notes.append(group);
        run = { group };
        lane.index = null;
      }
      if (run.x !== piece.x || run.offset !== piece.offset || run.tick !== piece.tick) {
        run.x = piece.x;
        run.offset = piece.offset;
        run.tick = piece.tick;
        run.group.setAttribute('transform', `translate(${piece.x},0)`);
        run.group.dataset.offset = piece.offset;
        run.group.dataset.tick = piece.tick;
        lane.index = null;
      }
      runs.set(piece.id, run);
    }
    for (const [id, run] of lane.runs) {
      if (runs.has(id)) continue;
      run.group.remove();
      lane.index = null;
    }
    lane.runs = runs;
  }

  setTitle(title) {
    if (title === this.title) return;
    this.title = title;
    this.showTitle();
  }

  // The title as the page shows it everywhere, as yexdump writes an empty one.
  showTitle() {
    if (!this.picture) return;
    const text = this.title || '(no title)';
    this.titleElement.textContent = text;
    const shown = this.legend.querySelector('text.title');
    if (shown) shown.textContent = text;
  }

  // A tooltip with its tick and offset in the file, as yexdump gives them.
  fixTip(target) {
    const tip = target?.querySelector?.(':scope > title');
    const lane = tip && target.closest('[data-start]');
    if (!lane) return;
    if (!this.tips.has(tip)) this.tips.set(tip, tip.textContent);
    const run = target.closest('[data-tick]')?.dataset;
    const start = Number(lane.dataset.start) + Number(run?.offset ?? 0);
    const tick = Number(run?.tick ?? 0);
    tip.textContent = this.tips
      .get(tip)
      .replace(/(offset|at tick) (\d+)/g, (_, what, n) => `${what} ${Number(n) + (what === 'offset' ? start : tick)}`);
  }

  // The note of part `part`'s record at `offset` in the file: { rect, x,
  // width }, or undefined. As played, a record is a note each time round
  // its loops: the one that begins nearest the cursor, which a note that
  // begins now has only just passed (the cursor was last moved a frame ago),
  // so that a note played again right after itself is the next one drawn.
  note(part, offset) {
    const lane = this.lanes.get(PARTS[part]);
    if (!lane) return undefined;
    if (!lane.index) {
      lane.index = new Map(); // by offset from the start of the part, in time order
      for (const run of [...lane.runs.values()].sort((a, b) => a.x - b.x)) {
        for (const rect of run.group.querySelectorAll('rect.note')) {
          const at = run.offset + Number(rect.dataset.offset);
          if (!lane.index.has(at)) lane.index.set(at, []);
          lane.index.get(at).push({
            rect,
            x: run.x + Number(rect.getAttribute('x')),
            width: Number(rect.getAttribute('width')),
          });
        }
      }
    }
    const notes = lane.index.get(offset - lane.start);
    if (!notes) return undefined;
    let best = notes[0];
    for (const n of notes) if (Math.abs(n.x - this.at) < Math.abs(best.x - this.at)) best = n;
    return best;
  }

  // A note from note(), lit or not.
  light(note, on) {
    note?.rect.classList.toggle('on', on);
  }

  unlightAll() {
    for (const n of this.root.querySelectorAll('rect.note.on')) n.classList.remove('on');
  }

  // The cursor at `x` in the picture's units, scrolled into view.
  moveCursor(x) {
    if (!this.picture) return;
    this.at = x;
    this.cursor.setAttribute('x1', x);
    this.cursor.setAttribute('x2', x);
    this.cursor.setAttribute('visibility', 'visible');
    // The picture is drawn a pixel a unit.
    const roll = this.host;
    if (x < roll.scrollLeft + 40 || x > roll.scrollLeft + roll.clientWidth - 40) {
      roll.scrollLeft = Math.max(0, x - roll.clientWidth / 3);
    }
  }

  hideCursor() {
    this.cursor?.setAttribute('visibility', 'hidden');
    this.at = 0;
  }
}
