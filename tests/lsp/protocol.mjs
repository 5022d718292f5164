// The protocol tests of `mml2yex --lsp`: a client made for the protocol
// (vscode-jsonrpc) drives the built server over its standard input and
// output. Each test starts a server of its own; the bad inputs are written
// as raw bytes between the client's messages.
//   MML2YEX=build/mml2yex node tests/lsp/protocol.mjs
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test, { after } from 'node:test';
import { fileURLToPath } from 'node:url';
import * as rpc from 'vscode-jsonrpc/node.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const mml2yex = path.resolve(process.env.MML2YEX || path.join(here, '../../build/mml2yex'));

// A score with a bit of everything the service reads: a title, Timer B,
// a comment, shared and part lines, loops, a '#' after a note, a skipped
// word, and parts of different lengths.
const SCORE = [
  'Test song',
  '200',
  '; a comment',
  't200',
  'A @1 v13 o4 l4 [ cdec ]2 c#4 d',
  'B o4 l8 q7 cdef',
  'A efg2',
  '',
].join('\n');

// Starts a server and a client on it; every byte the server writes on its
// standard output is kept, to be checked for framing at the end.
// The servers still running when the tests end: a test that failed left
// them, and they would keep node from ending.
const running = new Set();
after(() => {
  for (const child of running) child.kill('SIGKILL');
});

function start(env = process.env) {
  const child = spawn(mml2yex, ['--lsp'], { stdio: ['pipe', 'pipe', 'pipe'], env });
  running.add(child);
  child.on('exit', () => running.delete(child));
  const stdout = [];
  child.stdout.on('data', (b) => stdout.push(b));
  let stderr = '';
  child.stderr.on('data', (b) => { stderr += b; });
  const nullIdErrors = [];
  const logger = {
    error: (m) => {
      const at = m.indexOf('{');
      if (m.startsWith('Received response message without id') && at >= 0) {
        nullIdErrors.push(JSON.parse(m.slice(at)));
      }
    },
    warn: () => {}, info: () => {}, log: () => {},
  };
  const connection = rpc.createMessageConnection(
    new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin), logger);
  const notes = [];
  const waiters = [];
  connection.onNotification((method, params) => {
    const w = waiters.find((x) => x.match(method, params));
    if (!w) {
      notes.push({ method, params });
      return;
    }
    waiters.splice(waiters.indexOf(w), 1);
    w.resolve(params);
  });
  connection.listen();
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const server = {
    child, connection, notes, nullIdErrors, exited,
    stderr: () => stderr,
    // The next notification that matches, or one already in.
    next(method, pred = () => true) {
      const match = (m, p) => m === method && pred(p);
      const i = notes.findIndex((n) => match(n.method, n.params));
      if (i >= 0) return Promise.resolve(notes.splice(i, 1)[0].params);
      return new Promise((resolve, reject) => {
        const w = { match, resolve };
        waiters.push(w);
        setTimeout(() => reject(new Error(`no ${method} in 10 s`)), 10000).unref();
      });
    },
    raw(bytes) { child.stdin.write(bytes); },
    async init(capabilities = {}, initializationOptions = undefined) {
      const result = await connection.sendRequest('initialize',
        { processId: process.pid, rootUri: null, capabilities, initializationOptions });
      connection.sendNotification('initialized', {});
      return result;
    },
    open(uri, text, version = 1) {
      connection.sendNotification('textDocument/didOpen',
        { textDocument: { uri, languageId: 'mml', version, text } });
      return server.next('textDocument/publishDiagnostics', (p) => p.uri === uri);
    },
    async stop() {
      await connection.sendRequest('shutdown');
      connection.sendNotification('exit');
      const code = await exited;
      connection.dispose();
      return code;
    },
    // The server's standard output: frames of JSON-RPC messages, nothing else.
    checkOutput() {
      let out = Buffer.concat(stdout);
      let count = 0;
      while (out.length > 0) {
        const text = out.toString('latin1');
        const m = /^Content-Length: (\d+)\r\n\r\n/.exec(text);
        assert.ok(m, `output that is no frame: ${JSON.stringify(text.slice(0, 80))}`);
        const start = m[0].length;
        const length = Number(m[1]);
        const body = JSON.parse(out.subarray(start, start + length).toString('utf8'));
        assert.equal(body.jsonrpc, '2.0');
        out = out.subarray(start + length);
        ++count;
      }
      return count;
    },
  };
  return server;
}

