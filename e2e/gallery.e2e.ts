// The gallery's main road in the real window: a vault created, a category created in the sidebar,
// a photo imported through the file dialog, its tile drawn with its thumbnail, the viewer opened
// on it with the photo streamed, and a rating given there; two videos imported after it, played in
// the viewer in turn.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { answerNextDialogs, env, startApp } from './lib/app';
import { makeClip, makePhoto } from './lib/media';
import type { Page } from './lib/page';
import { Key } from './lib/webdriver';

let app: Page;
let photoPath = '';
let clipPaths: string[] = [];

type Picture = { src: string; loaded: boolean; width: number } | null;
const isLoaded = (p: Picture): p is NonNullable<Picture> => p !== null && p.loaded;

// An image of the page that the web view has loaded and decoded.
const loadedImage = (css: string) =>
  `const img = document.querySelector(${JSON.stringify(css)});
   return img ? { src: img.src, loaded: img.complete && img.naturalWidth > 0, width: img.naturalWidth } : null;`;

beforeAll(async () => {
  app = await startApp();
  const media = mkdtempSync(join(env.tmp, 'media-'));
  photoPath = makePhoto(media);
  clipPaths = ['index-first', 'index-at-end'].map((layout) =>
    makeClip(media, { codec: 'h264', layout: layout as 'index-first' | 'index-at-end', seconds: 4 }),
  );
  writeFileSync(env.dialogAnswers, '');
});

afterAll(async () => {
  await app?.end();
});

