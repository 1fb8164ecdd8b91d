// A vault used through the page's bridge: created, unlocked, filled with a photo and a video whose
// thumbnail and stream the web view loads from the media origin, then locked.
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { connect } from 'node:net';
import { env, programPids, rawRequest, startApp } from './lib/app';
import { makePhoto, makeVideo } from './lib/media';
import type { Page } from './lib/page';
import { waitFor } from './lib/webdriver';

let app: Page;
let origin = '';
let photoId = '';
let videoId = '';
let videoPath = '';
let vaultDir = '';
let usbDir = '';
const password = 'correct horse';

beforeAll(async () => {
  app = await startApp();
  origin = await app.execute<string>('return window.__FERROLANTH__.mediaOrigin;');
  vaultDir = mkdtempSync(join(env.tmp, 'vault-'));
  usbDir = mkdtempSync(join(env.tmp, 'usb-'));
  const files = mkdtempSync(join(env.tmp, 'files-'));
  await app.call('vault_init', { vaultDir, usbDir, password });
  await app.call('vault_unlock', { vaultDir, usbDir, password });
  const categoryId = await app.call('category_create', {
    name: 'Essais',
    parentId: null,
    confidentiality: 'NORMAL',
  });
  photoId = await app.call('import_media', { categoryId, albumId: null, srcPath: makePhoto(files) });
  videoPath = makeVideo(files);
  videoId = await app.call('import_media', { categoryId, albumId: null, srcPath: videoPath });
});

afterAll(async () => {
  await app?.end();
});

// Loads `src` in a new <img> and answers whether it loaded, and its size.
function loadImage(src: string): Promise<{ loaded: boolean; width: number }> {
  return app.executeAsync(
    `const [src, done] = arguments;
     const img = new Image();
     img.onload = () => done({ loaded: true, width: img.naturalWidth });
     img.onerror = () => done({ loaded: false, width: 0 });
     img.src = src;`,
    [src],
  );
}