function frame(body) {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8');
  return Buffer.concat([Buffer.from(`Content-Length: ${bytes.length}\r\n\r\n`, 'ascii'), bytes]);
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'mml2yex-lsp-test-'));
process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));
const uriOf = (name) => `file://${path.join(tmp, name)}`;

// mml2yex --lint's messages for `text`: line, column, severity, message
// and kind, as the command prints them.
function lint(text, flags = []) {
  const file = path.join(tmp, `lint-${Math.random().toString(36).slice(2)}.mml`);
  fs.writeFileSync(file, text);
  const err = spawnSync(mml2yex, ['--lint', ...flags, file]).stderr.toString();
  const out = [];
  for (const line of err.split('\n')) {
    let m = /^.*?\.mml:(\d+):(\d+): (error|warning): (.*)$/.exec(line);
    if (m) {
      out.push({ line: +m[1], column: +m[2], severity: m[3], ...splitKind(m[4]) });
      continue;
    }
    m = /^.*?\.mml: (error|warning): (.*)$/.exec(line);
    if (m) out.push({ line: 0, column: 0, severity: m[1], ...splitKind(m[2]) });
  }
  return out;
}

function splitKind(text) {
  const m = /^(.*) \[([a-z-]+)\]$/.exec(text);
  return m ? { message: m[1], kind: m[2] } : { message: text, kind: undefined };
}

// The service's diagnostics as --lint prints them; one about the whole
// file stands at (0, 0), zero wide.
function asLint(diagnostics) {
  return diagnostics.filter((d) => d.severity <= 2).map((d) => {
    const r = d.range;
    const file = r.start.line === 0 && r.start.character === 0 && r.end.line === 0 &&
      r.end.character === 0;
    return {
      line: file ? 0 : r.start.line + 1,
      column: file ? 0 : r.start.character + 1,
      severity: d.severity === 1 ? 'error' : 'warning',
      message: d.message,
      kind: d.code,
    };
  });
}

// The text with the protocol's edits made (ASCII, one line end: LF).
function applyEdits(text, edits) {
  const lines = text.split('\n');
  const offset = (p) => lines.slice(0, p.line).reduce((n, l) => n + l.length + 1, 0) + p.character;
  const sorted = [...edits].sort((a, b) => offset(b.range.start) - offset(a.range.start));
  for (const e of sorted) {
    text = text.slice(0, offset(e.range.start)) + e.newText + text.slice(offset(e.range.end));
  }
  return text;
}

test('initialize announces what the server does, and the encoding the client offers', async () => {
  const s = start();
  const { capabilities, serverInfo } = await s.init();
  assert.equal(serverInfo.name, 'mml2yex');
  assert.equal(capabilities.positionEncoding, 'utf-16');
  assert.equal(capabilities.textDocumentSync.change, 2, 'incremental sync');
  for (const p of ['hoverProvider', 'inlayHintProvider', 'documentSymbolProvider',
    'foldingRangeProvider']) {
    assert.equal(capabilities[p], true, p);
  }
  assert.ok(capabilities.semanticTokensProvider.legend.tokenTypes.includes('namespace'));
  assert.deepEqual(capabilities.codeActionProvider.codeActionKinds, ['quickfix']);
  assert.ok(capabilities.executeCommandProvider.commands.includes('mml2yex.playFromHere'));
  assert.equal(await s.stop(), 0);

  const u = start();
  const r = await u.init({ general: { positionEncodings: ['utf-8', 'utf-16'] } });
  assert.equal(r.capabilities.positionEncoding, 'utf-8');
  // In UTF-8 a character is a byte: 'é' is two.
  const uri = uriOf('utf8.mml');
  await u.open(uri, 'T\n200\nA é c#4\n');
  const d = (await u.connection.sendRequest('textDocument/diagnostic', {
    textDocument: { uri } }).catch(() => null));
  assert.equal(d, null, 'no pull diagnostics: they are pushed');
  const hover = await u.connection.sendRequest('textDocument/hover',
    { textDocument: { uri }, position: { line: 2, character: 6 } });
  assert.match(hover.contents.value, /^`#4`/);
  assert.equal(await u.stop(), 0);
  s.checkOutput();
  u.checkOutput();
});