// Each test goes on from the gallery that the one before left: they run in this order.
describe.sequential('the gallery', { shuffle: false }, () => {
  it('opens on a new vault with no view chosen', async () => {
    const vaultDir = mkdtempSync(join(env.tmp, 'coffre-'));
    const usbDir = mkdtempSync(join(env.tmp, 'cle-'));
    answerNextDialogs(vaultDir);
    await app.clickOn('.folder-pick');
    await app.where('the creation form', "return !!document.querySelector('.unlock-form .warning');", Boolean);
    answerNextDialogs(usbDir);
    await app.clickOn('.folder-pick:nth-child(2)');
    await app.where(
      'the key folder',
      "return document.querySelectorAll('.folder-pick-value')[1].textContent;",
      (text: string) => text === usbDir,
    );
    await app.typeInto('#master-password', 'correct horse battery' + Key.Enter);
    const empty = await app.where(
      'the gallery',
      "const e = document.querySelector('.gallery-shell .empty-state'); return e ? e.textContent : null;",
      (text: string | null) => text !== null,
    );
    expect(empty).toBe('Sélectionnez un filtre ou une catégorie pour commencer.');
  });

  it('creates a category from the sidebar', async () => {
    await app.clickOn('.nav-section-header .icon-button');
    await app.typeInto('.new-category-form input', 'Voyages' + Key.Enter);
    const entries = await app.where(
      'the new category in the list',
      "return [...document.querySelectorAll('.category-row')].map((r) => r.textContent);",
      (rows: string[]) => rows.length === 1,
    );
    expect(entries).toEqual(['Voyages0Normal']);
    expect(await app.execute('return !!document.querySelector(".new-category-form");')).toBe(false);
  });

  it('imports a photo through the file dialog into the chosen category and draws its thumbnail', async () => {
    await app.clickOn('.category-row .nav-item');
    await app.where(
      'the category view',
      "const t = document.querySelector('.view-title'); return t ? t.textContent : null;",
      (title: string | null) => title === 'Voyages',
    );
    answerNextDialogs([photoPath]);
    await app.clickOn('.content-header .primary-button');
    const thumb = (await app.where('the tile with its thumbnail', loadedImage('.media-tile img.thumb'), isLoaded))!;
    expect(new URL(thumb.src).pathname).toMatch(/^\/thumb\/[\w-]+$/);
    const tiles = await app.execute<string[]>(
      "return [...document.querySelectorAll('.media-tile-name')].map((n) => n.textContent);",
    );
    expect(tiles).toEqual(['photo']);
    expect(await app.execute('const e = document.querySelector(".content .error"); return e ? e.textContent : null;')).toBe(null);
    await app.keepScreenshot('gallery-grid.png');
  });

  it('opens the viewer on the tile, streams the photo and rates it', async () => {
    await app.clickOn('.media-tile');
    const picture = (await app.where('the streamed photo', loadedImage('.viewer-media img'), isLoaded))!;
    expect(new URL(picture.src).pathname).toMatch(/^\/stream\/[\w-]+$/);
    expect(picture.width).toBe(320);
    await app.keepScreenshot('gallery-viewer.png');

    await app.clickOn('.viewer-panel .star-button:nth-child(4)');
    await app.where(
      'four stars in the viewer',
      "return document.querySelectorAll('.viewer-panel .star-rating svg[fill=\"currentColor\"]').length;",
      (n: number) => n === 4,
    );
    const [category] = await app.call('category_list');
    const [media] = await app.call('media_list', { categoryId: category.id });
    expect(media.rating).toBe(4);

    await app.clickOn('.viewer-control-button[aria-label="Fermer"]');
    const stars = await app.where(
      'the tile with its stars',
      "return document.querySelector('.viewer-backdrop') ? -1 : document.querySelectorAll('.media-tile .star-rating svg[fill=\"currentColor\"]').length;",
      (n: number) => n >= 0,
    );
    expect(stars).toBe(4);
    await app.keepScreenshot('gallery-rated.png');
  });

  it('tags the photo in the viewer, then selects its tile for the bulk bar', async () => {
    await app.clickOn('.media-tile');
    await app.typeInto('.viewer-panel .tag-input-row input', '  plage ' + Key.Enter);
    const chips = await app.where(
      'the tag chip',
      "return [...document.querySelectorAll('.viewer-panel .tag-chip')].map((c) => c.textContent);",
      (list: string[]) => list.length > 0,
    );
    expect(chips).toEqual(['plage']);
    await app.keepScreenshot('gallery-viewer-tagged.png');
    await app.clickOn('.viewer-control-button[aria-label="Fermer"]');

    await app.clickOn('.content-header button:nth-of-type(2)');
    await app.clickOn('.media-tile');
    const count = await app.where(
      'the bulk bar',
      "const c = document.querySelector('.bulk-bar .bulk-count'); return c ? c.textContent : null;",
      (text: string | null) => text !== null,
    );
    expect(count).toBe('1 sélectionné');
    expect(await app.execute('return !!document.querySelector(".viewer-backdrop");')).toBe(false);
    await app.keepScreenshot('gallery-bulk.png');
    await app.clickOn('.bulk-bar > button:last-child');
    await app.where('the bulk bar to go', "return !document.querySelector('.bulk-bar');", Boolean);
  });

  it('lists the session\'s events in the audit panel, newest first', async () => {
    await app.clickOn('.utility-row .icon-button:nth-child(2)');
    const events = await app.where(
      'the audit entries',
      "return [...document.querySelectorAll('.audit-list .audit-event')].map((e) => e.textContent);",
      (list: string[]) => list.length > 0,
    );
    expect(events).toEqual(['Import de média', 'Catégorie créée', 'Déverrouillage']);
    await app.keepScreenshot('gallery-audit.png');
    await app.clickOn('.settings-header button');
    await app.clickOn('.utility-row .icon-button:nth-child(3)');
    await app.clickOn('.accent-swatch[aria-label="Rose"]');
    const accent = await app.execute<string>(
      "return getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();",
    );
    expect(accent).toBe('#ef4d6b');
    await app.keepScreenshot('gallery-appearance.png');
    // The setting outlives the program: leave the default for the other tests.
    await app.clickOn('.accent-swatch[aria-label="Bleu"]');
    await app.clickOn('.settings-header button');
  });

  it('steps the viewer through two videos and the photo: each plays or shows in the same player or picture', async () => {
    answerNextDialogs(clipPaths);
    await app.clickOn('.content-header .primary-button');
    await app.where('three tiles', "return document.querySelectorAll('.media-tile').length;", (n: number) => n === 3);
    // The bulk test left the multiple selection on, where a click selects instead of opening.
    await app.clickOn('.content-header .active-toggle');
    await app.clickOn('.media-tile');
    await app.where('the viewer', "return !!document.querySelector('.viewer-backdrop');", Boolean);
    // The shown media once it plays (a video past its start, unpaused, without error) or is drawn,
    // with the viewer's elements: every media goes through the same <img> and <video>.
    const shownScript = `
      const imgs = document.querySelectorAll('.viewer-media img');
      const videos = document.querySelectorAll('.viewer-media video');
      const v = document.querySelector('.viewer-media video[src]');
      const i = document.querySelector('.viewer-media img[src]');
      const shown = v ? { kind: 'video', src: v.src, ready: !v.error && !v.paused && v.currentTime > 0.3, hidden: v.hidden }
        : i ? { kind: 'photo', src: i.src, ready: i.complete && i.naturalWidth > 0, hidden: i.hidden } : null;
      window.__viewerElements ??= [imgs[0], videos[0]];
      const same = imgs.length === 1 && videos.length === 1 && imgs[0] === window.__viewerElements[0] && videos[0] === window.__viewerElements[1];
      return shown && { ...shown, same };`;
    type Shown = { kind: string; src: string; ready: boolean; hidden: boolean; same: boolean } | null;
    const seen: Shown[] = [];
    for (let step = 0; step < 3; step++) {
      if (step > 0) await app.clickOn('.viewer-nav-next');
      const before = seen[seen.length - 1]?.src;
      seen.push(await app.where(`media ${step + 1} played or drawn`, shownScript, (s: Shown) => s !== null && s.ready && s.src !== before, 30_000));
    }
    expect(seen.map((s) => s!.kind).sort()).toEqual(['photo', 'video', 'video']);
    expect(seen.every((s) => s!.same && !s!.hidden)).toBe(true);
    expect(new Set(seen.map((s) => s!.src)).size).toBe(3);
    await app.clickOn('.viewer-control-button[aria-label="Fermer"]');
    await app.where('the grid alone', "return !document.querySelector('.viewer-backdrop');", Boolean);
  });
});
