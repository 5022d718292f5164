'use strict';
// The extension as VS Code would run it, with the stand-in of
// vscode-stub.js in place of the `vscode` module, against the real server
// (MML2YEX, default build/mml2yex) and a yexplay of the test's own that
// writes down how it was run. It checks what a musician gets: the
// compiler's own diagnostics, the song's length on the status bar, play,
// play from here and stop, the roll, and a setting taken at once.
//   MML2YEX=build/mml2yex node editors/vscode/test/extension.test.js
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const Module = require('node:module');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');

const root = path.join(__dirname, '..');
const build = path.resolve(root, '../../build');
const mml2yex = path.resolve(process.env.MML2YEX || path.join(build, 'mml2yex'));
const yexdump = path.join(path.dirname(mml2yex), 'yexdump');

// `require('vscode')`, from the extension's bundle too, finds the stand-in.
const stub = path.join(__dirname, 'vscode-stub.js');
const resolve = Module._resolveFilename;
Module._resolveFilename = function (request, ...rest) {
  return request === 'vscode' ? stub : resolve.call(this, request, ...rest);
};
const vscode = require('vscode');
const { state, TextDocument, onDidChange, onDidChangeConfiguration } = vscode.stand_in;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'mml2yex-vscode-'));
process.on('exit', () => fs.rmSync(tmp, { recursive: true, force: true }));

// A yexplay that writes its arguments and the score it was given, then
// plays until it is stopped.
const log = path.join(tmp, 'yexplay.log');
const yexplay = path.join(tmp, 'yexplay');
fs.writeFileSync(yexplay, `#!/bin/sh
for a; do score=$a; done
{ echo "args: $*"; cat "$score"; echo "end"; } >> '${log}'
trap 'echo stopped >> "${log}"; exit 143' TERM
while :; do sleep 0.02; done
`, { mode: 0o755 });

