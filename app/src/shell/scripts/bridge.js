// The framework's page interface, injected at document start before any script of the page runs.
// This file is one function expression; the shell calls it with { mediaOrigin }.
// It defines window.__FERROLANTH__ (invoke, listen, onDragDropEvent, mediaOrigin). Calls travel as
// script messages with a reply on the "ipc" handler; the native side answers with the JSON text of
// {"ok": value} or {"err": text}, or, for a large value when the web process has the program's
// extension, {"push": id}: the value's JSON text in ASCII was handed to the page just before the
// reply, by the extension, through window.__FERROLANTH_IPC__.held(id, text) (a string;
// held(id, undefined, error) for an answer that could not be read), and is taken once. A long list
// is pushed in parts, the texts of arrays held one after the other under one id as the native side
// writes them: the reply {"push": id, "parts": n} resolves with the array of their items, and an
// error after parts, {"err": text, "drop": id}, forgets them. Events reach the page through
// window.__FERROLANTH_IPC__.deliver. Only the native side calls deliver and held.
(function (config) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__FERROLANTH__')) return;

  const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  const handlers = new Map();
  let nextHandlerId = 1;
  const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  const asText = (error) => (error && error.message !== undefined ? String(error.message) : String(error));

  // Values handed over by the extension that no reply has taken yet, replies waiting for their
  // value, and the ids already taken. A value comes in one text, or a long list in parts (each the
  // text of an array, in order), each parsed as it comes, while the native side writes the next.
  // The value comes first; a reply that came first waits for it as long as PUSH_LIFETIME_MS. An
  // id is answered once: a second read of it, or a value handed over after it was taken, gets
  // nothing.
  const PUSH_LIFETIME_MS = 30000;
  const pushed = new Map();
  const waiting = new Map();
  const taken = new Set();

  // What came under `key` so far: the parts' values, or the first failure. Unread, it is forgotten
  // once PUSH_LIFETIME_MS has passed since its last part.
  function entryOf(key) {
    let entry = pushed.get(key);
    if (!entry) {
      entry = { values: [], error: null, timer: null };
      pushed.set(key, entry);
    }
    clearTimeout(entry.timer);
    entry.timer = setTimeout(() => {
      if (pushed.get(key) === entry) pushed.delete(key);
    }, PUSH_LIFETIME_MS);
    return entry;
  }

  // Settles a call on the value of `parts` parts once they are all there, or on a failure; answers
  // whether it did.
  function settle(entry, parts, resolve, reject) {
    if (entry.error === null && entry.values.length < parts) return false;
    if (entry.error !== null) reject(entry.error);
    else if (entry.values.length > parts) reject('the answer could not be read');
    else if (parts === 1) resolve(entry.values[0]);
    else if (!entry.values.every(Array.isArray)) reject('the answer could not be read');
    else resolve(Array.prototype.concat.apply([], entry.values));
    return true;
  }

  function take(key) {
    const entry = pushed.get(key);
    if (entry) clearTimeout(entry.timer);
    pushed.delete(key);
    taken.add(key);
  }

  function held(id, text, error) {
    const key = String(id);
    if (taken.has(key)) return;
    const entry = entryOf(key);
    if (entry.error === null) {
      if (error !== undefined) entry.error = String(error);
      else {
        try {
          entry.values.push(JSON.parse(String(text)));
        } catch (failure) {
          entry.error = asText(failure);
        }
      }
    }
    const waiter = waiting.get(key);
    if (waiter && settle(entry, waiter.parts, waiter.resolve, waiter.reject)) {
      waiting.delete(key);
      clearTimeout(waiter.timer);
      take(key);
    }
  }

  function takePushed(id, count) {
    const key = String(id);
    const parts = count === undefined ? 1 : Number(count);
    return new Promise((resolve, reject) => {
      if (taken.has(key) || waiting.has(key) || !(Number.isInteger(parts) && parts >= 1)) {
        reject('the answer is no longer held');
        return;
      }
      const entry = pushed.get(key);
      if (entry && settle(entry, parts, resolve, reject)) {
        take(key);
        return;
      }
      const timer = setTimeout(() => {
        waiting.delete(key);
        take(key);
        reject('the answer is no longer held');
      }, PUSH_LIFETIME_MS);
      waiting.set(key, { parts, resolve, reject, timer });
    });
  }

  function invoke(cmd, args) {
    let payload;
    try {
      payload = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(String(error));
    }
    if (!ipc) return Promise.reject('IPC unavailable');
    return ipc.postMessage({ cmd: String(cmd), payload: payload === undefined ? 'null' : payload }).then(
      (reply) => {
        const answer = JSON.parse(reply);
        if (own(answer, 'drop')) take(String(answer.drop));
        if (own(answer, 'err')) throw answer.err;
        if (own(answer, 'push')) return takePushed(answer.push, answer.parts);
        return answer.ok;
      },
      (error) => {
        throw asText(error);
      },
    );
  }

  function listen(event, handler) {
    const name = String(event);
    const id = nextHandlerId++;
    handlers.set(id, { name, handler });
    return invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler: id }).then(
      () => () => {
        if (!handlers.delete(id)) return;
        invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
      },
      (error) => {
        handlers.delete(id);
        throw error;
      },
    );
  }

  const DRAG_EVENTS = {
    'ferrolanth://drag-enter': 'enter',
    'ferrolanth://drag-over': 'over',
    'ferrolanth://drag-drop': 'drop',
    'ferrolanth://drag-leave': 'leave',
  };

  function onDragDropEvent(handler) {
    const subscriptions = Object.keys(DRAG_EVENTS).map((name) =>
      listen(name, (event) => {
        const type = DRAG_EVENTS[name];
        const payload = event.payload || {};
        if (type === 'enter' || type === 'drop') handler({ type, paths: payload.paths, position: payload.position });
        else if (type === 'over') handler({ type, position: payload.position });
        else handler({ type });
      }),
    );
    return Promise.all(subscriptions).then((ends) => () => ends.forEach((end) => end()));
  }

  function deliver(name, payloadJson, ids) {
    let payload;
    try {
      payload = JSON.parse(payloadJson);
    } catch (error) {
      return;
    }
    for (const id of ids) {
      const entry = handlers.get(id);
      if (!entry || entry.name !== name) continue;
      try {
        entry.handler({ event: name, id, payload });
      } catch (error) {
        // A failing listener must not keep the others from their event.
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, '__FERROLANTH__', {
    ...fixed,
    value: Object.freeze({ invoke, listen, onDragDropEvent, mediaOrigin: String(config.mediaOrigin) }),
  });
  Object.defineProperty(window, '__FERROLANTH_IPC__', { ...fixed, value: Object.freeze({ deliver, held }) });
})
