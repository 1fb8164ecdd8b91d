// The window paints and answers while the program works: the import of a 1 GiB video and the
// backup of the vault that holds it run off the window's thread, so the page's frames keep reaching
// the screen (seen on the X server, not only in the page) and the labels of their progress show; a
// lock (the call or Ctrl+Alt+L) during the import takes effect while it runs and stops it; closing
// the window during a backup still leaves a whole copy. How long these take is bench/responsive's.
import { mkdtempSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { env, findWindow, programPids, rawRequest, startApp, visibleWindows } from './lib/app';
import type { Page } from './lib/page';
import { closeWindow, longestGap, pageFrames, startFrameProbe, watchScreen } from './lib/painting';
import { Key, waitFor } from './lib/webdriver';
import {
  endOfBackup,
  endOfImport,
  filesOf,
  importLabel,
  openWorkingVault,
  sameTree,
  startBackupWithTheButton,
  startImportWithTheButton,
  treeBytes,
  unlockAgain,
  type WorkingVault,
} from './lib/working_vault';

const GIB = 1 << 30;

let app: Page;
let windowId = '';
let vault: WorkingVault;

beforeAll(async () => {
  app = await startApp();
  windowId = await findWindow('Ferrolanth');
  vault = await openWorkingVault(app, GIB);
  await startFrameProbe(app);
});

afterAll(async () => {
  // The last test closes the window, which ends the program and with it the session.
  await app?.end().catch(() => undefined);
});

// How long the page's frames and the screen's copy of them stopped, at most, between two times.
async function gaps(screen: { changes: number[] }, from: number, to: number) {
  return { screen: longestGap(screen.changes, from, to), page: longestGap(await pageFrames(app, from), from, to) };
}

// The longest gap on the screen that still counts as painting through work that lasted `ms`: a
// window whose thread the work holds shows no frame from its start to its end, a gap of all of it.
// Half of it leaves room for a loaded machine's pauses; a backup from the page cache may take a
// few hundred milliseconds only, hence the floor.
const painted = (ms: number) => Math.max(ms / 2, 150);

// The status of the photo's thumbnail on the listener: 200 while its token lives, 403 once a lock
// has emptied the tokens.
async function thumbnailStatus(token: string): Promise<number> {
  return (await rawRequest(vault.origin, `/thumb/${token}`, { Host: new URL(vault.origin).host })).status;
}

const objectFiles = () => filesOf(join(vault.vaultDir, 'objects'));

type Imported = { ok?: string; err?: string; at: number };

// Locks with `lock` while the import of the large video hashes (`phase` "hashing") or encrypts. The
// lock takes effect before the import ends: the tokens go, and the import, which alone would run
// for seconds more, stops with "coffre verrouillé", leaving no file of its own.
async function lockDuringTheImport(phase: 'hashing' | 'encrypting', lock: () => Promise<void>): Promise<void> {
  const token = await app.call('request_media_token', { mediaId: vault.photoId });
  expect(await thumbnailStatus(token)).toBe(200);
  const before = objectFiles().length;
  // Sent without waiting; its outcome lands in window.__imported with the time it came.
  await app.execute(
    `window.__imported = undefined;
     window.__FERROLANTH__.invoke('import_media', { categoryId: arguments[0], albumId: null, srcPath: arguments[1] })
       .then((ok) => (window.__imported = { ok, at: Date.now() }), (err) => (window.__imported = { err, at: Date.now() }));
     return null;`,
    [vault.categoryId, vault.largeVideo],
  );
  if (phase === 'encrypting') {
    await waitFor('the encryption to begin', async () => (objectFiles().length > before ? true : undefined));
  }
  // The lock is sent while the import runs.
  expect(await app.execute<Imported | null>('return window.__imported || null;')).toBe(null);
  await lock();
  await waitFor('the tokens to go', async () => ((await thumbnailStatus(token)) === 403 ? true : undefined));
  const outcome = await waitFor('the import to stop',
    async () => (await app.execute<Imported | null>('return window.__imported || null;')) ?? undefined, 60_000);
  expect(outcome).toEqual({ err: 'coffre verrouillé', at: expect.any(Number) });
  expect(objectFiles().length).toBe(before);
  expect(await app.invoke('vault_is_unlocked')).toEqual({ ok: false });
  await app.where('the unlock form',
    "return !!document.querySelector('.unlock-form') && !document.querySelector('.app-root.locking');", Boolean);
}

// In order: the imports that a lock stops leave the vault as it was; the import that completes
// puts the large video in it, which the backups then copy; the last test closes the window.
describe.sequential('while the program works', { shuffle: false }, () => {
  it('takes vault_lock during the import: the tokens and the key go before the import ends, which stops', async () => {
    await lockDuringTheImport('encrypting', async () => {
      expect(await app.invoke('vault_lock')).toEqual({ ok: null });
    });
  });

  it('takes Ctrl+Alt+L during the import, also while the import still hashes', async () => {
    await unlockAgain(app, vault);
    await lockDuringTheImport('hashing', async () => {
      await app.session.call('POST', '/actions', {
        actions: [{ type: 'key', id: 'keyboard', actions: [
          { type: 'keyDown', value: Key.Control }, { type: 'keyDown', value: Key.Alt }, { type: 'keyDown', value: 'l' },
          { type: 'keyUp', value: 'l' }, { type: 'keyUp', value: Key.Alt }, { type: 'keyUp', value: Key.Control },
        ] }],
      });
    });
  });

  it('keeps painting and shows "Import…" during the import of a 1 GiB video, and loads a thumbnail meanwhile', { timeout: 240_000 }, async () => {
    await unlockAgain(app, vault);
    const token = await app.call('request_media_token', { mediaId: vault.photoId });
    const screen = watchScreen(windowId);
    await startImportWithTheButton(app, vault.largeVideo);
    const started = Date.now();

    // A thumbnail asked while the import runs arrives before it ends.
    const thumbnail = await app.executeAsync<{ loaded: boolean; width: number; ms: number }>(
      `const [src, done] = arguments;
       const t0 = performance.now();
       const img = new Image();
       img.onload = () => done({ loaded: true, width: img.naturalWidth, ms: performance.now() - t0 });
       img.onerror = () => done({ loaded: false, width: 0, ms: performance.now() - t0 });
       img.src = src;`,
      [`${vault.origin}/thumb/${token}`],
    );
    expect(thumbnail).toMatchObject({ loaded: true, width: 400 });
    expect(await app.execute<string>(importLabel)).toBe('Import…');

    await endOfImport(app);
    const ended = Date.now();
    const measured = await gaps(await screen.stop(), started, ended);
    console.log(`import of 1 GiB: ${ended - started} ms; longest frame gap on screen ${measured.screen} ms, ` +
      `in the page ${measured.page} ms; thumbnail during it ${Math.round(thumbnail.ms)} ms`);
    // A window whose thread is held for the work shows no frame from its start to its end.
    expect(measured.screen).toBeLessThan(painted(ended - started));
    await app.where('the video tile', "return document.querySelectorAll('.media-tile').length;", (n: number) => n === 2);
    expect(await app.execute('const e = document.querySelector(".content .error"); return e ? e.textContent : null;')).toBe(null);
  });

  it('keeps painting and shows "Sauvegarde en cours…" during the backup of the vault that holds it', { timeout: 240_000 }, async () => {
    const dest = mkdtempSync(join(env.tmp, 'backup-'));
    const screen = watchScreen(windowId);
    await startBackupWithTheButton(app, dest);
    const started = Date.now();
    const name = await endOfBackup(app);
    const ended = Date.now();
    const measured = await gaps(await screen.stop(), started, ended);
    console.log(`backup of ${Math.round(treeBytes(vault.vaultDir) / 2 ** 20)} MiB: ${ended - started} ms; longest ` +
      `frame gap on screen ${measured.screen} ms, in the page ${measured.page} ms`);
    expect(measured.screen).toBeLessThan(painted(ended - started));
    expect(await sameTree(vault.vaultDir, join(dest, name))).toEqual({ missing: [], differing: [] });
  });

  it('leaves a whole copy when the window is closed during a backup: the window goes, the copy ends first', { timeout: 240_000 }, async () => {
    const dest = mkdtempSync(join(env.tmp, 'closed-'));
    const { vaultDir } = vault;
    const [largest] = filesOf(vaultDir).sort((a, b) => statSync(join(vaultDir, b)).size - statSync(join(vaultDir, a)).size);
    // Sent without waiting: the window closes before the answer comes.
    await app.execute(
      "window.__FERROLANTH__.invoke('backup_vault', { destDir: arguments[0] }).catch(() => undefined); return null;",
      [dest],
    );
    const copying = await waitFor('the copy of the large object to begin', async () => {
      const [folder] = readdirSync(dest);
      if (!folder) return undefined;
      try {
        return statSync(join(dest, folder, largest)).size > 0 ? join(dest, folder) : undefined;
      } catch {
        return undefined;
      }
    });
    closeWindow(windowId);
    const closed = Date.now();
    await waitFor('the window to go', async () => (visibleWindows('Ferrolanth').length === 0 ? true : undefined));
    const gone = Date.now();
    const stillCopying = statSync(join(copying, largest)).size < statSync(join(vaultDir, largest)).size;
    const runningWhenGone = programPids().length > 0;
    await waitFor('the program to end', async () => (programPids().length === 0 ? true : undefined), 120_000);
    console.log(`window closed during a backup: gone after ${gone - closed} ms, ` +
      `${stillCopying ? 'while the copy was still running' : 'after the copy'}`);
    expect(runningWhenGone).toBe(true);
    expect(await sameTree(vaultDir, copying)).toEqual({ missing: [], differing: [] });
  });
});