test('open and change: the diagnostics are those of mml2yex --lint, kind as code', async () => {
  const s = start();
  await s.init();
  const uri = uriOf('song.mml');
  let published = await s.open(uri, SCORE);
  assert.equal(published.version, 1);
  assert.deepEqual(asLint(published.diagnostics), lint(SCORE));
  assert.ok(published.diagnostics.some((d) => d.code === 'sharp'));
  const skipped = published.diagnostics.find((d) => d.code === 'skipped');
  assert.deepEqual(skipped.range, { start: { line: 5, character: 8 }, end: { line: 5, character: 10 } });
  assert.deepEqual(skipped.tags, [1], 'skipped text is marked unnecessary');

  // An edit that breaks the score in two places: both errors, with their notes.
  s.connection.sendNotification('textDocument/didChange', {
    textDocument: { uri, version: 2 },
    contentChanges: [
      { range: { start: { line: 6, character: 2 }, end: { line: 6, character: 2 } }, text: '@' },
      { range: { start: { line: 5, character: 2 }, end: { line: 5, character: 2 } }, text: 'v ' },
    ],
  });
  published = await s.next('textDocument/publishDiagnostics', (p) => p.version === 2);
  const broken = SCORE.replace('A efg2', 'A @efg2').replace('B o4', 'B v o4');
  assert.deepEqual(asLint(published.diagnostics), lint(broken));
  const errors = published.diagnostics.filter((d) => d.severity === 1);
  assert.deepEqual(errors.map((d) => [d.range.start.line, d.range.start.character]).sort(),
    [[5, 3], [6, 3]]);

  // Two changes in one message, then -Wno-skipped as a setting.
  s.connection.sendNotification('textDocument/didChange', {
    textDocument: { uri, version: 3 },
    contentChanges: [
      { range: { start: { line: 5, character: 2 }, end: { line: 5, character: 4 } }, text: '' },
      { range: { start: { line: 6, character: 2 }, end: { line: 6, character: 3 } }, text: '' },
      { range: { start: { line: 6, character: 6 }, end: { line: 6, character: 6 } }, text: ' r4' },
    ],
  });
  published = await s.next('textDocument/publishDiagnostics', (p) => p.version === 3);
  const fixed = SCORE.replace('A efg2', 'A efg2 r4');
  assert.deepEqual(asLint(published.diagnostics), lint(fixed));
  s.connection.sendNotification('workspace/didChangeConfiguration',
    { settings: { mml2yex: { noWarn: ['skipped', 'no-such-kind'] } } });
  published = await s.next('textDocument/publishDiagnostics', (p) => p.uri === uri);
  assert.deepEqual(asLint(published.diagnostics), lint(fixed, ['-Wno-skipped']));
  const log = await s.next('window/logMessage', (p) => p.message.includes('no-such-kind'));
  assert.equal(log.type, 2);

  // Closing clears them.
  s.connection.sendNotification('textDocument/didClose', { textDocument: { uri } });
  published = await s.next('textDocument/publishDiagnostics', (p) => p.uri === uri);
  assert.deepEqual(published.diagnostics, []);
  assert.equal(await s.stop(), 0);
  s.checkOutput();
});

