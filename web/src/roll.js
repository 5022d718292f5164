// The roll: yexdump's SVG, its notes lit while they sound, and a cursor
// that follows the playback.

// The roll lives in a shadow root with a style sheet of its own, so that
// the browser matches its hundreds of elements against three rules, not
// against the editor's.
const ROLL_STYLE =
  '<style>svg{display:block}rect.note.on{stroke:#000;stroke-width:2}#cursor{stroke:#c01c28;stroke-width:2}</style>';

export class Roll {
  constructor(host) {
    this.host = host;
    this.root = host.attachShadow({ mode: 'open' });
    this.byOffset = null; // each note by the offset of its record, made when first needed
    this.cursor = null;
  }

  show(svg) {
    this.root.innerHTML = ROLL_STYLE + svg;
    this.byOffset = null;
    this.cursor = null;
  }

  // The note of the record at `offset`: { rect, x, width }, or undefined.
  note(offset) {
    if (!this.byOffset) this.index();
    return this.byOffset.get(offset);
  }

  index() {
    this.byOffset = new Map();
    for (const rect of this.root.querySelectorAll('rect.note')) {
      this.byOffset.set(Number(rect.dataset.offset), {
        rect,
        x: Number(rect.getAttribute('x')),
        width: Number(rect.getAttribute('width')),
      });
    }
    const picture = this.root.querySelector('svg');
    if (picture) {
      this.cursor = document.createElementNS('http://www.w3.org/2000/svg', 'line');
      this.cursor.setAttribute('id', 'cursor');
      this.cursor.setAttribute('y1', 0);
      this.cursor.setAttribute('y2', picture.viewBox.baseVal.height || 400);
      this.cursor.setAttribute('visibility', 'hidden');
      picture.append(this.cursor);
    }
  }

  light(offset, on) {
    this.note(offset)?.rect.classList.toggle('on', on);
  }

  unlightAll() {
    for (const n of this.root.querySelectorAll('rect.note.on')) n.classList.remove('on');
  }

  // The cursor at `x` in the picture's units, scrolled into view.
  moveCursor(x) {
    if (!this.byOffset) this.index();
    if (!this.cursor) return;
    this.cursor.setAttribute('x1', x);
    this.cursor.setAttribute('x2', x);
    this.cursor.setAttribute('visibility', 'visible');
    const picture = this.root.querySelector('svg');
    const scale = picture.getBoundingClientRect().width / picture.viewBox.baseVal.width;
    const px = x * scale;
    const roll = this.host;
    if (px < roll.scrollLeft + 40 || px > roll.scrollLeft + roll.clientWidth - 40) {
      roll.scrollLeft = Math.max(0, px - roll.clientWidth / 3);
    }
  }

  hideCursor() {
    this.cursor?.setAttribute('visibility', 'hidden');
  }
}
