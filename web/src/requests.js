// A worker as the page sees it: each request has an id and is answered
// once, by a reply or an error, and may be sent updates under its id while
// it runs (a playback's notes). A worker that fails (its script or its
// WebAssembly does not load, an error it does not catch) fails every request
// it holds with the reason, so that the page can say what went wrong.

// A request given up because its worker was stopped and started afresh.
export class Cancelled extends Error {}

export class WorkerClient {
  constructor(url) {
    this.url = url;
    this.nextId = 0;
    this.pending = new Map(); // id -> { resolve, reject, onUpdate }
    this.start();
  }

  start() {
    this.worker = new Worker(this.url, { type: 'module' });
    this.worker.onmessage = (e) => this.answered(e.data);
    this.worker.onerror = (e) => {
      e.preventDefault();
      this.failAll(new Error(e.message || 'the worker did not start'));
    };
    this.worker.onmessageerror = () => this.failAll(new Error('a message from the worker could not be read'));
  }

  // Sends a request of `type`; resolves with the reply. `onUpdate` is given
  // each update of it until then.
  request(type, fields = {}, { transfer = [], onUpdate = null } = {}) {
    const id = ++this.nextId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onUpdate });
      this.worker.postMessage({ ...fields, type, id }, transfer);
    });
  }

  // Stops the worker, and what it was doing, and starts a fresh one.
  restart() {
    this.worker.terminate();
    this.failAll(new Cancelled('the worker was started afresh'));
    this.start();
  }

  answered(msg) {
    const request = this.pending.get(msg.id);
    if (!request) return;
    if ('update' in msg) {
      request.onUpdate?.(msg.update);
      return;
    }
    this.pending.delete(msg.id);
    if ('error' in msg) request.reject(new Error(msg.error));
    else request.resolve(msg.reply);
  }

  failAll(error) {
    const requests = [...this.pending.values()];
    this.pending.clear();
    for (const request of requests) request.reject(error);
  }
}
