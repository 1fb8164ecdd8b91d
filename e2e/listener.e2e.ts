// The media listener of the real program under clients that press it: readers that take a large
// stream as fast as they can do not hold up the commands, and thousands of connections that send
// nothing or half a head cost the program nothing but their own closing.
import { mkdtempSync, readdirSync, readlinkSync, statSync } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { env, programPids, startApp } from './lib/app';
import { readWhole } from './lib/readers';
import { makeLargeVideo, makePhoto } from './lib/media';
import { waitFor } from './lib/webdriver';
import type { Page } from './lib/page';

const MiB = 1 << 20;
const largeBytes = 768 * MiB;

let app: Page;
let origin = '';
let categoryId = '';
let largeId = '';
let largeSize = 0;
let photoId = '';
let files = '';

beforeAll(async () => {
  app = await startApp();
  origin = await app.execute<string>('return window.__FERROLANTH__.mediaOrigin;');
  const vaultDir = mkdtempSync(join(env.tmp, 'vault-'));
  const usbDir = mkdtempSync(join(env.tmp, 'usb-'));
  files = mkdtempSync(join(env.tmp, 'files-'));
  const password = 'correct horse';
  await app.call('vault_init', { vaultDir, usbDir, password });
  await app.call('vault_unlock', { vaultDir, usbDir, password });
  categoryId = await app.call('category_create', { name: 'Grand', parentId: null, confidentiality: 'NORMAL' });
  const large = makeLargeVideo(files, largeBytes);
  largeSize = statSync(large).size;
  largeId = await app.call('import_media', { categoryId, albumId: null, srcPath: large });
  photoId = await app.call('import_media', { categoryId, albumId: null, srcPath: makePhoto(files) });
});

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
    expect(received).toEqual([largeSize, largeSize, largeSize, largeSize]);
    // Every command answered while all four were still reading.
    for (const t of pressed) expect(t.at).toBeLessThan(readers.firstFinished());
  });

  it('bounds thousands of idle and half-sent connections while a command, a backup and a thumbnail go through', async () => {
    const [pid] = programPids();
    const sockets = () =>
      readdirSync(`/proc/${pid}/fd`).filter((fd) => {
        try {
          return readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith('socket:');
        } catch {
          return false;
        }
      }).length;
    const baseline = sockets();
    const { port } = new URL(origin);
    const token = await app.call('request_media_token', { mediaId: photoId });
    let ended = 0;
    let peak = 0;
    const sampler = setInterval(() => (peak = Math.max(peak, sockets())), 20);
    const clients: Socket[] = [];
    await Promise.all(
      Array.from({ length: 3000 }, (_, i) =>
        new Promise<void>((resolve) => {
          const socket = connect(Number(port), '127.0.0.1', () => {
            if (i % 2 === 1) socket.write(`GET /thumb/${token} HTTP/1.1\r\nHo`);
            resolve();
          });
          // An end, or a reset for a connection that had sent bytes the listener never read.
          socket.on('close', () => (ended += 1));
          socket.on('error', () => resolve());
          clients.push(socket);
        }),
      ),
    );
    const rating = await app.invoke('media_set_rating', { mediaId: photoId, rating: 5 });
    const backup = await app.invoke('backup_vault', { destDir: mkdtempSync(join(env.tmp, 'backup-')) });
    const thumbnail = await app.executeAsync<{ loaded: boolean; width: number }>(
      `const [src, done] = arguments;
       const img = new Image();
       img.onload = () => done({ loaded: true, width: img.naturalWidth });
       img.onerror = () => done({ loaded: false, width: 0 });
       img.src = src;`,
      [`${origin}/thumb/${token}?after-the-flood`],
    );
    console.log(`program sockets: ${baseline} before, at most ${peak} while 3000 clients were connected`);
    expect(rating).toEqual({ ok: null });
    expect(backup).toEqual({ ok: expect.stringMatching(/^ferrolanth-backup-\d+$/) });
    expect(thumbnail).toEqual({ loaded: true, width: 400 });
    // Every one of them is closed by the listener, the last ones by their deadlines.
    await waitFor('the listener to close every connection', async () => (ended === clients.length ? true : undefined), 30_000);
    clearInterval(sampler);
    expect(peak).toBeLessThanOrEqual(baseline + 256 + 8);
    for (const socket of clients) socket.destroy();
    await waitFor('the sockets back to their count', async () => (sockets() <= baseline ? true : undefined));
  });
});