test('hover, inlay hints, symbols, semantic tokens and folding from the compiler', async () => {
  const s = start();
  await s.init();
  const uri = uriOf('song.mml');
  await s.open(uri, SCORE);
  const hover = (line, character) => s.connection.sendRequest('textDocument/hover',
    { textDocument: { uri }, position: { line, character } });
  // The 'c' of "[ cdec ]2": o4 c, key 60, a quarter, at the start of the song.
  let h = await hover(4, 17);
  assert.match(h.contents.value, /record `31 18`: o4 c, MIDI key 60, 24 ticks/);
  assert.match(h.contents.value, /octave 4 · default length 24 ticks \(`l4`\)/);
  assert.match(h.contents.value, /first played at tick 0: bar 1\.1 · 0:00\.00/);
  // Its ']2': the count and the length of a round.
  h = await hover(4, 22);
  assert.match(h.contents.value, /loop ×2: 96 ticks a round, 192 in all/);
  // The 'd' after the loop, as written and as played.
  h = await hover(4, 29);
  assert.match(h.contents.value, /tick 120 as written · first played at tick 216: bar 3\.2 · 0:03\.49/);
  // A 't' line is every part's, with its tempo in each.
  h = await hover(3, 0);
  assert.equal((h.contents.value.match(/\*\*part [A-J]\*\*/g) || []).length, 10);
  assert.match(h.contents.value, /Timer B 200: 154\.76 bpm/);
  h = await hover(1, 1);
  assert.match(h.contents.value, /154\.76 bpm/);
  // A length form: its ticks.
  h = await hover(6, 5);
  assert.match(h.contents.value, /length `2`: 48 ticks/);
  assert.equal(await hover(2, 3), null, 'a comment has nothing to tell');

  let hints = await s.connection.sendRequest('textDocument/inlayHint',
    { textDocument: { uri }, range: { start: { line: 0, character: 0 }, end: { line: 8, character: 0 } } });
  // A: '[ cdec ]2' 192 ticks, then c#4 d: c at the default length and '#4',
  // d: 240 ticks, bar 3.3; then efg2 makes 336, bar 4.3.
  assert.deepEqual(hints.map((x) => [x.position.line, x.label]), [
    [4, 'bar 3.3 · 0:03.9'], [5, 'bar 1.3 · 0:00.8'], [6, 'bar 4.3 · 0:05.4']]);
  s.connection.sendNotification('workspace/didChangeConfiguration',
    { settings: { inlayHints: false } });
  hints = await s.connection.sendRequest('textDocument/inlayHint',
    { textDocument: { uri }, range: { start: { line: 0, character: 0 }, end: { line: 8, character: 0 } } });
  assert.deepEqual(hints, []);

  const symbols = await s.connection.sendRequest('textDocument/documentSymbol', { textDocument: { uri } });
  assert.deepEqual(symbols.map((x) => x.name), ['Test song', 'Timer B 200', 'part A', 'part B', 'every part']);
  const a = symbols[2];
  assert.deepEqual(a.children.map((x) => x.detail), ['line 5', 'line 7']);
  assert.equal(a.children[0].children[0].name, '[…]2');

  const tokens = await s.connection.sendRequest('textDocument/semanticTokens/full', { textDocument: { uri } });
  const types = ['namespace', 'variable', 'number', 'keyword', 'macro', 'comment', 'string', 'skipped'];
  const decoded = [];
  let line = 0, ch = 0;
  for (let i = 0; i < tokens.data.length; i += 5) {
    const [dl, dc, len, type] = tokens.data.slice(i, i + 4);
    line += dl;
    ch = dl ? dc : ch + dc;
    decoded.push([line, ch, SCORE.split('\n')[line].slice(ch, ch + len), types[type]]);
  }
  const on = (n) => decoded.filter((t) => t[0] === n).map((t) => `${t[2]}:${t[3]}`);
  assert.deepEqual(on(0), ['Test song:string']);
  assert.deepEqual(on(2), ['; a comment:comment']);
  assert.deepEqual(on(5), ['B:namespace', 'o4:keyword', 'l8:keyword', 'q7:skipped',
    'c:variable', 'd:variable', 'e:variable', 'f:variable']);
  assert.deepEqual(on(6), ['A:namespace', 'e:variable', 'f:variable', 'g:variable', '2:number']);
  assert.ok(on(4).includes('#4:macro') && on(4).includes(']2:macro'));

  const folds = await s.connection.sendRequest('textDocument/foldingRange', { textDocument: { uri } });
  assert.deepEqual(folds, [], 'no part has lines that follow each other');
  assert.equal(await s.stop(), 0);
  s.checkOutput();
});

