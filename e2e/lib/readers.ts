// Clients of the media listener that read whole answers as fast as the socket gives them, as a
// player buffering a long video (or any local process) does.
import { Worker } from 'node:worker_threads';

// Readers on a thread of their own, so that the test's own event loop, which carries the
// commands to WebDriver, is not the one that takes their bytes. Each reads the whole answer of
// the path as fast as the socket gives it, keeping nothing but the count.
const readerSource = `
const { parentPort, workerData } = require('node:worker_threads');
const { connect } = require('node:net');
const { port, host, path, count } = workerData;
for (let i = 0; i < count; i += 1) {
  const socket = connect(port, '127.0.0.1', () =>
    socket.write('GET ' + path + ' HTTP/1.1\\r\\nHost: ' + host + '\\r\\nConnection: close\\r\\n\\r\\n'));
  let head = Buffer.alloc(0), length = -1, body = 0, done = false;
  const finish = () => { if (!done) { done = true; parentPort.postMessage({ kind: 'finished', reader: i, bytes: body }); } };
  socket.on('data', (chunk) => {
    if (length < 0) {
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf('\\r\\n\\r\\n');
      if (end < 0) return;
      const match = /content-length: (\\d+)/i.exec(head.subarray(0, end).toString('latin1'));
      length = match ? Number(match[1]) : 0;
      chunk = head.subarray(end + 4);
      parentPort.postMessage({ kind: 'started', reader: i });
    }
    body += chunk.length;
    if (body >= length) { finish(); socket.destroy(); }
  });
  socket.on('error', finish);
  socket.on('close', finish);
}
`;

export interface Readers {
  started: Promise<void>; // every reader has its answer's head
  finished: Promise<number[]>; // the bytes each received
  firstFinished: () => number; // when the first reader ended (performance.now()), or Infinity
}

export function readWhole(origin: string, path: string, count: number): Readers {
  const { host, port } = new URL(origin);
  const worker = new Worker(readerSource, { eval: true, workerData: { port: Number(port), host, path, count } });
  let started = 0;
  let firstEnd = Infinity;
  const bytes: number[] = [];
  let onStarted!: () => void;
  const startedPromise = new Promise<void>((resolve) => (onStarted = resolve));
  const finished = new Promise<number[]>((resolve, reject) => {
    worker.on('error', reject);
    worker.on('message', (message: { kind: string; reader: number; bytes?: number }) => {
      if (message.kind === 'started' && ++started === count) onStarted();
      if (message.kind !== 'finished') return;
      firstEnd = Math.min(firstEnd, performance.now());
      bytes[message.reader] = message.bytes ?? 0;
      if (bytes.filter((b) => b !== undefined).length === count) {
        void worker.terminate();
        resolve(bytes);
      }
    });
  });
  return { started: startedPromise, finished, firstFinished: () => firstEnd };
}
