// The playground page: the editor, and the roles that follow it, each in a
// module of its own: the compile on every edit (compile.js), the messages
// (messages.js), the summary with its solo and mute switches (summary.js),
// the roll (roll.js), the player (playback.js) and the files (files.js).
// Everything that reads a score or a YEX file runs in workers, in the
// library compiled to WebAssembly, asked through requests.js; this thread
// only shows what they say. A compile's messages are shown as soon as it is
// done; its roll and its summary follow from workers of their own, so that
// a song that is slow to draw or to plan holds up nothing.
import { EditorView, minimalSetup } from 'codemirror';
import { EditorState } from '@codemirror/state';
import { highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from '@codemirror/view';
import { searchKeymap } from '@codemirror/search';
import { lintGutter, lintKeymap } from '@codemirror/lint';
import { mmlLanguage, mmlHighlight } from './mml.js';
import exampleSong from '../../examples/song.mml';
import { $ } from './dom.js';
import { WorkerClient } from './requests.js';
import { Compiler } from './compile.js';
import { Messages } from './messages.js';
import { Summary } from './summary.js';
import { Roll } from './roll.js';
import { Playback } from './playback.js';
import { Files, bytesShown } from './files.js';
import { sameBytes } from './roles.js';
import { titleText } from './score.js';

const workerUrl = new URL('./worker.js', import.meta.url);

function makeEditor(edited) {
  return new EditorView({
    parent: $('editor'),
    state: EditorState.create({
      doc: '',
      extensions: [
        // No closing of brackets and no completion: what is typed is the score.
        minimalSetup,
        lineNumbers(),
        highlightActiveLine(),
        highlightActiveLineGutter(),
        keymap.of([...searchKeymap, ...lintKeymap]),
        // Only a line feed ends a line, as in the compiler: a carriage
        // return stays in the line.
        EditorState.lineSeparator.of('\n'),
        bytesShown.of([]),
        mmlLanguage,
        mmlHighlight,
        lintGutter(),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) edited(performance.now());
        }),
      ],
    }),
  });
}

async function start() {
  let compiler = null; // made once the editor is there, before the first edit
  let song = null; // the YEX file whose roll and summary were asked for last
  const editor = makeEditor((time) => compiler.edited(time));
  const good = () => compiler.good;
  const roll = new Roll($('roll'), new WorkerClient(workerUrl));
  $('played').addEventListener('change', (e) => roll.setPlayed(e.target.checked));
  const summary = new Summary(new WorkerClient(workerUrl), { onParts: () => playback.partsChanged() });
  const mask = () => summary.mask();
  const playback = new Playback(new WorkerClient(workerUrl), { roll, song: good, mask });
  const files = new Files(new WorkerClient(workerUrl), {
    editor,
    song: good,
    mask,
    partsInName: () => summary.partsInName(),
  });
  const messages = new Messages(editor, () => files.bytewise);
  compiler = new Compiler(new WorkerClient(workerUrl), {
    readScore: () => files.scoreBytes(),
    onShown(edit, { result, yex, title }, since) {
      // The roll and the summary are asked for first, so that their workers
      // make them while this thread shows the messages.
      if (result.ok) {
        // Shown as the editor shows line 1 of the score.
        const text = titleText(title, files.bytewise);
        if (!sameBytes(yex, song)) {
          song = yex.slice();
          roll.draw(edit, yex, text, since);
          summary.ask(edit, yex, text);
        } else {
          roll.same(edit, text);
          summary.same(edit, text);
        }
      }
      messages.show(result);
      document.body.classList.toggle('stale', !result.ok);
      for (const id of ['yex', 'wav', 'mid', 'play', 'play-here']) $(id).disabled = !result.ok;
    },
  });

  // What the page knows, for the browser test.
  window.playground = {
    editor,
    get edits() {
      return compiler.edits;
    },
    get shown() {
      return compiler.shown;
    },
    get compiles() {
      return compiler.compiles;
    },
    get result() {
      return compiler.result;
    },
    get good() {
      return compiler.good;
    },
    get latencies() {
      return compiler.latencies;
    },
    get compileMs() {
      return compiler.compileMs;
    },
    get drawn() {
      return roll.drawn;
    },
    get rollLatencies() {
      return roll.latencies;
    },
    get paintedLatencies() {
      return roll.paintedLatencies;
    },
    get drawMs() {
      return roll.drawMs;
    },
    get summary() {
      return summary.summary;
    },
    get summarized() {
      return summary.summarized;
    },
    get bytewise() {
      return files.bytewise;
    },
    get plays() {
      return playback.plays;
    },
    get startFrame() {
      return playback.run?.startFrame ?? null;
    },
    get startLatency() {
      return playback.run?.startLatency ?? null;
    },
    get heardFrame() {
      return playback.run?.frame ?? null;
    },
    get played() {
      return playback.played;
    },
    get stopLatency() {
      return playback.stopLatency;
    },
    get lights() {
      return playback.lights;
    },
  };

  files.setScore((await files.fromLink()) || exampleSong);
  window.addEventListener('hashchange', async () => {
    const bytes = await files.fromLink();
    if (bytes) files.setScore(bytes);
  });

  $('play').onclick = () => playback.play(0, performance.now());
  $('play-here').onclick = () => {
    const pressed = performance.now();
    const line = editor.state.doc.lineAt(editor.state.selection.main.head).number;
    // A compiler that stops has said so already.
    compiler.secondsAtLine(line).then((seconds) => playback.playFrom(seconds, pressed), () => {});
  };
  // From the moment of the click, however long the page took to get to it.
  $('stop').onclick = (e) => playback.stop(e.timeStamp);
  for (const kind of ['yex', 'wav', 'mid']) $(kind).onclick = () => files.download(kind);
  $('share').onclick = () => files.share();
  $('open').onclick = () => $('file').click();
  $('file').onchange = async () => {
    const f = $('file').files[0];
    if (f) await files.open(f);
    $('file').value = '';
  };
  // The audio is made ready before the first Play, so that Play only has to
  // start it, and the service worker before the first download.
  playback.startAudio().catch(() => {});
  files.streamer();
}

start();
