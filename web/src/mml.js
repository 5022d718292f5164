// MML highlighting, by the compiler's own reading of a line: line 1 is the
// title and line 2 the Timer B value; from line 3 on, a line that begins
// with a part letter A to J belongs to that part (the character after the
// letter goes with it), one that begins with a command belongs to every
// part, and any other line is a comment. In a compiled line: notes, rests
// and ties, lengths, commands and their numbers; what the compiler passes
// over is shown as such.
import { StreamLanguage, HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { Tag, tags } from '@lezer/highlight';

// How the compiler reads a line's characters: the command characters, the
// notes, the rests and ties, and the commands whose number is a value, not
// a length. The compiler's tests hold these to its dispatcher
// (tests/web/highlight_test.cc), so that a command it learns is one these
// learn too.
const COMMANDS = '[]*Vcdefgabr&lo@#pt><v!L';
const NOTES = 'cdefgab';
const RESTS = 'r&';
const VALUED = 'o@#ptv!*V]';

export const mmlTags = {
  part: Tag.define(),
  note: Tag.define(),
  rest: Tag.define(),
  length: Tag.define(),
  command: Tag.define(),
  number: Tag.define(),
  skipped: Tag.define(),
};

const isDigit = (c) => c >= '0' && c <= '9';

function lineKind(stream, state) {
  state.line++;
  if (state.line === 1) return 'title';
  if (state.line === 2) return 'timer';
  const c = stream.peek();
  if (c >= 'A' && c <= 'J') return 'part';
  if (c !== undefined && COMMANDS.includes(c)) return 'compiled';
  return 'comment';
}

const mmlStream = {
  name: 'mml',
  startState: () => ({ line: 0, kind: 'comment', numbered: false }),
  copyState: (s) => ({ ...s }),
  blankLine(state) {
    state.line++;
  },
  token(stream, state) {
    if (stream.sol()) {
      state.kind = lineKind(stream, state);
      if (state.kind === 'part') {
        stream.next();
        stream.next(); // the character after the letter goes with it
        state.kind = 'compiled';
        return 'part';
      }
    }
    if (state.kind === 'title') {
      stream.skipToEnd();
      return 'title';
    }
    if (state.kind === 'timer') {
      stream.skipToEnd();
      return 'timer';
    }
    if (state.kind === 'comment') {
      stream.skipToEnd();
      return 'comment';
    }
    const c = stream.next();
    const numbered = state.numbered;
    state.numbered = false;
    if (NOTES.includes(c) || RESTS.includes(c)) {
      stream.eat(/[+-]/);
      return RESTS.includes(c) ? 'rest' : 'note';
    }
    if (isDigit(c) && numbered) {
      stream.eatWhile(/[0-9]/);
      return 'number';
    }
    if (isDigit(c) || c === '.' || c === '%') {
      stream.eatWhile(/[0-9.]/);
      return 'length';
    }
    if (COMMANDS.includes(c)) {
      if (c === '!') stream.eat('-');
      state.numbered = VALUED.includes(c);
      return 'command';
    }
    if (c === ' ') return null;
    return 'skipped';
  },
  tokenTable: {
    part: mmlTags.part,
    note: mmlTags.note,
    rest: mmlTags.rest,
    length: mmlTags.length,
    command: mmlTags.command,
    number: mmlTags.number,
    skipped: mmlTags.skipped,
    title: tags.heading,
    timer: tags.number,
    comment: tags.comment,
  },
};

export const mmlLanguage = StreamLanguage.define(mmlStream);

export const mmlHighlight = syntaxHighlighting(
  HighlightStyle.define([
    { tag: mmlTags.part, color: '#fff', backgroundColor: '#5a5a9a', fontWeight: 'bold' },
    { tag: mmlTags.note, color: '#1a5fb4' },
    { tag: mmlTags.rest, color: '#9141ac' },
    { tag: mmlTags.length, color: '#c64600' },
    { tag: mmlTags.command, color: '#26a269', fontWeight: 'bold' },
    { tag: mmlTags.number, color: '#26a269' },
    { tag: mmlTags.skipped, color: '#a51d2d', textDecoration: 'underline dotted' },
    { tag: tags.heading, fontWeight: 'bold', color: '#333' },
    { tag: tags.number, color: '#c64600', fontWeight: 'bold' },
    { tag: tags.comment, color: '#8a8a8a', fontStyle: 'italic' },
  ]),
);