test('code actions: the fix applied gives a score without that warning', async () => {
  const s = start();
  await s.init();
  const uri = uriOf('fix.mml');
  const text = 'T\n200\nA o4 l4 c#4 d e\nB o4 l4 c d e\n';
  const { diagnostics } = await s.open(uri, text);
  const sharp = diagnostics.find((d) => d.code === 'sharp');
  const actions = await s.connection.sendRequest('textDocument/codeAction', {
    textDocument: { uri }, range: sharp.range, context: { diagnostics: [sharp] } });
  assert.equal(actions.length, 1);
  assert.equal(actions[0].kind, 'quickfix');
  const fixed = applyEdits(text, actions[0].edit.changes[uri]);
  assert.equal(fixed, 'T\n200\nA o4 l4 c+4 d e\nB o4 l4 c d e\n');
  assert.ok(!lint(fixed).some((d) => d.kind === 'sharp'));
  const none = await s.connection.sendRequest('textDocument/codeAction', {
    textDocument: { uri }, range: sharp.range, context: { diagnostics: [], only: ['refactor'] } });
  assert.deepEqual(none, []);
  assert.equal(await s.stop(), 0);
  s.checkOutput();
});

test('bad input: error responses or a log line, and the server goes on', async () => {
  const s = start();
  await s.init();
  const good = uriOf('good.mml');
  await s.open(good, SCORE);
  const hover = () => s.connection.sendRequest('textDocument/hover',
    { textDocument: { uri: good }, position: { line: 4, character: 17 } });
  const alive = async () => assert.match((await hover()).contents.value, /MIDI key 60/);

  // Malformed JSON: a parse error, to no id.
  s.raw(frame('{"jsonrpc":"2.0","id":77,"method":'));
  await alive();
  assert.equal(s.nullIdErrors.shift().code, -32700);
  // An array, a number: no request.
  s.raw(frame('[1,2]'));
  await alive();
  assert.equal(s.nullIdErrors.shift().code, -32600);
  // An unknown method: method not found; an unknown notification: a log line.
  await assert.rejects(s.connection.sendRequest('mml2yex/nothing', {}), (e) => e.code === -32601);
  s.connection.sendNotification('mml2yex/nothing', {});
  await s.next('window/logMessage', (p) => p.message.includes('mml2yex/nothing'));
  // Parameters that do not fit: invalid params.
  await assert.rejects(s.connection.sendRequest('textDocument/hover', { textDocument: 3 }),
    (e) => e.code === -32602);
  // A Content-Length too short: the rest of the body is passed over, with a log line.
  const body = JSON.stringify({ jsonrpc: '2.0', method: 'mml2yex/short', params: {} });
  s.raw(Buffer.concat([Buffer.from(`Content-Length: ${body.length - 10}\r\n\r\n`), Buffer.from(body)]));
  await alive();
  assert.equal(s.nullIdErrors.shift().code, -32700);
  await s.next('window/logMessage', (p) => /passed over/.test(p.message));
  // Too long: it takes the start of the next message, which is read all the same.
  s.raw(Buffer.concat([Buffer.from(`Content-Length: ${body.length + 25}\r\n\r\n`), Buffer.from(body)]));
  await alive();
  assert.equal(s.nullIdErrors.shift().code, -32700);
  // No number at all, and a length past what a message may hold.
  s.raw('Content-Length: lots\r\n\r\n{}');
  s.raw('Content-Length: 99999999999\r\n\r\n{}');
  await alive();
  // A document that is not UTF-8: no JSON, so a parse error; the other
  // document is served on, and the bad one was never opened.
  const latin1 = Buffer.concat([
    Buffer.from('{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"'
      + uriOf('bad.mml') + '","languageId":"mml","version":1,"text":"T\\n200\\nA c'),
    Buffer.from([0xE9, 0xFF]), Buffer.from('"}}}')]);
  s.raw(frame(latin1));
  await alive();
  assert.equal(s.nullIdErrors.shift().code, -32700);
  const lost = await s.connection.sendRequest('textDocument/hover',
    { textDocument: { uri: uriOf('bad.mml') }, position: { line: 2, character: 2 } });
  assert.equal(lost, null);
  // A lone surrogate is no text either.
  s.raw(frame('{"jsonrpc":"2.0","id":5,"method":"textDocument/hover","params":{"x":"\\ud800"}}'));
  await alive();
  assert.equal(s.nullIdErrors.shift().code, -32700);
  assert.deepEqual(s.nullIdErrors, []);
  assert.equal(await s.stop(), 0);
  s.checkOutput();
});

