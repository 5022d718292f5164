// What the language service says of the score, in the editor: the semantic
// tokens of the compiler's own reading as the score's colours, the inlay
// hints at the end of each part's line, the hover, and the checked quick
// fixes of the warnings. The page keeps no reading of the dialect of its
// own: every answer comes from the compile worker, whose session holds the
// service's analysis of the score it compiled last (roles.js). Places come
// as the compiler counts them, a line and a byte column, and are put on the
// editor's text here, however it holds the score (score.js).
import { RangeSetBuilder, StateEffect, StateField } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, WidgetType, hoverTooltip } from '@codemirror/view';
import { columnToIndex, indexToColumn } from './score.js';

// The colours of the service's token types, by the names of its legend: part
// letters, notes (rests and ties too), lengths, the commands that set a
// part's octave or length, the other commands, comments, the title, and
// what the compiler passes over.
export const TOKEN_STYLES = {
  namespace: { color: '#fff', backgroundColor: '#5a5a9a', fontWeight: 'bold' },
  variable: { color: '#1a5fb4' },
  number: { color: '#c64600' },
  keyword: { color: '#9141ac', fontWeight: 'bold' },
  macro: { color: '#26a269', fontWeight: 'bold' },
  comment: { color: '#8a8a8a', fontStyle: 'italic' },
  string: { color: '#333', fontWeight: 'bold' },
  skipped: { color: '#a51d2d', textDecoration: 'underline dotted' },
};

const theme = EditorView.baseTheme({
  ...Object.fromEntries(Object.entries(TOKEN_STYLES).map(([type, style]) => [`.mml-${type}`, style])),
  '.cm-inlay-hint': { color: '#8a8a8a', fontStyle: 'italic', fontSize: '85%', paddingLeft: '2em' },
  '.cm-mml-hover': { padding: '2px 8px', maxWidth: '40em', fontSize: '90%' },
  '.cm-mml-hover p': { margin: '4px 0' },
  '.cm-mml-fix': { marginLeft: '0.5em' },
});

// Decorations that the page sets whole and that follow the edits until the next.
function decorationField() {
  const set = StateEffect.define();
  const field = StateField.define({
    create: () => Decoration.none,
    update(decorations, tr) {
      decorations = decorations.map(tr.changes);
      for (const e of tr.effects) if (e.is(set)) decorations = e.value;
      return decorations;
    },
    provide: (f) => EditorView.decorations.from(f),
  });
  return { set, field };
}
const tokenField = decorationField();
const hintField = decorationField();

// The hints wait for the typing to pause: they need the song's times, which
// take a score of 64 KiB several milliseconds to work out, and a keystroke
// that came meanwhile would wait for them to be compiled.
const HINT_PAUSE_MS = 400;

class HintWidget extends WidgetType {
  constructor(label) {
    super();
    this.label = label;
  }
  eq(other) {
    return other.label === this.label;
  }
  toDOM() {
    const span = document.createElement('span');
    span.className = 'cm-inlay-hint';
    span.textContent = this.label;
    return span;
  }
}

// The editor's place of the compiler's {line, column} in `doc`.
function placeIn(doc, { line, column }, bytewise) {
  if (line < 1) return 0;
  if (line > doc.lines) return doc.length;
  const l = doc.line(line);
  return l.from + Math.min(columnToIndex(l.text, column, bytewise), l.length);
}

