'use strict';
// The mml2yex extension: a client of `mml2yex --lsp`, which answers every
// question about a score from the compiler itself (diagnostics, hover,
// inlay hints, outline, semantic tokens, folding, quick fixes). Playing,
// stopping, the song's length and the roll are the server's commands too,
// run on the text as the editor holds it; this file only binds them to
// keys, the status bar and a webview.
const vscode = require('vscode');
const { LanguageClient, State } = require('vscode-languageclient/node');

const LANGUAGE = 'mml2yex';
const SECTION = 'mml2yex';

// What the server reads of the settings (initializationOptions and
// workspace/didChangeConfiguration take the same object).
function serverSettings() {
  const c = vscode.workspace.getConfiguration(SECTION);
  return {
    noWarn: c.get('noWarn', []),
    inlayHints: c.get('inlayHints', true),
    yexplay: c.get('yexplay', ''),
  };
}

function isScore(document) {
  return document !== undefined && document.languageId === LANGUAGE;
}

class Extension {
  constructor(context) {
    this.context = context;
    this.client = undefined;
    this.status = vscode.window.createStatusBarItem(vscode.StatusBarAlignment.Left, 10);
    this.status.name = 'mml2yex: the song\'s length';
    this.status.command = 'mml2yex.openRoll';
    this.roll = undefined; // { panel, uri }
    this.asked = 0; // the last summary asked for; older answers are dropped
    context.subscriptions.push(this.status);
  }

  async start() {
    const command = vscode.workspace.getConfiguration(SECTION).get('path', 'mml2yex') || 'mml2yex';
    const server = { command, args: ['--lsp'] };
    this.client = new LanguageClient(LANGUAGE, 'mml2yex', server, {
      documentSelector: [{ language: LANGUAGE }],
      initializationOptions: serverSettings(),
      middleware: {
        // A new version compiled: the length and the roll follow it.
        handleDiagnostics: (uri, diagnostics, next) => {
          next(uri, diagnostics);
          this.compiled(uri);
        },
      },
    });
    await this.client.start();
    this.showLength();
  }

  async restart() {
    const old = this.client;
    this.client = undefined;
    if (old) await old.stop().catch(() => {});
    await this.start();
  }

  async stop() {
    const old = this.client;
    this.client = undefined;
    if (old && old.state === State.Running) await old.stop();
  }

  configurationChanged(event) {
    if (event.affectsConfiguration(`${SECTION}.path`)) return this.restart();
    if (event.affectsConfiguration(SECTION) && this.client && this.client.state === State.Running) {
      this.client.sendNotification('workspace/didChangeConfiguration', {
        settings: { [SECTION]: serverSettings() },
      });
    }
    return undefined;
  }

  uriOf(document) {
    return this.client.code2ProtocolConverter.asUri(document.uri);
  }

  run(command, args) {
    if (!this.client || this.client.state !== State.Running) {
      return Promise.reject(new Error('the mml2yex server is not running'));
    }
    return this.client.sendRequest('workspace/executeCommand', { command, arguments: args });
  }

  // The score in the active editor, or a word to the musician.
  score() {
    const editor = vscode.window.activeTextEditor;
    if (editor && isScore(editor.document)) return editor;
    vscode.window.showWarningMessage('mml2yex: no MML score in the editor');
    return undefined;
  }

  async play(fromHere) {
    const editor = this.score();
    if (!editor) return undefined;
    const uri = this.uriOf(editor.document);
    const args = fromHere ? [uri, editor.selection.active.line] : [uri];
    try {
      const answer = await this.run(fromHere ? 'mml2yex.playFromHere' : 'mml2yex.play', args);
      if (answer && answer.playing) vscode.commands.executeCommand('setContext', 'mml2yex.playing', true);
      return answer;
    } catch (e) {
      vscode.window.showErrorMessage(`mml2yex: ${e.message}`);
      return undefined;
    }
  }

  async stopPlaying() {
    vscode.commands.executeCommand('setContext', 'mml2yex.playing', false);
    try {
      return await this.run('mml2yex.stop', []);
    } catch (e) {
      vscode.window.showErrorMessage(`mml2yex: ${e.message}`);
      return undefined;
    }
  }