test('requests before initialize and after shutdown; exit without shutdown', async () => {
  const s = start();
  await assert.rejects(s.connection.sendRequest('textDocument/hover', {}), (e) => e.code === -32002);
  await s.init();
  await s.connection.sendRequest('shutdown');
  await assert.rejects(s.connection.sendRequest('textDocument/hover', {}), (e) => e.code === -32600);
  s.connection.sendNotification('exit');
  assert.equal(await s.exited, 0);
  s.checkOutput();

  const t = start();
  await t.init();
  t.connection.sendNotification('exit');
  assert.equal(await t.exited, 1, 'exit without shutdown');
  // The end of the input ends it too.
  const u = start();
  await u.init();
  await u.connection.sendRequest('textDocument/hover', { textDocument: { uri: 'file:///none' } })
    .catch(() => {});
  u.child.stdin.end();
  assert.equal(await u.exited, 1);
});

test('commands: play and stop run yexplay on the text as it is; export and the roll', async () => {
  const s = start();
  await s.init();
  const uri = uriOf('cmd.mml');
  const text = 'T\n200\nA o4 l8 cdefgab>c\n';
  await s.open(uri, text);
  const run = (command, ...args) => s.connection.sendRequest('workspace/executeCommand',
    { command, arguments: [uri, ...args] });
  const roll = await run('mml2yex.showRoll');
  assert.match(roll.svg, /<svg/);
  // The song's length, as yexdump --summary tells it of the same text.
  const summary = await run('mml2yex.summary');
  const base = path.join(tmp, 'summary');
  fs.writeFileSync(`${base}.mml`, text);
  assert.equal(spawnSync(mml2yex, [base]).status, 0);
  const told = spawnSync(path.join(path.dirname(mml2yex), 'yexdump'), ['--summary', `${base}.yex`])
    .stdout.toString();
  assert.deepEqual(summary, {
    seconds: summary.seconds, total: /^total .*$/m.exec(told)[0], loops: false, cut: false,
  });
  assert.match(summary.total, /^total 1\.55 s: no part loops/);
  // The notes' 96 ticks at Timer B 200, and what rings out after them.
  assert.ok(summary.seconds >= 96 * 1152 * 56 / 3993600 && summary.seconds < 1.7);
  // The file as the editor holds it, never the saved one (there is none).
  assert.ok(!fs.existsSync(path.join(tmp, 'cmd.mml')));
  const mid = path.join(tmp, 'out.mid');
  const done = await run('mml2yex.exportMidi', mid);
  assert.equal(done.path, mid);
  assert.equal(fs.readFileSync(mid).subarray(0, 4).toString(), 'MThd');
  const wav = await run('mml2yex.exportWav');
  assert.equal(wav.path, path.join(tmp, 'cmd.wav'));
  assert.equal(fs.readFileSync(wav.path).subarray(0, 4).toString(), 'RIFF');
  // Playing: yexplay --play, which answers with its failure where it cannot
  // play (no sound card, or a yexplay without --play) as a request failure.
  const played = await run('mml2yex.play').then((r) => ({ r }), (e) => ({ e }));
  if (played.e) {
    assert.equal(played.e.code, -32803);
    assert.match(played.e.message, /yexplay --play failed \(status 1\)/);
  } else {
    assert.ok(played.r.playing || played.r.status === 0);
  }
  const from = await run('mml2yex.playFromHere', 2).then((r) => ({ r }), (e) => ({ e }));
  if (from.e) assert.match(from.e.message, /yexplay --play failed/);
  assert.deepEqual(Object.keys(await s.connection.sendRequest('workspace/executeCommand',
    { command: 'mml2yex.stop', arguments: [] })), ['stopped']);
  // A yexplay that is not there: a request failure that says so.
  s.connection.sendNotification('workspace/didChangeConfiguration',
    { settings: { yexplay: path.join(tmp, 'no-yexplay') } });
  await assert.rejects(run('mml2yex.play'), (e) => e.code === -32803 && /cannot run/.test(e.message));
  await assert.rejects(run('mml2yex.nothing'), (e) => e.code === -32602);
  assert.equal(await s.stop(), 0);
  s.checkOutput();
});

