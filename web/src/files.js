// The score in and out: opened from a file or a share link, its bytes kept
// as they are (score.js), and the downloads: the YEX file of the last
// compile that gave one, and the WAV and MIDI files that the files worker
// writes for it.
//
// A WAV file of an hour is 635 MB: it is streamed into its file, never held
// whole. The page's service worker (download-sw.js) answers a download link
// with a stream whose pieces it asks of the files worker one at a time, as
// the browser writes them. Where there is no service worker (a page that is
// not served from localhost or over HTTPS), the file is held whole, up to
// HELD_LIMIT, and a bigger one is refused with a word on the status line.
import { Compartment } from '@codemirror/state';
import { highlightSpecialChars } from '@codemirror/view';
import { MAX_LINK_SCORE, TooBig, UNDECODED, decodeScore, encodeScore, packScore, unpackScore } from './score.js';
import { $, showStatus } from './dom.js';

// How the editor shows the bytes of a score that is not UTF-8: each one past
// ASCII as U+FFFD, the byte's value in its tooltip.
export const bytesShown = new Compartment();

function undecodedBytes() {
  return highlightSpecialChars({
    addSpecialChars: UNDECODED,
    render(code, description, placeholder) {
      const span = document.createElement('span');
      span.className = 'cm-specialChar';
      if (code >= 0x80 && code <= 0xff) {
        span.textContent = '\ufffd';
        span.title = `the byte 0x${code.toString(16).toUpperCase()}, which is no UTF-8`;
      } else {
        span.textContent = placeholder;
        span.title = description ?? '';
      }
      return span;
    },
  });
}

// The biggest file that the page holds whole to download: half an hour of audio.
const HELD_LIMIT = 320e6;
// How long the service worker is given to take a file.
const SW_PATIENCE_MS = 3000;
// While a file streams, the service worker is reminded of it this often,
// so that the browser does not stop it as idle.
const KEEP_ALIVE_MS = 5000;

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
    view.dispatch({
      changes: { from: 0, to: view.state.doc.length, insert: text },
      effects: bytesShown.reconfigure(bytewise ? undecodedBytes() : []),
    });
  }

  async open(file) {
    this.setScore(new Uint8Array(await file.arrayBuffer()));
  }

  async download(kind) {
    const song = this.song();
    if (!song) return;
    if (kind === 'yex') return download('song.yex', [song.yex]);
    const name = kind === 'wav' ? 'WAV' : 'MIDI';
    const yex = song.yex.slice();
    const parts = this.mask();
    showStatus(`Writing the ${name} file...`);
    try {
      const worker = kind === 'wav' ? await this.streamer() : null;
      if (worker) {
        await this.stream(worker, `song${this.partsInName()}.${kind}`, { kind, yex, parts, stream: true });
      } else {
        const request = { kind, yex, parts, limit: HELD_LIMIT };
        const { pieces } = await this.client.request('file', request, { transfer: [yex.buffer] });
        download(`song${this.partsInName()}.${kind}`, pieces);
      }
      showStatus('');
    } catch (error) {
      showStatus(`The ${name} file could not be written: ${error.message}.`, true);
    }
  }

  // The service worker that streams downloads, or null where there is none,
  // or where it is not at work within SW_PATIENCE_MS (it may be by the next).
  streamer() {
    if (!navigator.serviceWorker) return Promise.resolve(null);
    this.registered ||= navigator.serviceWorker.register(new URL('./download-sw.js', import.meta.url)).catch(() => null);
    const active = this.registered.then((r) => r && navigator.serviceWorker.ready.then((ready) => ready.active));
    return Promise.race([active, new Promise((resolve) => setTimeout(() => resolve(null), SW_PATIENCE_MS))]);
  }

  // Has the browser download `name` as the files worker renders `request`,
  // through the service worker `worker`: the two are given the ends of a
  // channel, over which the service worker asks for each piece as the
  // browser takes the last, so that no more than a piece or two is ever held.
  async stream(worker, name, request) {
    const channel = new MessageChannel();
    let keep = null;
    const done = this.client.request(
      'file',
      { ...request, port: channel.port1 },
      {
        transfer: [request.yex.buffer, channel.port1],
        onUpdate: ({ size }) => {
          const id = `${Date.now()}-${Math.random().toString(36).slice(2)}`;
          const taken = new MessageChannel();
          taken.port1.onmessage = () => {
            const frame = document.createElement('iframe');
            frame.hidden = true;
            frame.src = new URL(`download/${id}/${name}`, worker.scriptURL).href;
            document.body.append(frame);
            // The download goes on without the frame once it has begun.
            setTimeout(() => frame.remove(), 60000);
          };
          worker.postMessage({ type: 'file', id, name, size, port: channel.port2 }, [taken.port2, channel.port2]);
          keep = setInterval(() => worker.postMessage({ type: 'keep' }), KEEP_ALIVE_MS);
        },
      },
    );
    try {
      const { cancelled } = await done;
      if (cancelled) throw new Error('the download was cancelled');
    } finally {
      clearInterval(keep);
    }
  }

  // Puts the score, deflated, in the link's fragment.
  async share() {
    let packed;
    try {
      packed = await packScore(this.scoreBytes());
    } catch (error) {
      if (!(error instanceof TooBig)) throw error;
      showStatus(`The score is over ${MAX_LINK_SCORE >> 20} MiB, too big for a link.`, true);
      return;
    }
    const url = `${location.href.split('#')[0]}#s=${packed}`;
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

  // The score that the link holds, if it holds one; null, with a word on
  // the status line, for one that cannot be read, and the page is left as
  // it was.
  async fromLink() {
    const m = /^#s=([A-Za-z0-9_-]*)$/.exec(location.hash);
    if (!m) return null;
    try {
      return await unpackScore(m[1]);
    } catch (error) {
      if (error instanceof TooBig) {
        showStatus(`The link holds a score of over ${MAX_LINK_SCORE >> 20} MiB, more than any score: it was not opened.`, true);
      } else {
        showStatus('The link holds no score that can be read.', true);
      }
      return null;
    }
  }
}
