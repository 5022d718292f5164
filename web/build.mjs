// Builds the page into dist/: the editor and the page's code bundled by
// esbuild, the workers, the audio worklet and the service worker, and the
// WebAssembly module that scripts/web.sh built (WASM_DIR, by default
// ../build-wasm).
import * as esbuild from 'esbuild';
import { copyFileSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const wasmDir = resolve(process.env.WASM_DIR || join(here, '..', 'build-wasm'));
const dist = join(here, 'dist');

rmSync(dist, { recursive: true, force: true });
mkdirSync(dist);
await esbuild.build({
  entryPoints: ['src/main.js', 'src/worker.js', 'src/worklet.js', 'src/download-sw.js'].map((f) => join(here, f)),
  outdir: dist,
  bundle: true,
  format: 'esm',
  minify: true,
  target: 'es2022',
  alias: { 'playground-module': join(wasmDir, 'playground.mjs') },
  // The example song as its bytes.
  loader: { '.mml': 'binary' },
  logLevel: 'warning',
});
copyFileSync(join(wasmDir, 'playground.wasm'), join(dist, 'playground.wasm'));
for (const f of ['index.html', 'style.css']) copyFileSync(join(here, f), join(dist, f));
console.log(`web/dist: the page, with ${wasmDir}/playground.wasm`);
