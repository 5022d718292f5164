'use strict';
// A small stand-in for the `vscode` module, enough for the extension and
// vscode-languageclient to run in node against the real server: documents,
// editors, commands, settings, the status bar, webviews and the diagnostics
// collection are plain objects that the test reads and drives. What the
// client only registers (its providers, watchers) is taken and forgotten.
const path = require('node:path');
const { EventEmitter: NodeEmitter } = require('node:events');

class Disposable {
  constructor(f) { this.f = f; }
  static from(...items) { return new Disposable(() => items.forEach((i) => i && i.dispose && i.dispose())); }
  dispose() { if (this.f) this.f(); this.f = undefined; }
}

class EventEmitter {
  constructor() { this.listeners = new Set(); }
  get event() {
    return (listener, thisArg, disposables) => {
      const l = thisArg ? listener.bind(thisArg) : listener;
      this.listeners.add(l);
      const d = new Disposable(() => this.listeners.delete(l));
      if (Array.isArray(disposables)) disposables.push(d);
      return d;
    };
  }
  fire(e) { for (const l of [...this.listeners]) l(e); }
  dispose() { this.listeners.clear(); }
}

class Uri {
  constructor(scheme, authority, p, query, fragment) {
    Object.assign(this, { scheme, authority, path: p, query, fragment });
  }
  static file(p) { return new Uri('file', '', path.resolve(p), '', ''); }
  static parse(s) {
    const m = /^([a-z][a-z0-9+.-]*):(?:\/\/([^/?#]*))?([^?#]*)(?:\?([^#]*))?(?:#(.*))?$/i.exec(s);
    return new Uri(m[1], m[2] || '', decodeURIComponent(m[3]), m[4] || '', m[5] || '');
  }
  get fsPath() { return this.path; }
  with(change) {
    return new Uri(change.scheme ?? this.scheme, change.authority ?? this.authority,
      change.path ?? this.path, change.query ?? this.query, change.fragment ?? this.fragment);
  }
  toString() {
    const p = this.path.split('/').map(encodeURIComponent).join('/');
    return `${this.scheme}://${this.authority}${p}${this.query ? `?${this.query}` : ''}`;
  }
  toJSON() { return this.toString(); }
}

class Position {
  constructor(line, character) { this.line = line; this.character = character; }
  isBefore(o) { return this.line < o.line || (this.line === o.line && this.character < o.character); }
  isEqual(o) { return this.line === o.line && this.character === o.character; }
}

class Range {
  constructor(a, b, c, d) {
    if (typeof a === 'number') { this.start = new Position(a, b); this.end = new Position(c, d); }
    else { this.start = a; this.end = b; }
  }
}

class Diagnostic {
  constructor(range, message, severity) { Object.assign(this, { range, message, severity }); }
}

class CancellationTokenSource {
  constructor() {
    this.emitter = new EventEmitter();
    this.token = { isCancellationRequested: false, onCancellationRequested: this.emitter.event };
  }
  cancel() { this.token.isCancellationRequested = true; this.emitter.fire(); }
  dispose() {}
}

class CodeActionKind {
  constructor(value) { this.value = value; }
  append(part) { return new CodeActionKind(this.value ? `${this.value}.${part}` : part); }
  contains(other) { return this.value === '' || other.value === this.value || other.value.startsWith(`${this.value}.`); }
  intersects(other) { return this.contains(other) || other.contains(this); }
}
CodeActionKind.Empty = new CodeActionKind('');
CodeActionKind.QuickFix = new CodeActionKind('quickfix');

// A class or function for whatever the client names but the test does not
// read (SemanticTokensLegend, CodeAction, MarkdownString...).
function generic(name) {
  const G = class {
    constructor(...args) { this.args = args; }
  };
  Object.defineProperty(G, 'name', { value: name });
  return G;
}

// A text document of the test's, in an editor.
class TextDocument {
  constructor(uri, languageId, text) {
    Object.assign(this, { uri, languageId, version: 1, isClosed: false, isDirty: false,
      isUntitled: false, eol: 1, encoding: 'utf8' });
    this.text = text;
  }
  get fileName() { return this.uri.fsPath; }
  get lineCount() { return this.text.split('\n').length; }
  getText() { return this.text; }
  offsetAt(p) {
    const lines = this.text.split('\n');
    let o = 0;
    for (let i = 0; i < p.line; ++i) o += lines[i].length + 1;
    return o + p.character;
  }
  positionAt(offset) {
    const before = this.text.slice(0, offset).split('\n');
    return new Position(before.length - 1, before[before.length - 1].length);
  }
  lineAt(line) { return { text: this.text.split('\n')[line], lineNumber: line }; }
}

// What the test sees of the editor.
const state = {
  settings: {}, // "mml2yex.path": ...
  commands: new Map(),
  executed: [], // [command, args] of executeCommand, but for the registered ones run
  messages: [], // [kind, text]
  statusItems: [],
  panels: [],
  collections: [],
  events: new NodeEmitter(), // 'diagnostics' (uri, list)
  contexts: {},
};

const onDidOpen = new EventEmitter();
const onDidClose = new EventEmitter();
const onDidChange = new EventEmitter();
const onDidChangeActive = new EventEmitter();
const onDidChangeConfiguration = new EventEmitter();
const never = new EventEmitter().event;

function message(kind) {
  return (text) => { state.messages.push([kind, text]); return Promise.resolve(undefined); };
}

const workspace = {
  textDocuments: [],
  workspaceFolders: undefined,
  getConfiguration(section) {
    const prefix = section ? `${section}.` : '';
    return {
      get: (key, fallback) => (prefix + key in state.settings ? state.settings[prefix + key] : fallback),
      has: (key) => prefix + key in state.settings,
      update: () => Promise.resolve(),
      inspect: () => undefined,
    };
  },
  onDidOpenTextDocument: onDidOpen.event,
  onDidCloseTextDocument: onDidClose.event,
  onDidChangeTextDocument: onDidChange.event,
  onDidChangeConfiguration: onDidChangeConfiguration.event,
  onDidSaveTextDocument: never,
  onWillSaveTextDocument: never,
  onDidChangeWorkspaceFolders: never,
  onDidCreateFiles: never,
  onDidRenameFiles: never,
  onDidDeleteFiles: never,
  onWillCreateFiles: never,
  onWillRenameFiles: never,
  onWillDeleteFiles: never,
  onDidOpenNotebookDocument: never,
  onDidCloseNotebookDocument: never,
  onDidChangeNotebookDocument: never,
  onDidSaveNotebookDocument: never,
  notebookDocuments: [],
  createFileSystemWatcher: () => ({ onDidCreate: never, onDidChange: never, onDidDelete: never, dispose() {} }),
  applyEdit: () => Promise.resolve(true),
};

function statusBarItem(alignment, priority) {
  const item = { alignment, priority, text: '', tooltip: undefined, visible: false, shows: 0,
    show() { this.visible = true; this.shows += 1; }, hide() { this.visible = false; }, dispose() {} };
  state.statusItems.push(item);
  return item;
}

function webviewPanel(viewType, title, showOptions, options) {
  const disposed = new EventEmitter();
  const htmls = [];
  const panel = {
    viewType, title, options, htmls,
    webview: { options, cspSource: 'vscode-resource:', get html() { return htmls[htmls.length - 1] || ''; },
      set html(h) { htmls.push(h); state.events.emit('html', panel); } },
    reveal() {}, onDidDispose: disposed.event, onDidChangeViewState: never,
    dispose() { disposed.fire(); },
  };
  state.panels.push(panel);
  return panel;
}

const window = {
  activeTextEditor: undefined,
  visibleTextEditors: [],
  tabGroups: { all: [], onDidChangeTabs: never, onDidChangeTabGroups: never },
  onDidChangeActiveTextEditor: onDidChangeActive.event,
  onDidChangeVisibleTextEditors: never,
  createStatusBarItem: statusBarItem,
  createWebviewPanel: webviewPanel,
  createOutputChannel: (name) => ({ name, lines: [], append(s) { this.lines.push(s); },
    appendLine(s) { this.lines.push(s); }, replace() {}, clear() {}, show() {}, hide() {}, dispose() {} }),
  showInformationMessage: message('info'),
  showWarningMessage: message('warning'),
  showErrorMessage: message('error'),
  withProgress: (options, task) => task({ report() {} }, new CancellationTokenSource().token),
  showTextDocument: () => Promise.resolve(undefined),
};

const languages = {
  createDiagnosticCollection(name) {
    const map = new Map();
    const c = {
      name, map,
      set(uri, list) {
        if (Array.isArray(uri)) { for (const [u, l] of uri) c.set(u, l); return; }
        map.set(uri.toString(), list || []);
        state.events.emit('diagnostics', uri.toString(), list || []);
      },
      get: (uri) => map.get(uri.toString()),
      delete: (uri) => map.delete(uri.toString()),
      has: (uri) => map.has(uri.toString()),
      clear: () => map.clear(),
      forEach: (f) => map.forEach((l, u) => f(Uri.parse(u), l, c)),
      dispose() {},
    };
    state.collections.push(c);
    return c;
  },
  match(selector, document) {
    const list = Array.isArray(selector) ? selector : [selector];
    return list.some((s) => (typeof s === 'string' ? s === document.languageId
      : (!s.language || s.language === document.languageId) && (!s.scheme || s.scheme === document.uri.scheme)))
      ? 10 : 0;
  },
  getLanguages: () => Promise.resolve(['mml2yex']),
};
// Every register* of a provider: taken and forgotten.
const languagesProxy = new Proxy(languages, {
  get: (t, k) => (k in t ? t[k] : (typeof k === 'string' && k.startsWith('register') ? () => new Disposable() : undefined)),
});

const commands = {
  registerCommand(id, f) {
    if (state.commands.has(id)) throw new Error(`command '${id}' already exists`);
    state.commands.set(id, f);
    return new Disposable(() => state.commands.delete(id));
  },
  executeCommand(id, ...args) {
    if (id === 'setContext') { state.contexts[args[0]] = args[1]; return Promise.resolve(); }
    const f = state.commands.get(id);
    if (!f) { state.executed.push([id, args]); return Promise.resolve(undefined); }
    return Promise.resolve(f(...args));
  },
  getCommands: () => Promise.resolve([...state.commands.keys()]),
};

const api = {
  version: '1.82.0',
  env: { appName: 'stand-in', language: 'en', machineId: 'test', openExternal: () => Promise.resolve(true) },
  Disposable, EventEmitter, Uri, Position, Range, Diagnostic, CancellationTokenSource, CodeActionKind,
  CancellationError: class CancellationError extends Error {},
  DiagnosticSeverity: { Error: 0, Warning: 1, Information: 2, Hint: 3 },
  DiagnosticTag: { Unnecessary: 1, Deprecated: 2 },
  StatusBarAlignment: { Left: 1, Right: 2 },
  ViewColumn: { Active: -1, Beside: -2, One: 1, Two: 2 },
  ProgressLocation: { SourceControl: 1, Window: 10, Notification: 15 },
  TextDocumentSaveReason: { Manual: 1, AfterDelay: 2, FocusOut: 3 },
  workspace, window, languages: languagesProxy, commands,
  // For the test.
  stand_in: { state, TextDocument, onDidOpen, onDidClose, onDidChange, onDidChangeActive, onDidChangeConfiguration },
};

module.exports = new Proxy(api, {
  get: (t, k) => {
    if (k in t) return t[k];
    if (typeof k !== 'string' || k === 'then' || k === '__esModule') return undefined;
    t[k] = generic(k);
    return t[k];
  },
});
