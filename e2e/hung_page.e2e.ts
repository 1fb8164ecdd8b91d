// A lock clears the window whatever its page does. A page whose thread is blocked (a script that
// never returns stands in for a web process hung in a decoder) keeps its last frame on the screen
// and hears neither the lock's event nor its shortcut: the window covers it itself at once, hears
// Ctrl+Alt+L itself, ends the web process that does not answer and loads the page afresh, back on
// the unlock screen. The screen is read from the X server, as a user sees it: WebKit's automation
// ends its WebDriver session with the web process, so each test has a program of its own, which it
// closes as a window manager does.
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { env, findWindow, programPids, startApp, xdotool } from './lib/app';
import type { Page } from './lib/page';
import { closeWindow } from './lib/painting';
import { waitFor } from './lib/webdriver';
import { openWorkingVault } from './lib/working_vault';

let app: Page | undefined;
let windowId = '';

afterEach(async () => {
  if (programPids().length > 0 && windowId) closeWindow(windowId);
  await waitFor('the program to end', async () => (programPids().length === 0 ? true : undefined));
  await app?.end().catch(() => {}); // the session has gone with the web process
  app = undefined;
});

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

function screenBytes(box: Box): Buffer {
  return execFileSync(
    'import',
    ['-window', 'root', '-crop', `${box.width}x${box.height}+${box.x}+${box.y}`, '-depth', '8', 'rgb:-'],
    { timeout: 20_000, maxBuffer: 64 << 20 },
  );
}

function windowBox(): Box {
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', windowId).split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

// The photo's place on the screen: the window's place plus the picture's in the view, clear of the
// picture's edges, which are blended with what lies around it.
async function photoOnScreen(page: Page): Promise<Box> {
  const r = await page.execute<Box>("return document.querySelector('.viewer-media img').getBoundingClientRect().toJSON();");
  const w = windowBox();
  const inset = 4;
  return {
    x: w.x + Math.ceil(r.x) + inset,
    y: w.y + Math.ceil(r.y) + inset,
    width: Math.floor(r.width) - 2 * inset,
    height: Math.floor(r.height) - 2 * inset,
  };
}

// The pixels of the test photo (a gradient from #2f8fff down to #101820) in `box` on the X server:
// its upper half is a blue that nothing else the window shows there has.
function photoPixels(box: Box): number {
  const rgb = screenBytes(box);
  let count = 0;
  for (let i = 0; i + 2 < rgb.length; i += 3) if (rgb[i + 2] > 120 && rgb[i + 2] > rgb[i] + 60) count += 1;
  return count;
}

// The share of the window's pixels that differ clearly between two grabs of it.
function differing(a: Buffer, b: Buffer): number {
  let count = 0;
  for (let i = 0; i + 2 < a.length; i += 3)
    if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) > 48) count += 1;
  return count / (a.length / 3);
}

// A program on its first screen, which it shows again when its page is loaded afresh: the grab of
// it, once its entrance has played, is what the window must come back to.
async function startOnFirstScreen(): Promise<{ page: Page; first: Buffer }> {
  const page = await startApp();
  windowId = await findWindow('Ferrolanth');
  await page.where('the first screen', "return !!document.querySelector('.vault-shell .folder-pick');", Boolean);
  const first = await waitFor('the first screen to settle', async () => {
    const a = screenBytes(windowBox());
    await new Promise((r) => setTimeout(r, 500));
    return differing(a, screenBytes(windowBox())) < 0.01 ? a : undefined;
  });
  return { page, first };
}

async function viewPhotoThenHang(page: Page): Promise<Box> {
  await page.where('the photo\'s tile', "return document.querySelectorAll('.media-tile').length;", (n: number) => n === 1);
  await page.clickOn('.media-tile');
  await page.where(
    'the photo',
    "const i = document.querySelector('.viewer-media img[src]'); return !!i && i.complete && i.naturalWidth > 0;",
    Boolean,
  );
  const box = await photoOnScreen(page);
  await waitFor('the photo on the screen', async () => (photoPixels(box) > 1000 ? true : undefined));
  // Never answers: WebDriver waits for it until the web process is ended. The call to the opener
  // just before the loop says when the page's thread is in it.
  writeFileSync(env.openerLog, '');
  void page
    .execute("window.__FERROLANTH__.invoke('plugin:opener|open_url', { url: 'https://example.org/hung' }); while (true) {}")
    .catch(() => {});
  await waitFor('the page to hang', async () =>
    readFileSync(env.openerLog, 'utf8').includes('open https://example.org/hung') ? true : undefined,
  );
  return box;
}

// Polls the screen until no pixel of the photo is left there, then until the window shows its
// first screen again (whose logo may lie where the photo was); prints how long the first took.
async function clearedThenBack(what: string, start: number, box: Box, first: Buffer): Promise<void> {
  await waitFor('the photo to leave the screen', async () => (photoPixels(box) === 0 ? true : undefined), 30_000);
  console.log(`${what}: no pixel of the photo on the screen ${Date.now() - start} ms after the lock`);
  const left = await waitFor('the first screen again', async () => {
    const share = differing(screenBytes(windowBox()), first);
    return share < 0.02 ? share : undefined;
  }, 30_000);
  expect(left).toBeLessThan(0.02);
}

describe('a lock while the page is hung', () => {
  it('by the watcher (the key file removed) clears the window, which comes back on the unlock screen', async () => {
    const { page, first } = await startOnFirstScreen();
    app = page;
    const vault = await openWorkingVault(page, 1 << 20);
    const box = await viewPhotoThenHang(page);
    const start = Date.now();
    rmSync(join(vault.usbDir, 'ferrolanth.key'));
    await clearedThenBack('watcher lock', start, box, first);
  }, 120_000);

  it('by Ctrl+Alt+L, which the window hears itself, clears the window, which comes back on the unlock screen', async () => {
    const { page, first } = await startOnFirstScreen();
    app = page;
    await openWorkingVault(page, 1 << 20);
    const box = await viewPhotoThenHang(page);
    const start = Date.now();
    xdotool('windowfocus', '--sync', windowId);
    xdotool('key', 'ctrl+alt+l');
    await clearedThenBack('Ctrl+Alt+L lock', start, box, first);
  }, 120_000);
});