test('a yexplay that plays: the answer comes while it plays, and stop ends it', async () => {
  // A stand-in that plays for ever and says what it was given.
  const fake = path.join(tmp, 'fake-yexplay');
  const args = path.join(tmp, 'fake-args');
  fs.writeFileSync(fake, `#!/bin/sh\nprintf '%s\\n' "$@" > '${args}'\ncp "$4" '${args}.mml' 2>/dev/null\nexec sleep 60\n`);
  fs.chmodSync(fake, 0o755);
  const s = start();
  await s.init({}, { yexplay: fake });
  const uri = uriOf('live.mml');
  await s.open(uri, 'T\n200\nA cdef\n');
  s.connection.sendNotification('textDocument/didChange', {
    textDocument: { uri, version: 2 },
    contentChanges: [{ range: { start: { line: 2, character: 6 }, end: { line: 2, character: 6 } }, text: 'gab' }],
  });
  const r = await s.connection.sendRequest('workspace/executeCommand',
    { command: 'mml2yex.playFromHere', arguments: [uri, 2] });
  assert.equal(r.playing, true);
  const given = fs.readFileSync(args, 'utf8').trim().split('\n');
  assert.equal(given[0], '--play');
  assert.equal(given[1], '--from');
  assert.match(given[2], /live\.mml:3$/);
  assert.equal(fs.readFileSync(`${args}.mml`, 'utf8'), 'T\n200\nA cdefgab\n', 'the text as edited');
  const stopped = await s.connection.sendRequest('workspace/executeCommand',
    { command: 'mml2yex.stop', arguments: [] });
  assert.equal(stopped.stopped, 1);
  assert.equal(await s.stop(), 0);
  // Its temporary copy of the score went with it.
  assert.ok(!fs.existsSync(given[3]));
  s.checkOutput();
});

test('play and play from here reach the sound card: the yexplay beside the server plays the text', async (t) => {
  // A HOME whose ALSA device is a file: what the card is given lands there.
  const home = fs.mkdtempSync(path.join(tmp, 'home-'));
  const capture = path.join(home, 'capture.raw');
  fs.writeFileSync(path.join(home, '.asoundrc'),
    `pcm.!default {\n  type file\n  slave.pcm "null"\n  file "${capture}"\n  format "raw"\n}\n`);
  const s = start({ ...process.env, HOME: home, ASAN_OPTIONS: 'detect_leaks=0' });
  await s.init();
  const uri = uriOf('card.mml');
  await s.open(uri, 'T\n200\nA o4 l8 cdefgab>c\n');
  // Two lines of the same length, typed after the opening.
  s.connection.sendNotification('textDocument/didChange', {
    textDocument: { uri, version: 2 },
    contentChanges: [{ range: { start: { line: 3, character: 0 }, end: { line: 3, character: 0 } },
      text: 'A <cdefgab>c\n' }],
  });
  // Played to its end: the bytes the device took.
  const play = async (...args) => {
    fs.rmSync(capture, { force: true });
    const r = await s.connection.sendRequest('workspace/executeCommand',
      { command: args.length ? 'mml2yex.playFromHere' : 'mml2yex.play', arguments: [uri, ...args] })
      .then((x) => ({ x }), (e) => ({ e }));
    if (r.e && /unknown option --play/.test(r.e.message)) return null;
    assert.ok(!r.e, r.e && r.e.message);
    const gone = () => { try { process.kill(r.x.pid, 0); return false; } catch { return true; } };
    while (r.x.playing && !gone()) await new Promise((done) => setTimeout(done, 20));
    return fs.statSync(capture).size;
  };
  const whole = await play();
  if (whole === null) {
    t.skip('this yexplay cannot play (built without PortAudio)');
    return;
  }
  const fromLine = await play(3);
  assert.ok(whole > 0);
  // From the second line: about half of the song, the notes' last ring after.
  assert.ok(fromLine < whole * 0.75 && fromLine > whole * 0.25, `${fromLine} of ${whole}`);
  assert.equal(await s.stop(), 0);
  s.checkOutput();
});
