// The page's step on a keystroke, in node, on the WebAssembly module that the
// page loads (build-wasm/): the compile worker's compile of the score, then
// the roll worker's drawing of the song it gave, as the page asks for them
// (web/src/roles.js). Types `keys` one at a time at the end of a line of
// part E halfway through the score, and prints the median times, in ms, of
// the compile, of the drawing and of both, tab-separated, then that of the
// first drawing of the whole roll.
//   node bench/playground_step.mjs WASM_DIR SCORE [ROUNDS]
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Compiling, Drawing } from '../web/src/roles.js';
import { engineOf } from '../web/src/session.js';

const [wasmDir, scoreFile, roundsText = '5'] = process.argv.slice(2);
if (!wasmDir || !scoreFile) {
  console.error('usage: node bench/playground_step.mjs WASM_DIR SCORE [ROUNDS]');
  process.exit(2);
}
const { default: createPlayground } = await import(pathToFileURL(resolve(wasmDir, 'playground.mjs')).href);
const engine = engineOf(await createPlayground({ wasmBinary: readFileSync(join(wasmDir, 'playground.wasm')) }));

// A request answered at once, as the worker answers it.
function ask(role, method, msg) {
  let reply = null;
  role[method](msg, { reply: (r) => (reply = r), update: () => {}, fail: (e) => (reply = { error: e }) });
  return reply;
}

const keys = ' c d e f g a b';
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const compileMs = [];
const drawMs = [];
const bothMs = [];
const firstMs = [];
for (let round = 0; round < Number(roundsText); round++) {
  const compiling = new Compiling(engine);
  const drawing = new Drawing(engine);
  const lines = readFileSync(scoreFile, 'latin1').split('\n');
  const at = lines.findIndex((l, i) => i >= lines.length / 2 && l.startsWith('E '));
  let shown = 0;
  const step = (text) => {
    const t0 = performance.now();
    const compiled = ask(compiling, 'compile', { bytes: Buffer.from(text, 'latin1') });
    const t1 = performance.now();
    if (!compiled.result.ok) throw new Error(`the score does not compile: ${JSON.stringify(compiled.result.diagnostics[0])}`);
    const drawn = ask(drawing, 'roll', { yex: compiled.yex, shown });
    shown = drawn.drawing.id;
    const t2 = performance.now();
    return [t1 - t0, t2 - t1, t2 - t0];
  };
  const first = step(lines.join('\n'));
  if (round > 0) firstMs.push(first[1]);
  for (const key of keys) {
    lines[at] += key;
    const [compile, draw, both] = step(lines.join('\n'));
    // The first round warms the module up.
    if (round === 0) continue;
    compileMs.push(compile);
    drawMs.push(draw);
    bothMs.push(both);
  }
}
console.log([median(compileMs), median(drawMs), median(bothMs), median(firstMs)].map((v) => v.toFixed(2)).join('\t'));
