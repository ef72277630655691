// The page-side binding: defines window.tdr before the page's own script runs.
//   tdr.app.<Operation>(...args)  -> Promise of the result object; rejects with Error(text)
//   tdr.on(name, callback)        -> function that removes the listener
//   tdr.shell                     -> "window" (the desktop window) or "web" (the web shell)
//   tdr.openFiles({title})        -> Promise of a list of paths, or null when cancelled
//   tdr.chooseFolder({title})     -> Promise of a path, or null
//   tdr.saveFile({title, defaultName, filters}) -> Promise of a path, or null
// The shell fills in the operation table and the transport before adding the script.
(() => {
  'use strict';
  if (window.tdr) return;
  const OPERATIONS = /*TDR_OPERATIONS*/[];
  const TRANSPORT = /*TDR_TRANSPORT*/'';

  // Listeners by event name; a listener sees only events sent after it registered.
  const listeners = new Map();
  let subscribeTransport = () => {};
  function deliver(name, value) {
    const set = listeners.get(name);
    if (!set) return;
    for (const entry of [...set]) {
      try {
        entry.callback(value);
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }
  function on(name, callback) {
    if (typeof callback !== 'function') throw new TypeError('tdr.on: callback must be a function');
    name = String(name);
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
      subscribeTransport(name);
    }
    const entry = { callback };
    set.add(entry);
    return () => { set.delete(entry); };
  }

  function dialogRequest(kind, options) {
    const o = options || {};
    const req = { kind, title: o.title == null ? '' : String(o.title) };
    if (kind === 'saveFile') {
      req.defaultName = o.defaultName == null ? '' : String(o.defaultName);
      req.filters = Array.isArray(o.filters) ? o.filters : [];
    }
    return req;
  }

  let call;    // (name, args) -> Promise of the result object
  let dialog;  // (request) -> Promise of the answer

  if (TRANSPORT === 'webkit') {
    // The window: messages to the shell's script message handler; the shell answers through
    // window.__tdrShell on the page's thread.
    const pending = new Map();
    let nextId = 1;
    const send = (message) => new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        window.webkit.messageHandlers.tdr.postMessage(JSON.stringify({ ...message, id }));
      } catch (e) {
        pending.delete(id);
        reject(e instanceof Error ? e : new Error(String(e)));
      }
    });
    Object.defineProperty(window, '__tdrShell', {
      value: Object.freeze({
        answer(id, reply) {
          const p = pending.get(id);
          if (!p) return;
          pending.delete(id);
          if (reply && Object.prototype.hasOwnProperty.call(reply, 'error')) p.reject(new Error(reply.error));
          else if (reply && Object.prototype.hasOwnProperty.call(reply, 'answer')) p.resolve(reply.answer);
          else p.resolve(reply ? reply.result : undefined);
        },
        event(name, value) { deliver(name, value); },
      }),
    });
    call = (name, args) => send({ type: 'call', name, args });
    dialog = (request) => send({ type: 'dialog', ...request });
  } else {
    // The loopback web shell: one event stream, calls and dialogs over fetch. A browser opens
    // at most six connections to one host: the stream holds one, calls that can take long
    // (listing, hashing, the member service) share four, so one connection always stays free
    // for the quick ones (cancel, pause, resume, task list, settings).
    const QUICK = new Set(['TdrAppInfo', 'TdrGetConfig', 'TdrSetConfig', 'TdrListTasks',
      'TdrCancelTask', 'TdrPauseTask', 'TdrResumeTask', 'TdrCompress', 'TdrExtract', 'TdrTestArchive', 'TdrMemberStatus',
      'TdrSsoLoginUrl', 'TdrMemberLogout', 'TdrOpenRunDir']);
    const LONG_LANE = 4;
    let longRunning = 0;
    const longQueue = [];
    const takeLong = () => new Promise((resolve) => {
      if (longRunning < LONG_LANE) { longRunning++; resolve(); } else longQueue.push(resolve);
    });
    const releaseLong = () => {
      const next = longQueue.shift();
      if (next) next(); else longRunning--;
    };

    const source = new EventSource('/api/events');
    // Calls wait for the stream's first opening (or a short while), so the events that a call
    // causes reach the listeners registered before it.
    const streamReady = new Promise((resolve) => {
      source.addEventListener('open', resolve, { once: true });
      setTimeout(resolve, 3000);
    });
    const subscribed = new Set();
    subscribeTransport = (name) => {
      if (subscribed.has(name)) return;
      subscribed.add(name);
      source.addEventListener(name, (ev) => {
        let value;
        try { value = JSON.parse(ev.data); } catch (e) { return; }
        deliver(name, value);
      });
    };

    const post = async (path, body) => {
      const r = await fetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        credentials: 'same-origin',
        body: JSON.stringify(body),
      });
      let reply;
      try { reply = await r.json(); } catch (e) { reply = null; }
      if (!reply || typeof reply !== 'object') throw new Error('HTTP ' + r.status);
      if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw new Error(reply.error);
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return reply;
    };
    call = async (name, args) => {
      await streamReady;
      const quick = QUICK.has(name);
      if (!quick) await takeLong();
      try {
        return (await post('/api/call', { name, args })).result;
      } finally {
        if (!quick) releaseLong();
      }
    };
    dialog = async (request) => (await post('/api/dialog', request)).answer;
  }

  const app = {};
  for (const name of OPERATIONS) {
    app[name] = (...args) => call(name, args);
  }
  Object.defineProperty(window, 'tdr', {
    value: Object.freeze({
      app: Object.freeze(app),
      shell: TRANSPORT === 'webkit' ? 'window' : 'web',
      on,
      openFiles: (options) => dialog(dialogRequest('openFiles', options)),
      chooseFolder: (options) => dialog(dialogRequest('chooseFolder', options)),
      saveFile: (options) => dialog(dialogRequest('saveFile', options)),
    }),
    enumerable: true,
  });
})();
