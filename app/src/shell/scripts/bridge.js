// The framework's page interface, injected at document start before any script of the page runs.
// This file is one function expression; the shell calls it with { mediaOrigin, answerUrl }.
// It defines window.__FERROLANTH__ (invoke, listen, onDragDropEvent, mediaOrigin). Calls travel as
// script messages with a reply on the "ipc" handler; the native side answers with the JSON text of
// {"ok": value} or {"err": text}, or, for a large value, {"push": id} or {"fetch": id}, the value's
// JSON text in ASCII going another way. A pushed text was handed to the page just before the reply,
// by the web process's extension, through window.__FERROLANTH_IPC__.held(id, text) (a string;
// held(id, undefined, error) for an answer that could not be read), and is taken once. A fetched text
// is held for this page under that one-use id and read once as answerUrl + id. Events reach the page
// through window.__FERROLANTH_IPC__.deliver. Only the native side calls deliver and held.
(function (config) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__FERROLANTH__')) return;

  const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  const handlers = new Map();
  let nextHandlerId = 1;
  // Taken before any script of the page runs, as the message handler is.
  const fetchResource = window.fetch.bind(window);
  const answerUrl = String(config.answerUrl);
  const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
  const asText = (error) => (error && error.message !== undefined ? String(error.message) : String(error));

  // The held text is ASCII (the native side writes every other character as a \u escape), so it
  // is decoded as such: into a string of one byte per character, which is made and parsed faster
  // than the UTF-8 decoding of Response.json gives.
  const asciiDecoder = new TextDecoder('us-ascii');

  // The value held under `id`. A call's failure is always a text, as the reply's errors are.
  function readHeld(id) {
    return fetchResource(answerUrl + encodeURIComponent(String(id)), { cache: 'no-store', credentials: 'same-origin' })
      .then((response) => {
        if (!response.ok) throw 'the answer is no longer held';
        return response.arrayBuffer();
      })
      .then((bytes) => JSON.parse(asciiDecoder.decode(bytes)))
      .catch((error) => {
        throw typeof error === 'string' ? error : asText(error);
      });
  }

  // Pushed values that no reply has taken yet, replies waiting for their value, and the ids already
  // taken. The value comes first; a reply that came first waits for it as long as a held answer
  // lives. An id is answered once: a second read of it, or a value pushed again, gets nothing.
  const PUSH_LIFETIME_MS = 30000;
  const pushed = new Map();
  const waiting = new Map();
  const taken = new Set();

  function settle(outcome, resolve, reject) {
    if (own(outcome, 'error')) return reject(outcome.error);
    try {
      resolve(JSON.parse(outcome.text));
    } catch (failure) {
      reject(asText(failure));
    }
  }

  function held(id, text, error) {
    const key = String(id);
    const outcome = error === undefined ? { text: String(text) } : { error: String(error) };
    if (taken.has(key)) return;
    const waiter = waiting.get(key);
    if (waiter) {
      waiting.delete(key);
      taken.add(key);
      clearTimeout(waiter.timer);
      settle(outcome, waiter.resolve, waiter.reject);
      return;
    }
    if (pushed.has(key)) return;
    pushed.set(key, outcome);
    setTimeout(() => pushed.delete(key), PUSH_LIFETIME_MS);
  }

  function takePushed(id) {
    const key = String(id);
    return new Promise((resolve, reject) => {
      const outcome = pushed.get(key);
      if (taken.has(key) || waiting.has(key)) {
        reject('the answer is no longer held');
        return;
      }
      if (outcome) {
        pushed.delete(key);
        taken.add(key);
        settle(outcome, resolve, reject);
        return;
      }
      const timer = setTimeout(() => {
        waiting.delete(key);
        taken.add(key);
        reject('the answer is no longer held');
      }, PUSH_LIFETIME_MS);
      waiting.set(key, { resolve, reject, timer });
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
        if (own(answer, 'err')) throw answer.err;
        if (own(answer, 'push')) return takePushed(answer.push);
        if (own(answer, 'fetch')) return readHeld(answer.fetch);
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
