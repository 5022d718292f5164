// The WebAssembly of the page's workers: the module that the WebAssembly
// build makes (build.mjs says where it is), its file beside the page.
import createPlayground from 'playground-module';
import { engineOf } from './session.js';

export async function loadEngine() {
  return engineOf(
    await createPlayground({
      locateFile: (file) => new URL(file, import.meta.url).href,
    }),
  );
}