// The service's hovers are Markdown of a few kinds only: paragraphs, hard
// line breaks, **strong** and `code`.
function markdown(text) {
  return text.split(/\n\n+/).map((paragraph) => {
    const p = document.createElement('p');
    paragraph.split(/ {2}\n/).forEach((line, i) => {
      if (i) p.append(document.createElement('br'));
      for (const piece of line.split(/(`[^`]+`|\*\*[^*]+\*\*)/)) {
        const code = piece.length > 2 && piece.startsWith('`') && piece.endsWith('`');
        const strong = piece.length > 4 && piece.startsWith('**') && piece.endsWith('**');
        if (code || strong) {
          const e = document.createElement(code ? 'code' : 'strong');
          e.textContent = code ? piece.slice(1, -1) : piece.slice(2, -2);
          p.append(e);
        } else if (piece) {
          p.append(piece);
        }
      }
    });
    return p;
  });
}

export class Language {
  // `client` is the compile worker's; `current()` gives the edit whose
  // compile its session holds while that is the editor's text, else null;
  // `bytewise()` says whether the score is held a byte a character.
  constructor(client, { current, bytewise }) {
    this.client = client;
    this.current = current;
    this.bytewise = bytewise;
    this.view = null;
    this.decorated = 0; // the edit whose tokens are shown
    this.hinted = 0; // and whose hints
    this.hintTimer = 0;
  }

  extensions() {
    const language = this;
    return [
      tokenField.field,
      hintField.field,
      theme,
      hoverTooltip((view, pos) => language.hover(view, pos)),
      ViewPlugin.define((view) => {
        language.view = view;
        return {
          update(u) {
            if (u.viewportChanged && !u.docChanged) language.decorate();
          },
        };
      }),
    ];
  }

  // Asks for the tokens of the lines in view, and once the typing pauses
  // their hints; shows each if the text is still the one it is of.
  async decorate() {
    const { view } = this;
    const edit = this.current();
    if (!view || edit === null) return;
    const { from, to } = view.viewport;
    const lines = { first: view.state.doc.lineAt(from).number, last: view.state.doc.lineAt(to).number };
    clearTimeout(this.hintTimer);
    this.hintTimer = setTimeout(() => this.hint(edit, lines), HINT_PAUSE_MS);
    let reply;
    try {
      reply = await this.client.request('tokens', lines);
    } catch {
      return; // a worker that stopped has said so
    }
    if (this.current() !== edit) return; // a newer compile follows
    const { doc } = view.state;
    const bytewise = this.bytewise();
    const marks = reply.legend.map((type) => Decoration.mark({ class: `mml-${type}` }));
    const tokens = new RangeSetBuilder();
    const t = reply.tokens;
    let line = null;
    for (let i = 0; i + 3 < t.length; i += 4) {
      if (t[i] > doc.lines) break;
      if (line?.number !== t[i]) line = doc.line(t[i]);
      const at = (column) => line.from + Math.min(columnToIndex(line.text, column, bytewise), line.length);
      const start = at(t[i + 1]);
      const end = at(t[i + 2]);
      if (end > start) tokens.add(start, end, marks[t[i + 3]]);
    }
    view.dispatch({ effects: tokenField.set.of(tokens.finish()) });
    this.decorated = edit;
  }

  async hint(edit, lines) {
    if (this.current() !== edit) return;
    let reply;
    try {
      reply = await this.client.request('hints', lines);
    } catch {
      return;
    }
    if (this.current() !== edit) return;
    const { doc } = this.view.state;
    const bytewise = this.bytewise();
    const hints = new RangeSetBuilder();
    for (const hint of reply.hints) {
      const at = placeIn(doc, hint.position, bytewise);
      hints.add(at, at, Decoration.widget({ widget: new HintWidget(hint.label), side: 1 }));
    }
    this.view.dispatch({ effects: hintField.set.of(hints.finish()) });
    this.hinted = edit;
  }

  async hover(view, pos) {
    const edit = this.current();
    if (edit === null) return null;
    const line = view.state.doc.lineAt(pos);
    const bytewise = this.bytewise();
    let reply;
    try {
      reply = await this.client.request('hover', { line: line.number, column: indexToColumn(line.text, pos - line.from, bytewise) });
    } catch {
      return null;
    }
    const { hover } = reply;
    if (!hover || this.current() !== edit) return null;
    const { doc } = view.state;
    const from = placeIn(doc, hover.range.start, bytewise);
    return {
      pos: from,
      end: Math.max(from, placeIn(doc, hover.range.end, bytewise)),
      above: true,
      create() {
        const dom = document.createElement('div');
        dom.className = 'cm-mml-hover';
        dom.append(...markdown(hover.contents.value));
        return { dom };
      },
    };
  }

  // The text of a diagnostic `d` of the page's compile, and for a warning
  // the fixes the service offers, checked by compiling, as buttons once
  // they come: the lint tooltip asks for it when it shows the diagnostic.
  message(d, text) {
    const dom = document.createElement('span');
    dom.style.whiteSpace = 'pre-wrap';
    dom.textContent = text;
    const edit = this.current();
    if (d.severity !== 'warning' || edit === null) return dom;
    const line = Math.max(d.line, 1);
    this.client.request('fixes', { first: line, last: line }).then(
      ({ actions }) => {
        if (this.current() !== edit) return;
        for (const action of actions) {
          const [about] = action.diagnostics;
          const start = about.range.start;
          if (about.code !== d.kind || start.line !== line || (d.column >= 1 && start.column !== d.column)) continue;
          const button = document.createElement('button');
          button.className = 'cm-mml-fix';
          button.textContent = action.title;
          button.onclick = () => this.apply(action, edit);
          dom.append(button);
        }
      },
      () => {},
    );
    return dom;
  }

  // Makes a fix's edits, if the text is still the one it is of.
  apply(action, edit) {
    if (this.current() !== edit || !this.view) return;
    const { doc } = this.view.state;
    const bytewise = this.bytewise();
    const changes = action.edit.changes.score.map((e) => ({
      from: placeIn(doc, e.range.start, bytewise),
      to: placeIn(doc, e.range.end, bytewise),
      insert: e.newText,
    }));
    this.view.dispatch({ changes, userEvent: 'input' });
    this.view.focus();
  }
}