  compiled(uri) {
    const editor = vscode.window.activeTextEditor;
    if (editor && isScore(editor.document) && this.uriOf(editor.document) === uri.toString()) {
      this.showLength();
    }
    if (this.roll && this.roll.uri === uri.toString()) this.drawRoll();
  }

  // The status bar: "♪ 32.57 s", the total as yexdump --summary gives it.
  async showLength() {
    const editor = vscode.window.activeTextEditor;
    if (!editor || !isScore(editor.document) || !this.client || this.client.state !== State.Running) {
      this.status.hide();
      return;
    }
    const asked = ++this.asked;
    let summary = null;
    try {
      summary = await this.run('mml2yex.summary', [this.uriOf(editor.document)]);
    } catch (e) {
      summary = null;
    }
    if (asked !== this.asked) return;
    if (!summary) {
      this.status.text = '♪ –';
      this.status.tooltip = 'The score gives no song yet: see the problems';
    } else {
      const total = /^total ([^:]*)/.exec(summary.total);
      this.status.text = `♪ ${total ? total[1] : `${summary.seconds.toFixed(2)} s`}`;
      this.status.tooltip = `${summary.total}\nClick for the piano roll`;
    }
    this.status.show();
  }

  openRoll() {
    const editor = this.score();
    if (!editor) return undefined;
    const uri = this.uriOf(editor.document);
    const title = `Roll: ${editor.document.uri.path.split('/').pop()}`;
    if (this.roll) {
      this.roll.uri = uri;
      this.roll.panel.title = title;
      this.roll.panel.reveal(vscode.ViewColumn.Beside, true);
    } else {
      const panel = vscode.window.createWebviewPanel('mml2yex.roll', title,
        { viewColumn: vscode.ViewColumn.Beside, preserveFocus: true },
        { enableScripts: false, localResourceRoots: [] });
      this.roll = { panel, uri, svg: '' };
      panel.onDidDispose(() => { this.roll = undefined; }, null, this.context.subscriptions);
    }
    return this.drawRoll();
  }

  async drawRoll() {
    const roll = this.roll;
    let note = '';
    try {
      const answer = await this.run('mml2yex.showRoll', [roll.uri]);
      roll.svg = answer.svg.slice(answer.svg.indexOf('<svg'));
    } catch (e) {
      note = `<p class="note">${escapeHtml(e.message)}${roll.svg ? ': the roll of the last song' : ''}</p>`;
    }
    if (this.roll !== roll) return;
    roll.panel.webview.html = rollPage(roll.svg, note);
  }
}

function escapeHtml(s) {
  return s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

// The roll as yexdump --svg --lanes draws it, in a page that runs nothing
// and loads nothing: the picture is inline, its tooltips its own titles.
function rollPage(svg, note) {
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<style>body{margin:0;padding:8px;background:#fff;overflow:auto}.note{font:13px sans-serif;color:#a00}</style>
</head><body>${note}${svg}</body></html>`;
}

let extension;

async function activate(context) {
  extension = new Extension(context);
  const e = extension;
  context.subscriptions.push(
    vscode.commands.registerCommand('mml2yex.playSong', () => e.play(false)),
    vscode.commands.registerCommand('mml2yex.playSongFromHere', () => e.play(true)),
    vscode.commands.registerCommand('mml2yex.stopSong', () => e.stopPlaying()),
    vscode.commands.registerCommand('mml2yex.openRoll', () => e.openRoll()),
    vscode.window.onDidChangeActiveTextEditor(() => e.showLength()),
    vscode.workspace.onDidChangeConfiguration((event) => e.configurationChanged(event)),
  );
  try {
    await e.start();
  } catch (err) {
    vscode.window.showErrorMessage(`mml2yex: cannot start the server (${err.message}); `
      + 'set "mml2yex.path" to the mml2yex program');
  }
  return e;
}

function deactivate() {
  const e = extension;
  extension = undefined;
  return e ? e.stop() : undefined;
}

module.exports = { activate, deactivate };
