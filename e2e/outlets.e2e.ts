// WebKit's own ways out of the window carry nothing of an open vault: a right-click on the photo or
// the video of the viewer opens no menu (WebKit's would save, copy, download or open the media),
// and a download that a script starts on a stream address is cancelled before it writes anything.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { env, findWindow, startApp, mappedWindows, xdotool } from './lib/app';
import { makeClip } from './lib/media';
import type { Page } from './lib/page';
import { fileStates, filesHolding, piecesOf } from './lib/plaintext';
import { waitFor } from './lib/webdriver';
import { openWorkingVault, type WorkingVault } from './lib/working_vault';

let app: Page;
let vault: WorkingVault;
let windowId = '';
let clipPath = '';
let clipId = '';
let sources = '';
let photoPath = '';
let photoId = '';

beforeAll(async () => {
  app = await startApp();
  windowId = await findWindow('Ferrolanth');
  vault = await openWorkingVault(app, 1 << 20);
  sources = mkdtempSync(join(env.tmp, 'clips-'));
  // Media of this file's own (a size no other test makes, a photo of random pixels): a piece of
  // them found anywhere else came from the window.
  clipPath = makeClip(sources, { codec: 'h264', layout: 'index-at-end', seconds: 4, size: '656x368' });
  clipId = await app.call('import_media', { categoryId: vault.categoryId, albumId: null, srcPath: clipPath });
  photoPath = join(sources, 'noise.png');
  execFileSync('convert', ['-size', '320x200', 'xc:', '+noise', 'Random', photoPath], { timeout: 30_000 });
  photoId = await app.call('import_media', { categoryId: vault.categoryId, albumId: null, srcPath: photoPath });
  // The category's view lists again on a click: the clip's tile comes beside the photo's.
  await app.clickOn('.category-row .nav-item');
  await app.where('three tiles', "return document.querySelectorAll('.media-tile').length;", (n: number) => n === 3);
}, 180_000);

afterAll(async () => {
  await app?.end();
});

// The centre of the element that `css` finds, in the window's coordinates (the web view fills it).
async function centreOf(css: string): Promise<[number, number]> {
  const r = await app.execute<{ x: number; y: number; width: number; height: number }>(
    'return document.querySelector(arguments[0]).getBoundingClientRect().toJSON();',
    [css],
  );
  return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
}

async function rightClick(css: string): Promise<void> {
  const [x, y] = await centreOf(css);
  xdotool('mousemove', '--window', windowId, String(x), String(y));
  xdotool('click', '3');
}

// Right-clicks the media and answers the windows that then appeared on the display. The page
// notes each contextmenu event it gets; WebKit asks the window for its menu right after the page
// has had the event, and answers a script of the test only after that: by then a menu would be on
// the display.
async function windowsAfterRightClickOn(css: string, tag: string): Promise<string[]> {
  await app.execute(
    `window.__e2eMenus ??= [];
     if (!window.__e2eMenusHeard) {
       window.__e2eMenusHeard = true;
       document.addEventListener('contextmenu', (e) => window.__e2eMenus.push(e.target.tagName), true);
     }
     window.__e2eMenus.length = 0; return null;`,
  );
  const before = mappedWindows();
  await rightClick(css);
  await app.where('the right-click in the page', 'return window.__e2eMenus;', (tags: string[]) => tags.includes(tag));
  await app.execute('return null;');
  return [...mappedWindows()].filter((id) => !before.has(id));
}

// A text field keeps its editing menu: the same right-click there shows one, which is then closed.
async function expectTextFieldMenu(): Promise<void> {
  const before = mappedWindows();
  await rightClick('.viewer-panel .tag-input-row input');
  const added = await waitFor('the text field\'s menu', async () => {
    const now = [...mappedWindows()].filter((id) => !before.has(id));
    return now.length > 0 ? now : undefined;
  });
  xdotool('key', 'Escape');
  await waitFor('the menu to close', async () => ([...mappedWindows()].some((id) => added.includes(id)) ? undefined : true));
}

async function openViewerOn(name: string): Promise<void> {
  await app.execute(
    "[...document.querySelectorAll('.media-tile')].find((t) => t.querySelector('.media-tile-name').textContent === arguments[0]).click(); return null;",
    [name],
  );
}

async function closeViewer(): Promise<void> {
  await app.clickOn('.viewer-control-button[aria-label="Fermer"]');
  await app.where('the grid alone', "return !document.querySelector('.viewer-backdrop');", Boolean);
}

describe('the viewer', () => {
  it('opens no menu on a right-click on the photo', async () => {
    await openViewerOn('photo');
    await app.where(
      'the photo',
      "const i = document.querySelector('.viewer-media img[src]'); return !!i && i.complete && i.naturalWidth > 0;",
      Boolean,
    );
    expect(await windowsAfterRightClickOn('.viewer-media img', 'IMG')).toEqual([]);
    await expectTextFieldMenu();
    await closeViewer();
  });

  it('opens no menu on a right-click on the playing video', async () => {
    await openViewerOn(clipPath.split('/').pop()!.replace(/\.mp4$/, ''));
    await app.where(
      'the video playing',
      "const v = document.querySelector('.viewer-media video[src]'); return !!v && !v.paused && v.currentTime > 0.2;",
      Boolean,
    );
    expect(await windowsAfterRightClickOn('.viewer-media video', 'VIDEO')).toEqual([]);
    await expectTextFieldMenu();
    await closeViewer();
  });
});

describe('a download started by the page', () => {
  for (const kind of ['photo', 'video'] as const) {
    it(`writes nothing of the ${kind} anywhere, from its stream address or from a blob of its bytes`, async () => {
      const token = await app.call('request_media_token', { mediaId: kind === 'photo' ? photoId : clipId });
      const url = `${vault.origin}/stream/${token}`;
      const name = kind === 'photo' ? 'photo.png' : 'clip.mp4';
      const source = kind === 'photo' ? photoPath : clipPath;
      const roots = [env.home, env.dataHome, env.cacheHome, env.tmp, '/var/tmp', '/dev/shm'];
      // The files imported from stay where they were: they are the plaintext.
      const skip = [sources];
      const before = fileStates(roots, skip);
      // A link to the stream and one to a blob of the media's bytes (the page may not fetch from
      // the listener itself), then one to the page's own shell, which the window's navigation
      // policy lets through to WebKit's download: the window takes the clicks in order, so once
      // the last is refused the others have had their answers too.
      writeFileSync(env.downloadLog, '');
      await app.executeAsync<string>(
        `const [url, name, base64, done] = arguments;
         const click = (href) => {
           const a = document.createElement('a');
           a.href = href; a.download = name;
           document.body.appendChild(a); a.click(); a.remove();
         };
         click(url);
         const href = URL.createObjectURL(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))]));
         click(href);
         click('/index.html');
         done(href);`,
        [url, name, readFileSync(source).toString('base64')],
      );
      // The program notes each download once it has cancelled it.
      await waitFor('the download to be refused', async () =>
        existsSync(env.downloadLog) && readFileSync(env.downloadLog, 'utf8').split('\n').includes('ferrolanth://localhost/index.html') ? true : undefined,
      );
      expect(filesHolding(roots, piecesOf(source), skip, before)).toEqual([]);
      expect(existsSync(join(env.home, name))).toBe(false);
      expect(existsSync(join(env.home, 'Downloads', name))).toBe(false);
    });
  }
});
