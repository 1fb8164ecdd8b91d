// The window paints and answers while the program works: the import of a 1 GiB video and the
// backup of the vault that holds it run off the window's thread, so the page's frames keep reaching
// the screen (seen on the X server, not only in the page) and the labels of their progress show;
// closing the window during a backup still leaves a whole copy.
import { createHash } from 'node:crypto';
import { createReadStream, mkdtempSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { answerNextDialogs, env, findWindow, programPids, startApp, xdotool } from './lib/app';
import { makeLargeVideo, makePhoto } from './lib/media';
import type { Page } from './lib/page';
import { closeWindow, longestGap, pageFrames, startFrameProbe, watchScreen } from './lib/painting';
import { Key, waitFor } from './lib/webdriver';
const GIB = 1 << 30;
const password = 'correct horse';

let app: Page;
let windowId = '';
let vaultDir = '';
let usbDir = '';
let largeVideo = '';
let photoId = '';

const importLabel = "return document.querySelector('.content-header .primary-button').textContent.trim();";
const backupHint = "const h = document.querySelector('.sidebar-footer .hint'); return h ? h.textContent : null;";

// How long the page's frames and the screen's copy of them stopped, at most, between two times.
async function gaps(screen: { changes: number[] }, from: number, to: number) {
  return { screen: longestGap(screen.changes, from, to), page: longestGap(await pageFrames(app, from), from, to) };
}

beforeAll(async () => {
  app = await startApp();
  windowId = await findWindow('Ferrolanth');
  vaultDir = mkdtempSync(join(env.tmp, 'vault-'));
  usbDir = mkdtempSync(join(env.tmp, 'usb-'));
  const files = mkdtempSync(join(env.tmp, 'files-'));
  largeVideo = makeLargeVideo(files, GIB);
  // A vault with one category and one photo, opened again through the unlock form so that the
  // gallery shows them.
  await app.call('vault_init', { vaultDir, usbDir, password });
  await app.call('vault_unlock', { vaultDir, usbDir, password });
  const categoryId = await app.call('category_create', { name: 'Films', parentId: null, confidentiality: 'NORMAL' });
  photoId = await app.call('import_media', { categoryId, albumId: null, srcPath: makePhoto(files) });
  await app.call('vault_lock');
  answerNextDialogs(vaultDir);
  await app.clickOn('.folder-pick');
  await app.where('the unlock form', "return !!document.querySelector('.unlock-form');", Boolean);
  answerNextDialogs(usbDir);
  await app.clickOn('.folder-pick:nth-child(2)');
  await app.where('the key folder', "return document.querySelectorAll('.folder-pick-value')[1].textContent;",
    (text: string) => text === usbDir);
  await app.typeInto('#master-password', password + Key.Enter);
  await app.where('the category', "return document.querySelectorAll('.category-row').length;", (n: number) => n === 1);
  await app.clickOn('.category-row .nav-item');
  await app.where('the photo tile', "return document.querySelectorAll('.media-tile').length;", (n: number) => n === 1);
  await startFrameProbe(app);
}, 180_000);

afterAll(async () => {
  // The last test closes the window, which ends the program and with it the session.
  await app?.end().catch(() => undefined);
});

describe('while the program works', () => {
  it('keeps painting and shows "Import…" during the import of a 1 GiB video, and loads a thumbnail meanwhile', { timeout: 240_000 }, async () => {
    const token = await app.call('request_media_token', { mediaId: photoId });
    const origin = await app.execute<string>('return window.__FERROLANTH__.mediaOrigin;');
    const screen = watchScreen(windowId);
    answerNextDialogs([largeVideo]);
    await app.clickOn('.content-header .primary-button');
    await app.where('the import label', importLabel, (label: string) => label === 'Import…');
    const started = Date.now();

    // A thumbnail asked while the import runs arrives before it ends.
    const thumbnail = await app.executeAsync<{ loaded: boolean; width: number; ms: number }>(
      `const [src, done] = arguments;
       const t0 = performance.now();
       const img = new Image();
       img.onload = () => done({ loaded: true, width: img.naturalWidth, ms: performance.now() - t0 });
       img.onerror = () => done({ loaded: false, width: 0, ms: performance.now() - t0 });
       img.src = src;`,
      [`${origin}/thumb/${token}`],
    );
    expect(thumbnail).toMatchObject({ loaded: true, width: 400 });
    expect(await app.execute<string>(importLabel)).toBe('Import…');

    await app.where('the end of the import', importLabel, (label: string) => label === 'Importer des fichiers', 180_000);
    const ended = Date.now();
    const measured = await gaps(await screen.stop(), started, ended);
    console.log(`import of 1 GiB: ${ended - started} ms; longest frame gap on screen ${measured.screen} ms, ` +
      `in the page ${measured.page} ms; thumbnail during it ${Math.round(thumbnail.ms)} ms`);
    // A window whose thread is held for the import shows one frame, or none, from start to end.
    expect(measured.screen).toBeLessThan((ended - started) / 4);
    await app.where('the video tile', "return document.querySelectorAll('.media-tile').length;", (n: number) => n === 2);
    expect(await app.execute('const e = document.querySelector(".content .error"); return e ? e.textContent : null;')).toBe(null);
  });

  it('keeps painting and shows "Sauvegarde en cours…" during the backup of the vault that holds it', { timeout: 240_000 }, async () => {
    const dest = mkdtempSync(join(env.tmp, 'backup-'));
    const screen = watchScreen(windowId);
    answerNextDialogs(dest);
    await app.clickOn('.utility-row button[title="Sauvegarder le coffre"]');
    await app.where('the backup status', backupHint, (text: string | null) => text === 'Sauvegarde en cours…');
    const started = Date.now();
    const done = await app.where('the end of the backup', backupHint,
      (text: string | null) => text !== null && text.startsWith('Sauvegarde créée : '), 180_000);
    const ended = Date.now();
    const measured = await gaps(await screen.stop(), started, ended);
    console.log(`backup of ${Math.round(treeBytes(vaultDir) / 2 ** 20)} MiB: ${ended - started} ms; longest frame gap on ` +
      `screen ${measured.screen} ms, in the page ${measured.page} ms`);
    expect(measured.screen).toBeLessThan((ended - started) / 4);
    const name = done!.slice('Sauvegarde créée : '.length);
    expect(await sameTree(vaultDir, join(dest, name))).toEqual({ missing: [], differing: [] });
  });

  it('leaves a whole copy when the window is closed during a backup: the window goes at once, the copy ends first', { timeout: 240_000 }, async () => {
    const dest = mkdtempSync(join(env.tmp, 'closed-'));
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
    await waitFor('the window to go', async () => (visibleWindows('Ferrolanth').length === 0 ? true : undefined), 5_000);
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

function visibleWindows(title: string): string[] {
  try {
    return xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool answers 1 when nothing matches
  }
}

// The files under `root`, as paths relative to it.
function filesOf(root: string): string[] {
  const out: string[] = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else out.push(relative(root, path));
    }
  };
  walk(root);
  return out;
}

function treeBytes(root: string): number {
  return filesOf(root).reduce((sum, f) => sum + statSync(join(root, f)).size, 0);
}

function sha256(path: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const hash = createHash('sha256');
    createReadStream(path)
      .on('data', (chunk) => hash.update(chunk))
      .on('end', () => resolve(hash.digest('hex')))
      .on('error', reject);
  });
}

// The files of `source` that `copy` lacks, and those whose bytes differ.
async function sameTree(source: string, copy: string): Promise<{ missing: string[]; differing: string[] }> {
  const missing: string[] = [];
  const differing: string[] = [];
  for (const file of filesOf(source)) {
    let copied: string;
    try {
      copied = await sha256(join(copy, file));
    } catch {
      missing.push(file);
      continue;
    }
    if (copied !== (await sha256(join(source, file)))) differing.push(file);
  }
  return { missing, differing };
}
