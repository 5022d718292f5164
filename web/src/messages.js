// What a compile says, by the language service: its diagnostics in the
// editor (gutter marks, and underlines over what each is about, with the
// service's fixes in their tooltips) and in the list of messages, as
// `mml2yex --lint` prints them, and what it wrote to standard output.
import { setDiagnostics } from '@codemirror/lint';
import { columnToIndex } from './score.js';
import { $ } from './dom.js';

function diagnosticText(d) {
  let text = d.message + (d.kind ? ` [${d.kind}]` : '');
  for (const note of d.notes) text += `\nnote: ${note}`;
  return text;
}

export class Messages {
  // `bytewise()` says whether the score is shown a byte a character, which
  // the compiler's byte columns are counted in.
  // `language` gives a warning's fixes (language.js).
  constructor(editor, bytewise, language) {
    this.editor = editor;
    this.bytewise = bytewise;
    this.language = language;
  }

  placeOf(doc, d) {
    if (d.line < 1 || d.line > doc.lines) return { from: 0, to: 0 };
    const line = doc.line(d.line);
    if (d.column < 1) return { from: line.from, to: line.to };
    const from = line.from + Math.min(columnToIndex(line.text, d.column, this.bytewise()), line.length);
    let to = Math.min(from + 1, line.to);
    if (d.endLine === d.line && d.endColumn > d.column) {
      to = line.from + Math.min(columnToIndex(line.text, d.endColumn, this.bytewise()), line.length);
    }
    return { from, to };
  }

  show(result) {
    const view = this.editor;
    const doc = view.state.doc;
    view.dispatch(
      setDiagnostics(
        view.state,
        result.diagnostics.map((d) => ({
          ...this.placeOf(doc, d),
          severity: d.severity,
          message: diagnosticText(d),
          renderMessage: () => this.language.message(d, diagnosticText(d)),
          source: d.kind || undefined,
        })),
      ),
    );
    this.list(result);
  }

  list(result) {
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
        const { from } = this.placeOf(this.editor.state.doc, d);
        this.editor.dispatch({ selection: { anchor: from }, scrollIntoView: true });
        this.editor.focus();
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
}