// The tests before the lock need the vault that beforeAll unlocked, and the last one unlocks it
// again after the lock of the one before: they run in this order.
describe.sequential('media of an unlocked vault', { shuffle: false }, () => {
  it('loads the thumbnail of a photo in an <img>', async () => {
    const token = await app.call('request_media_token', { mediaId: photoId });
    expect(await loadImage(`${origin}/thumb/${token}`)).toEqual({ loaded: true, width: 400 });
  });

  it('blocks the same thumbnail address under another origin', async () => {
    const token = await app.call('request_media_token', { mediaId: photoId });
    const other = origin.replace('127.0.0.1', 'localhost');
    expect((await loadImage(`${other}/thumb/${token}`)).loaded).toBe(false);
    const direct = await rawRequest(origin, `/thumb/${token}`, { Host: new URL(other).host });
    expect([direct.status, direct.body]).toEqual([403, 'host not allowed']);
  });

  it('plays the stream of a video in a <video> through byte ranges', async () => {
    const token = await app.call('request_media_token', { mediaId: videoId });
    const state = await app.executeAsync<{ readyState: number; seekable: number; error: number | null }>(
      `const [src, done] = arguments;
       const video = document.createElement('video');
       video.muted = true;
       video.preload = 'auto';
       const report = () => done({ readyState: video.readyState, seekable: video.seekable.length,
                                   error: video.error ? video.error.code : null });
       video.addEventListener('loadedmetadata', report, { once: true });
       video.addEventListener('error', report, { once: true });
       video.src = src;
       document.body.appendChild(video);`,
      [`${origin}/stream/${token}`],
    );
    expect(state.error).toBeNull();
    expect(state.readyState).toBeGreaterThanOrEqual(1); // HAVE_METADATA
    expect(state.seekable).toBeGreaterThan(0);

    // The server answers byte ranges as the player asks for them.
    const partial = await fetch(`${origin}/stream/${token}`, { headers: { Range: 'bytes=0-99' } });
    expect(partial.status).toBe(206);
    expect(partial.headers.get('content-range')).toBe(`bytes 0-99/${statSync(videoPath).size}`);
    expect(partial.headers.get('cache-control')).toBe('no-store');
  });

  it('sends over the wire exactly the answer the handler made', async () => {
    const token = await app.call('request_media_token', { mediaId: videoId });
    const video = readFileSync(videoPath);
    const host = new URL(origin).host;
    const rows: { range?: string; status: number; from: number; to: number }[] = [
      { status: 200, from: 0, to: video.length },
      { range: 'bytes=100-115', status: 206, from: 100, to: 116 },
      { range: `bytes=${video.length}-`, status: 200, from: 0, to: video.length },
      { range: 'bytes= 0-10', status: 200, from: 0, to: video.length },
      { range: 'bytes=0-10,20-30', status: 200, from: 0, to: video.length },
      { range: 'bytes=99999999999999999999-', status: 200, from: 0, to: video.length },
    ];
    for (const row of rows) {
      const headers: Record<string, string> = { Host: host };
      if (row.range) headers.Range = row.range;
      const answer = await rawRequest(origin, `/stream/${token}`, headers);
      expect({ range: row.range, status: answer.status }).toEqual({ range: row.range, status: row.status });
      expect(answer.headers['content-length']).toBe(String(row.to - row.from));
      expect(answer.bytes.equals(video.subarray(row.from, row.to))).toBe(true);
      expect(answer.headers['content-range'] !== undefined).toBe(row.status === 206);
    }
    // The path is used as sent, never percent-decoded.
    expect((await rawRequest(origin, `/%73tream/${token}`, { Host: host })).status).toBe(400);
    const escaped = [...token].map((c) => '%' + c.charCodeAt(0).toString(16)).join('');
    expect((await rawRequest(origin, `/stream/${escaped}`, { Host: host })).body).toBe('token invalide ou expiré');
  });

  it('gives back the descriptor of every connection its clients close', async () => {
    const [pid] = programPids();
    // Sockets only: WebKit's memory pressure monitor opens /proc and cgroup files of its own at a
    // moment of its choosing, which made a count of every descriptor fail now and then.
    const count = () =>
      readdirSync(`/proc/${pid}/fd`).filter((fd) => {
        try {
          return readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith('socket:');
        } catch {
          return false;  // closed between the listing and the look
        }
      }).length;
    const baseline = count();
    const host = new URL(origin).host;
    const port = Number(new URL(origin).port);
    for (let i = 0; i < 500; i += 1) {
      await new Promise<void>((resolve, reject) => {
        const socket = connect(port, '127.0.0.1', () => socket.write(`GET / HTTP/1.1\r\nHost: ${host}\r\n\r\n`));
        socket.once('data', () => socket.end());
        socket.once('close', () => resolve());
        socket.once('error', reject);
      });
    }
    await waitFor('the descriptors back to their count', async () => (count() <= baseline ? true : undefined));
  });

  it('keeps no media in the web view caches', async () => {
    const needle = readFileSync(videoPath).subarray(4096, 4096 + 64);
    const holders: string[] = [];
    const walk = (dir: string) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) walk(path);
        else if (entry.isFile() && readFileSync(path).includes(needle)) holders.push(path);
      }
    };
    walk(env.cacheHome);
    walk(env.dataHome);
    expect(holders).toEqual([]);
  });

  it('delivers "vault-locked" to a listener when vault_lock succeeds', async () => {
    const result = await app.executeAsync<{ lock: unknown; event: unknown }>(
      `const done = arguments[0];
       const F = window.__FERROLANTH__;
       let event;
       const received = new Promise((resolve) => { event = resolve; });
       F.listen('vault-locked', (e) => event(e.event))
        .then(() => Promise.all([F.invoke('vault_lock', {}), received]))
        .then(([lock, name]) => done({ lock, event: name }), (e) => done({ lock: 'failed: ' + e, event: null }));`,
    );
    expect(result).toEqual({ lock: null, event: 'vault-locked' });
    expect(await app.invoke('vault_is_unlocked')).toEqual({ ok: false });
  });

  it('delivers "vault-locked" from the key watcher when the key file disappears', async () => {
    await app.call('vault_unlock', { vaultDir, usbDir, password });
    await app.executeAsync(
      `const done = arguments[0];
       window.__e2eLocked = 0;
       window.__FERROLANTH__.listen('vault-locked', () => { window.__e2eLocked += 1; }).then(() => done(null));`,
    );
    // The watcher runs on a thread of its own: its event crosses to the main loop to reach the page.
    rmSync(join(usbDir, 'ferrolanth.key'));
    await waitFor(
      'the event of the watcher',
      async () => ((await app.execute<number>('return window.__e2eLocked;')) > 0 ? true : undefined),
    );
    expect(await app.invoke('vault_is_unlocked')).toEqual({ ok: false });
  });
});
