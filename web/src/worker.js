// One worker of the page, in the role of the first request it takes
// (roles.js), with its own WebAssembly instance. Every request comes with an
// id and is answered once with it, by a reply or by an error (a WebAssembly
// that did not load, say); a playback or a download also sends updates
// under its request's id while it runs (requests.js).
import { loadEngine } from './engine.js';
import { ROLES } from './roles.js';

// One request, answered under its id.
class Request {
  constructor(id) {
    this.id = id;
  }
  reply(reply = {}, transfer = []) {
    postMessage({ id: this.id, reply }, transfer);
  }
  update(update, transfer = []) {
    postMessage({ id: this.id, update }, transfer);
  }
  fail(error) {
    postMessage({ id: this.id, error: String(error?.message || error) });
  }
}

class PlaygroundWorker {
  constructor() {
    this.engine = loadEngine().catch((e) => {
      throw new Error(`the WebAssembly did not load (${e?.message || e})`);
    });
    this.roles = {};
  }

  // The role is made when it is first asked for, once the WebAssembly is there.
  async handle(msg) {
    const request = new Request(msg.id);
    try {
      const [name, Role, method] = ROLES[msg.type] || [];
      if (!Role) throw new Error(`no request is of the type '${msg.type}'`);
      if (!this.roles[name]) {
        const engine = await this.engine;
        this.roles[name] ||= new Role(engine);
      }
      this.roles[name][method](msg, request);
    } catch (e) {
      request.fail(e);
    }
  }
}

const worker = new PlaygroundWorker();
onmessage = (e) => worker.handle(e.data);
