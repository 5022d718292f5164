// The score in and out: opened from a file or a share link, its bytes kept
// as they are (a score that is not UTF-8 is shown a byte a character), and
// the downloads: the YEX file of the last compile that gave one, and the WAV
// and MIDI files that the files worker writes for it.
import { decodeScore, encodeScore, packScore, unpackScore } from './score.js';
import { $, showStatus } from './dom.js';

function download(name, parts) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob(parts, { type: 'application/octet-stream' }));
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

export class Files {
  // `song()` gives the last compile that gave a YEX file; `mask()` the parts
  // heard, and `partsInName()` what yexplay's name of the file says of them.
  constructor(client, { editor, song, mask, partsInName }) {
    this.client = client;
    this.editor = editor;
    this.song = song;
    this.mask = mask;
    this.partsInName = partsInName;
    this.bytewise = false; // the score is shown a byte a character
  }

  // The editor's text as the score's bytes.
  scoreBytes() {
    return encodeScore(this.editor.state.doc.toString(), this.bytewise);
  }

  setScore(bytes) {
    const { text, bytewise } = decodeScore(bytes);
    this.bytewise = bytewise;
    $('bytewise').hidden = !bytewise;
    const view = this.editor;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
  }

  async open(file) {
    this.setScore(new Uint8Array(await file.arrayBuffer()));
  }

  async download(kind) {
    const song = this.song();
    if (!song) return;
    if (kind === 'yex') return download('song.yex', [song.yex]);
    const yex = song.yex.slice();
    showStatus(`Writing the ${kind === 'wav' ? 'WAV' : 'MIDI'} file...`);
    try {
      const { pieces } = await this.client.request('file', { kind, yex, parts: this.mask() }, { transfer: [yex.buffer] });
      showStatus('');
      download(`song${this.partsInName()}.${kind}`, pieces);
    } catch (error) {
      showStatus(`The ${kind === 'wav' ? 'WAV' : 'MIDI'} file could not be written: ${error.message}.`, true);
    }
  }

  // Puts the score, deflated, in the link's fragment.
  async share() {
    const url = `${location.href.split('#')[0]}#s=${await packScore(this.scoreBytes())}`;
    history.replaceState(null, '', url);
    $('share-link').value = url;
    $('share-link').hidden = false;
    $('share-link').select();
    try {
      await navigator.clipboard.writeText(url);
      showStatus('The link is copied.');
    } catch {
      showStatus('The link is in the box above.');
    }
  }

  // The score that the link holds, if it holds one.
  async fromLink() {
    const m = /^#s=([A-Za-z0-9_-]*)$/.exec(location.hash);
    if (!m) return null;
    try {
      return await unpackScore(m[1]);
    } catch {
      showStatus('The link holds no score that can be read.', true);
      return null;
    }
  }
}
