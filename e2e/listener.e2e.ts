// The media listener of the real program under clients that press it: readers that take a large
// stream as fast as they can do not hold up the commands.
import { mkdtempSync, openSync, closeSync, writeSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { env, startApp } from './lib/app';
import { readWhole } from './lib/readers';
import type { Page } from './lib/page';

const MiB = 1 << 20;
const largeBytes = 768 * MiB;

let app: Page;
let origin = '';
let categoryId = '';
let largeId = '';

// A file that sniffs as an MP4 video: an "ftyp" box, then a random block written over and over.
function writeLargeVideo(path: string, size: number): void {
  const block = randomBytes(8 * MiB);
  Buffer.from('\0\0\0\x18ftypisom', 'latin1').copy(block);
  const fd = openSync(path, 'w');
  try {
    for (let written = 0; written < size; written += block.length) writeSync(fd, block, 0, Math.min(block.length, size - written));
  } finally {
    closeSync(fd);
  }
}

beforeAll(async () => {
  app = await startApp();
  origin = await app.execute<string>('return window.__FERROLANTH__.mediaOrigin;');
  const vaultDir = mkdtempSync(join(env.tmp, 'vault-'));
  const usbDir = mkdtempSync(join(env.tmp, 'usb-'));
  const files = mkdtempSync(join(env.tmp, 'files-'));
  const password = 'correct horse';
  await app.call('vault_init', { vaultDir, usbDir, password });
  await app.call('vault_unlock', { vaultDir, usbDir, password });
  categoryId = await app.call('category_create', { name: 'Grand', parentId: null, confidentiality: 'NORMAL' });
  const large = join(files, 'large.mp4');
  writeLargeVideo(large, largeBytes);
  largeId = await app.call('import_media', { categoryId, albumId: null, srcPath: large });
}, 180_000);

afterAll(async () => {
  await app?.end();
});

describe('the listener under fast readers', () => {
  it('answers commands while four clients read a whole large stream as fast as they can', async () => {
    const token = await app.call('request_media_token', { mediaId: largeId });
    const commands: [string, Record<string, unknown>][] = [
      ['vault_is_unlocked', {}],
      ['media_set_rating', { mediaId: largeId, rating: 4 }],
      ['media_list', { categoryId }],
      ['category_list', {}],
    ];
    const runCommands = async () => {
      const times: { command: string; ms: number; at: number }[] = [];
      for (const [command, args] of commands) {
        const start = performance.now();
        const outcome = await app.invoke(command, args);
        const at = performance.now();
        expect(outcome).not.toHaveProperty('err');
        times.push({ command, ms: at - start, at });
      }
      return times;
    };
    const idle = await runCommands();

    const readers = readWhole(origin, `/stream/${token}`, 4);
    await readers.started;
    const pressed = await runCommands();
    const started = pressed[0].at - pressed[0].ms;
    const received = await readers.finished;
    const show = (times: typeof idle) => times.map((t) => `${t.command} ${t.ms.toFixed(1)} ms`).join(', ');
    console.log(
      `commands alone: ${show(idle)}\ncommands under four fast readers of ${largeBytes / MiB} MiB: ${show(pressed)}; ` +
        `the first reader ended ${(readers.firstFinished() - started).toFixed(0)} ms after the first command began`,
    );
    expect(received).toEqual([largeBytes, largeBytes, largeBytes, largeBytes]);
    // Every command answered while all four were still reading.
    for (const t of pressed) expect(t.at).toBeLessThan(readers.firstFinished());
  }, 120_000);
});
