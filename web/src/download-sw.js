// The page's service worker: downloads that stream. The page hands it a
// file to come, with its name, its size and a port to the files worker that
// renders it; the page's frame then asks for download/ID/NAME, and the
// answer is a stream that asks the port for each piece as the browser
// takes the last, as a file to save. So the browser writes it to disk as it
// is rendered, and no one holds more than a piece or two of it. Every other
// request goes to the server as it would without it.
const files = new Map(); // id -> { name, size, port }, until it is asked for

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));

self.addEventListener('message', (e) => {
  const msg = e.data;
  if (msg.type !== 'file') return; // 'keep': a file is still streaming
  files.set(msg.id, msg);
  e.ports[0].postMessage({ taken: msg.id });
});

function pieces(port) {
  return new ReadableStream({
    pull(controller) {
      return new Promise((resolve) => {
        port.onmessage = (e) => {
          if (e.data.piece) controller.enqueue(new Uint8Array(e.data.piece.buffer));
          else controller.close();
          resolve();
        };
        port.postMessage('next');
      });
    },
    cancel() {
      port.postMessage('cancel');
    },
  });
}

self.addEventListener('fetch', (e) => {
  const m = /\/download\/([^/]+)\/[^/]*$/.exec(new URL(e.request.url).pathname);
  const file = m && files.get(m[1]);
  if (!file) return;
  files.delete(m[1]);
  const name = file.name.replace(/[^A-Za-z0-9._-]/g, '_');
  e.respondWith(
    new Response(pieces(file.port), {
      headers: {
        'Content-Type': 'application/octet-stream',
        'Content-Disposition': `attachment; filename="${name}"`,
        'Content-Length': String(file.size),
      },
    }),
  );
});