// What the command-line tools say of `text`, for the extension to match.
function tools(text, name) {
  const file = path.join(tmp, 'tools', name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
  // `mml2yex song` reads song.mml and writes song.yex.
  const lint = spawnSync(mml2yex, ['--lint', file.slice(0, -4)], { encoding: 'utf8' });
  const yex = `${file.slice(0, -4)}.yex`;
  const summary = spawnSync(yexdump, ['--summary', yex], { encoding: 'utf8' }).stdout;
  const svg = spawnSync(yexdump, ['--svg', '--lanes', yex], { encoding: 'utf8' }).stdout;
  const warnings = [...lint.stderr.matchAll(/^[^\n:]*:(\d+):(\d+): warning: (.*) \[([a-z-]+)\]$/gm)]
    .map((m) => ({ line: +m[1], column: +m[2], message: m[3], code: m[4] }));
  return { warnings, total: /^total ([^:]*)/m.exec(summary)[1], svg: svg.slice(svg.indexOf('<svg')) };
}

// Resolves with the next value of `what()` that passes `ok`, looked at on
// every event of the stand-in.
function until(what, ok, why) {
  return new Promise((done, fail) => {
    const timer = setTimeout(() => { off(); fail(new Error(`timed out waiting for ${why}`)); }, 10000);
    const look = () => {
      const v = what();
      if (ok(v)) { off(); done(v); }
    };
    const poll = setInterval(look, 20);
    const off = () => { clearTimeout(timer); clearInterval(poll); };
    look();
  });
}

function readLog() {
  return fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '';
}

const TEXT = [
  'Test song',
  '200',
  '; a comment',
  't200',
  'A @1 v13 o4 l4 [ cdec ]2 c#4 d',
  'B o4 l4 cdef',
  '',
].join('\n');

test('the extension against the real server', async (t) => {
  const package_ = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  const file = path.join(tmp, 'song.mml');
  const document = new TextDocument(vscode.Uri.file(file), 'mml2yex', TEXT);
  vscode.workspace.textDocuments.push(document);
  vscode.window.activeTextEditor = { document, selection: { active: new vscode.Position(4, 3) } };
  Object.assign(state.settings, { 'mml2yex.path': mml2yex, 'mml2yex.yexplay': yexplay });
  const uri = document.uri.toString();
  const diagnostics = () => state.collections.map((c) => c.get(uri)).find((l) => l);

  // Activation: the client started, the server initialized with the
  // settings, the score opened and compiled.
  const started = process.hrtime.bigint();
  const extension = require(path.join(root, package_.main));
  const context = { subscriptions: [], extensionPath: root, asAbsolutePath: (p) => path.join(root, p) };
  const active = await extension.activate(context);
  const activated = Number(process.hrtime.bigint() - started) / 1e6;
  const first = await until(diagnostics, (l) => l && l.length > 0, 'the diagnostics');
  const published = Number(process.hrtime.bigint() - started) / 1e6;
  t.diagnostic(`activation ${activated.toFixed(0)} ms, first diagnostics ${published.toFixed(0)} ms`);
  assert.deepEqual(state.messages, []);
  // Every command the package names is registered, the server's own too.
  for (const c of package_.contributes.commands) assert.ok(state.commands.has(c.command), c.command);
  for (const c of ['mml2yex.play', 'mml2yex.stop', 'mml2yex.summary']) assert.ok(state.commands.has(c), c);

  // The diagnostics are --lint's, place, message and kind.
  const expected = tools(TEXT, 'song.mml');
  assert.ok(expected.warnings.length > 0);
  assert.deepEqual(first.map((d) => ({ line: d.range.start.line + 1, column: d.range.start.character + 1,
    message: d.message, code: d.code })), expected.warnings);
  assert.ok(first.every((d) => d.severity === vscode.DiagnosticSeverity.Warning));

  // The song's length on the status bar, as yexdump --summary gives it.
  const status = state.statusItems[0];
  await until(() => status.text, (s) => s === `♪ ${expected.total}`, `the length ${expected.total}`);
  assert.ok(status.visible);

  // An edit: part B two whole notes longer, past A. The new diagnostics, and the new length.
  const edited = TEXT.replace('B o4 l4 cdef', 'B o4 l4 cdefg1g1');
  const at = TEXT.indexOf('cdef') + 4;
  document.text = edited;
  document.version = 2;
  onDidChange.fire({ document, reason: undefined, contentChanges: [{
    range: new vscode.Range(document.positionAt(at), document.positionAt(at)),
    rangeOffset: at, rangeLength: 0, text: 'g1g1' }] });
  const after = tools(edited, 'edited.mml');
  assert.notEqual(after.total, expected.total);
  await until(() => status.text, (s) => s === `♪ ${after.total}`, `the length ${after.total}`);

  // Play: yexplay --play on the text as the editor holds it (not saved).
  assert.ok(!fs.existsSync(file));
  const played = await vscode.commands.executeCommand('mml2yex.playSong');
  assert.equal(played.playing, true);
  assert.equal(state.contexts['mml2yex.playing'], true);
  let plays = await until(readLog, (s) => s.includes('end'), 'yexplay');
  const score = /^args: --play (\S+)$/m.exec(plays)[1];
  assert.equal(path.basename(score), 'song.mml');
  assert.ok(plays.includes(`\n${edited}end\n`), plays);
  // From here (the cursor's line 5): the song before stops, one at a time.
  const from = await vscode.commands.executeCommand('mml2yex.playSongFromHere');
  assert.equal(from.playing, true);
  plays = await until(readLog, (s) => s.split('end').length === 3, 'the second yexplay');
  assert.match(plays, /^stopped$/m);
  const args = plays.split('\n').filter((l) => l.startsWith('args: '))[1];
  const second = args.split(' ').pop();
  assert.equal(args, `args: --play --from ${second}:5 ${second}`);
  // Stop.
  assert.deepEqual(await vscode.commands.executeCommand('mml2yex.stopSong'), { stopped: 1 });
  await until(readLog, (s) => s.split('stopped').length === 3, 'the stop');
  assert.equal(state.contexts['mml2yex.playing'], false);

  // The roll: yexdump --svg --lanes of the text, in a webview that runs nothing.
  await vscode.commands.executeCommand('mml2yex.openRoll');
  const panel = state.panels[0];
  assert.equal(panel.options.enableScripts, false);
  assert.ok(panel.webview.html.includes(after.svg), 'the roll is yexdump\'s');
  assert.match(panel.webview.html, /Content-Security-Policy" content="default-src 'none'/);

  // A setting, taken without a restart: the kind of the warning left out.
  const kind = expected.warnings[0].code;
  state.settings['mml2yex.noWarn'] = [kind];
  const shown = panel.htmls.length;
  onDidChangeConfiguration.fire({ affectsConfiguration: (s) => s === 'mml2yex' || s === 'mml2yex.noWarn' });
  const quiet = await until(diagnostics, (l) => l && !l.some((d) => d.code === kind), 'no warning of that kind');
  assert.deepEqual(quiet.map((d) => d.code), after.warnings.map((w) => w.code).filter((c) => c !== kind));
  // The roll follows the new compile.
  await until(() => panel.htmls.length, (n) => n > shown, 'the roll redrawn');

  // An edit that breaks the score: an error, no length, and the last roll
  // kept with the reason.
  const b = edited.indexOf('B ') + 2;
  document.text = `${edited.slice(0, b)}@${edited.slice(b)}`;
  document.version = 3;
  onDidChange.fire({ document, reason: undefined, contentChanges: [{
    range: new vscode.Range(document.positionAt(b), document.positionAt(b)),
    rangeOffset: b, rangeLength: 0, text: '@' }] });
  const failed = await until(diagnostics, (l) => l && l.some((d) => d.severity === vscode.DiagnosticSeverity.Error),
    'the error');
  const error = failed.find((d) => d.severity === vscode.DiagnosticSeverity.Error);
  assert.deepEqual([error.range.start.line, error.range.start.character], [5, 3]);
  await until(() => status.text, (s) => s === '♪ –', 'no length');
  await until(() => panel.webview.html, (h) => h.includes('class="note"'), 'the roll\'s note');
  assert.ok(panel.webview.html.includes(after.svg), 'the last roll kept');

  // A player that cannot be run: the musician is told, nothing else breaks.
  state.settings['mml2yex.yexplay'] = path.join(tmp, 'no-such-yexplay');
  onDidChangeConfiguration.fire({ affectsConfiguration: (s) => s === 'mml2yex' || s === 'mml2yex.yexplay' });
  assert.equal(await vscode.commands.executeCommand('mml2yex.playSong'), undefined);
  assert.equal(state.messages.length, 1);
  assert.equal(state.messages[0][0], 'error');
  assert.match(state.messages[0][1], /^mml2yex: .*no-such-yexplay/);
  state.messages.length = 0;

  // Deactivation: shutdown and exit, and the server is gone.
  const server = active.client._serverProcess;
  const exited = new Promise((done) => (server.exitCode !== null ? done() : server.on('exit', done)));
  await extension.deactivate();
  await exited;
  assert.equal(server.exitCode, 0);
  assert.deepEqual(state.messages, []);
});
