// The page-side binding: defines window.tdr before the page's own script runs.
//   tdr.app.<Operation>(...args)  -> Promise of the result object; rejects with Error(text)
//   tdr.on(name, callback)        -> function that removes the listener
//   tdr.shell                     -> "window" (the desktop window) or "web" (the web shell)
//   tdr.stream(name, args, onPart) -> Promise of the result object; pieces of a listing go to
//                                    onPart while it is read
//   tdr.openFiles({title, filters, folder}) -> Promise of a list of paths, or null when cancelled
//   tdr.chooseFolder({title, folder})       -> Promise of a path, or null
//   tdr.saveFile({title, defaultName, filters, folder}) -> Promise of a path, or null
// (folder: where the dialog starts; filters: [{name, patterns}], the first one chosen; a shell
// without file dialogs rejects, and the page asks with its own chooser)
// The shell fills in the operation table and the transport before adding the script.
(() => {
  'use strict';
  if (window.tdr) return;
  const OPERATIONS = /*TDR_OPERATIONS*/[];
  const TRANSPORT = /*TDR_TRANSPORT*/'';

  // Listeners by event name; a listener sees only events sent after it registered.
  const listeners = new Map();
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
    }
    const entry = { callback };
    set.add(entry);
    return () => { set.delete(entry); };
  }

  function dialogRequest(kind, options) {
    const o = options || {};
    const req = { kind, title: o.title == null ? '' : String(o.title) };
    if (kind === 'saveFile') req.defaultName = o.defaultName == null ? '' : String(o.defaultName);
    if (kind !== 'chooseFolder') req.filters = Array.isArray(o.filters) ? o.filters : [];
    if (typeof o.folder === 'string' && o.folder) req.folder = o.folder;
    return req;
  }

  // A streamed answer's body: lines of JSON, {"part":...} while the operation works (each
  // handed to onPart; {"restart":true} hands null: the parts so far no longer count), then
  // {"result":...} or {"error":...}. A body that ends before that is a failure, never taken
  // for a whole answer.
  async function readAnswerLines(body, onPart) {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    // The line not ended yet, as the texts of the chunks it came in: a piece may be long and
    // arrive in many small chunks, so only each new chunk is searched for the line's end and the
    // line is joined once.
    let held = [];
    let end = null;
    // The benchmarks' timing marks (the page's timing.js): only when asked for.
    const timing = window.__tdrTiming === true && typeof performance.measure === 'function';
    const parse = (l) => {
      if (!timing) return JSON.parse(l);
      const start = performance.now();
      const m = JSON.parse(l);
      performance.measure('tdr:parse', { start });
      return m;
    };
    const take = (m) => {
      if (Object.prototype.hasOwnProperty.call(m, 'part')) onPart(m.part);
      else if (m.restart === true) onPart(null);
      else end = m;
    };
    const line = (l) => {
      if (l !== '') take(parse(l));
    };
    for (;;) {
      let next;
      try {
        next = await reader.read();
      } catch (e) {
        // The body broke off (the connection, or a compressed answer that doesn't unpack).
        throw new Error(STREAM_CUT);
      }
      const { value, done } = next;
      if (done) {
        if (timing) performance.mark('tdr:last-byte');
        break;
      }
      const chunk = decoder.decode(value, { stream: true });
      let from = 0;
      let at;
      while (end === null && (at = chunk.indexOf('\n', from)) >= 0) {
        held.push(chunk.slice(from, at));
        line(held.length === 1 ? held[0] : held.join(''));
        held = [];
        from = at + 1;
      }
      if (end === null && from < chunk.length) held.push(from ? chunk.slice(from) : chunk);
      // The result or error line is the answer's last: nothing after it needs waiting for (the
      // body's own end comes later, after the shell has closed it and the browser has noticed).
      if (end !== null) {
        if (timing) performance.mark('tdr:last-byte');
        reader.cancel().catch(() => {});
        break;
      }
    }
    // A last line without its line end counts only when it is whole.
    if (end === null) {
      const last = held.join('') + decoder.decode();
      let m = null;
      try {
        if (last !== '') m = parse(last);
      } catch (e) {
        throw new Error(STREAM_CUT);
      }
      if (m) take(m);
    }
    if (end === null) throw new Error(STREAM_CUT);
    if (Object.prototype.hasOwnProperty.call(end, 'error')) throw new Error(end.error);
    return end.result;
  }

  let call;    // (name, args) -> Promise of the result object
  let stream;  // (name, args, onPart) -> Promise of the result object; only where answers flow
  const STREAM_CUT = '读取中断：回答没有完整到达';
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
    // A long answer flows from the shell's own scheme as it is made, instead of arriving
    // whole as one script after the operation ends.
    // The shell passes it to the page in small reads: compressed, it is several times smaller.
    const packed = typeof DecompressionStream === 'function';
    stream = async (name, args, onPart) => {
      const r = await fetch('tdr://app/api/stream' + (packed ? '?packed' : ''), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        cache: 'no-store',
        body: JSON.stringify({ name, args }),
      });
      if (!r.ok || !r.body) throw new Error('HTTP ' + r.status);
      return readAnswerLines(packed ? r.body.pipeThrough(new DecompressionStream('gzip')) : r.body, onPart);
    };
  } else {
    // The loopback web shell. The token comes with the address the program printed; it is kept
    // in sessionStorage (per origin, so per port, and per tab) so a reload keeps working, and
    // taken out of the address bar at once. No cookie carries it: cookies are shared by every
    // port of the host. Every call and the event stream send it in a header.
    const NEED_TOKEN = '需要访问令牌：请使用程序启动时显示的地址打开';
    const TOKEN_KEY = 'tdr-token';
    let token = '';
    try {
      const url = new URL(location.href);
      token = url.searchParams.get('token') || '';
      if (token) {
        try { sessionStorage.setItem(TOKEN_KEY, token); } catch (e) { /* kept for this load only */ }
        url.searchParams.delete('token');
        history.replaceState(history.state, '', url.pathname + url.search + url.hash);
      } else {
        token = sessionStorage.getItem(TOKEN_KEY) || '';
      }
    } catch (e) { /* no storage: only an address with the token works */ }

    // Without a (valid) token nothing works: the tab says how to get in instead of the page.
    let refused = false;
    const refuse = () => {
      if (refused) return;
      refused = true;
      try { sessionStorage.removeItem(TOKEN_KEY); } catch (e) { /* nothing kept */ }
      const show = () => {
        const box = document.createElement('div');
        box.id = 'tdr-need-token';
        box.textContent = NEED_TOKEN;
        box.style.cssText = 'margin:20vh auto;max-width:36em;padding:24px;font:16px/1.6 sans-serif;' +
          'color:#333;text-align:center;';
        document.body.replaceChildren(box);
      };
      if (document.body && document.readyState !== 'loading') show();
      else document.addEventListener('DOMContentLoaded', show, { once: true });
    };
    if (!token) refuse();

    // This page's own name, made at each load: the shell runs only a few heavy calls of one
    // page at once, and tells pages (tabs, reloads) apart by it.
    const PAGE = Array.from(crypto.getRandomValues(new Uint8Array(12)),
      (b) => b.toString(16).padStart(2, '0')).join('');

    // A browser opens at most six connections to one host: the stream holds one, calls that can
    // take long (listing, hashing, opening a file of an archive, the member service) share four,
    // so one connection always stays free for the quick ones (cancel, pause, resume, task list,
    // settings, a folder of the file chooser: one level, read while the heavy ones run), which the
    // operation table marks and the shell fills in here.
    const QUICK = new Set(/*TDR_QUICK*/[]);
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

    // The event stream: text/event-stream read through fetch, which (unlike EventSource) can
    // send the token header. Frames are "event: name" and "data: json" lines ended by a blank
    // line; lines starting with ":" are the shell's keep-alive comments.
    let markReady;
    // Calls wait for the stream's first opening (or a short while), so the events that a call
    // causes reach the listeners registered before it.
    const streamReady = new Promise((resolve) => {
      markReady = resolve;
      setTimeout(resolve, 3000);
    });
    const dispatchFrame = (frame) => {
      let name = 'message';
      const data = [];
      for (const line of frame.split('\n')) {
        if (line === '' || line.startsWith(':')) continue;
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        let value = colon < 0 ? '' : line.slice(colon + 1);
        if (value.startsWith(' ')) value = value.slice(1);
        if (field === 'event') name = value;
        else if (field === 'data') data.push(value);
      }
      if (!data.length) return;
      let value;
      try { value = JSON.parse(data.join('\n')); } catch (e) { return; }
      deliver(name, value);
    };
    const readStream = async () => {
      while (!refused) {
        try {
          const r = await fetch('/api/events', { headers: { 'X-Tdr-Token': token }, cache: 'no-store' });
          if (r.status === 401) { refuse(); break; }
          if (r.ok && r.body) {
            markReady();
            const reader = r.body.getReader();
            const decoder = new TextDecoder();
            let text = '';
            for (;;) {
              const { value, done } = await reader.read();
              if (done) break;
              text += decoder.decode(value, { stream: true }).replace(/\r\n?/g, '\n');
              let end;
              while ((end = text.indexOf('\n\n')) >= 0) {
                const frame = text.slice(0, end);
                text = text.slice(end + 2);
                dispatchFrame(frame);
              }
            }
          }
        } catch (e) { /* the connection dropped or the shell went away: open it again */ }
        markReady();
        await new Promise((r) => setTimeout(r, 1000));
      }
      markReady();
    };
    if (token) readStream();

    const post = async (path, body) => {
      if (refused) throw new Error(NEED_TOKEN);
      const r = await fetch(path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Tdr-Token': token, 'X-Tdr-Page': PAGE },
        credentials: 'omit',
        body: JSON.stringify(body),
      });
      if (r.status === 401) {
        refuse();
        throw new Error(NEED_TOKEN);
      }
      let reply;
      try { reply = await r.json(); } catch (e) { reply = null; }
      if (!reply || typeof reply !== 'object') throw new Error('HTTP ' + r.status);
      if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw new Error(reply.error);
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return reply;
    };
    call = async (name, args) => {
      if (refused) throw new Error(NEED_TOKEN);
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

    // A call whose answer flows (see readAnswerLines).
    stream = async (name, args, onPart) => {
      if (refused) throw new Error(NEED_TOKEN);
      await streamReady;
      await takeLong();
      try {
        const r = await fetch('/api/stream', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Tdr-Token': token, 'X-Tdr-Page': PAGE },
          credentials: 'omit',
          cache: 'no-store',
          body: JSON.stringify({ name, args }),
        });
        if (r.status === 401) {
          refuse();
          throw new Error(NEED_TOKEN);
        }
        if (!r.ok || !r.body) throw new Error('HTTP ' + r.status);
        return await readAnswerLines(r.body, onPart);
      } finally {
        releaseLong();
      }
    };
  }

  const app = {};
  for (const name of OPERATIONS) {
    app[name] = (...args) => call(name, args);
  }
  Object.defineProperty(window, 'tdr', {
    value: Object.freeze({
      app: Object.freeze(app),
      shell: TRANSPORT === 'webkit' ? 'window' : 'web',
      stream: stream && ((name, args, onPart) => stream(String(name), Array.isArray(args) ? args : [], typeof onPart === 'function' ? onPart : () => {})),
      on,
      openFiles: (options) => dialog(dialogRequest('openFiles', options)),
      chooseFolder: (options) => dialog(dialogRequest('chooseFolder', options)),
      saveFile: (options) => dialog(dialogRequest('saveFile', options)),
    }),
    enumerable: true,
  });
})();
