// The gallery's main road in the real window: a vault created, a category created in the sidebar,
// a photo imported through the file dialog, its tile drawn with its thumbnail, the viewer opened
// on it with the photo streamed, and a rating given there.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  answerNextDialogs,
  call,
  clickOn as clickOnPage,
  env,
  keepScreenshot as keepPageScreenshot,
  pageWhere as pageWhereIn,
  startApp,
  typeInto as typeIntoPage,
} from './lib/app';
import { makePhoto } from './lib/media';
import { Session } from './lib/webdriver';

const ENTER = '\uE007';

let app: Session;
let photoPath = '';

const typeInto = (css: string, text: string) => typeIntoPage(app, css, text);
const clickOn = (css: string) => clickOnPage(app, css);
const keepScreenshot = (name: string) => keepPageScreenshot(app, name);

const pageWhere = <T>(what: string, script: string, accept: (value: T) => boolean) =>
  pageWhereIn<T>(app, what, script, accept);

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
  writeFileSync(env.dialogAnswers, '');
});

afterAll(async () => {
  await app?.end();
});

describe('the gallery', () => {
  it('opens on a new vault with no view chosen', async () => {
    const vaultDir = mkdtempSync(join(env.tmp, 'coffre-'));
    const usbDir = mkdtempSync(join(env.tmp, 'cle-'));
    answerNextDialogs(vaultDir);
    await clickOn('.folder-pick');
    await pageWhere('the creation form', "return !!document.querySelector('.unlock-form .warning');", Boolean);
    answerNextDialogs(usbDir);
    await clickOn('.folder-pick:nth-child(2)');
    await pageWhere(
      'the key folder',
      "return document.querySelectorAll('.folder-pick-value')[1].textContent;",
      (text: string) => text === usbDir,
    );
    await typeInto('#master-password', 'correct horse battery' + ENTER);
    const empty = await pageWhere(
      'the gallery',
      "const e = document.querySelector('.gallery-shell .empty-state'); return e ? e.textContent : null;",
      (text: string | null) => text !== null,
    );
    expect(empty).toBe('Sélectionnez un filtre ou une catégorie pour commencer.');
  });

  it('creates a category from the sidebar', async () => {
    await clickOn('.nav-section-header .icon-button');
    await typeInto('.new-category-form input', 'Voyages' + ENTER);
    const entries = await pageWhere(
      'the new category in the list',
      "return [...document.querySelectorAll('.category-row')].map((r) => r.textContent);",
      (rows: string[]) => rows.length === 1,
    );
    expect(entries).toEqual(['Voyages0Normal']);
    expect(await app.execute('return !!document.querySelector(".new-category-form");')).toBe(false);
  });

  it('imports a photo through the file dialog into the chosen category and draws its thumbnail', async () => {
    await clickOn('.category-row .nav-item');
    await pageWhere(
      'the category view',
      "const t = document.querySelector('.view-title'); return t ? t.textContent : null;",
      (title: string | null) => title === 'Voyages',
    );
    answerNextDialogs([photoPath]);
    await clickOn('.content-header .primary-button');
    const thumb = (await pageWhere('the tile with its thumbnail', loadedImage('.media-tile img.thumb'), isLoaded))!;
    expect(new URL(thumb.src).pathname).toMatch(/^\/thumb\/[\w-]+$/);
    const tiles = await app.execute<string[]>(
      "return [...document.querySelectorAll('.media-tile-name')].map((n) => n.textContent);",
    );
    expect(tiles).toEqual(['photo']);
    expect(await app.execute('const e = document.querySelector(".content .error"); return e ? e.textContent : null;')).toBe(null);
    await keepScreenshot('gallery-grid.png');
  });

  it('opens the viewer on the tile, streams the photo and rates it', async () => {
    await clickOn('.media-tile');
    const picture = (await pageWhere('the streamed photo', loadedImage('.viewer-media img'), isLoaded))!;
    expect(new URL(picture.src).pathname).toMatch(/^\/stream\/[\w-]+$/);
    expect(picture.width).toBe(320);
    await keepScreenshot('gallery-viewer.png');

    await clickOn('.viewer-panel .star-button:nth-child(4)');
    await pageWhere(
      'four stars in the viewer',
      "return document.querySelectorAll('.viewer-panel .star-rating svg[fill=\"currentColor\"]').length;",
      (n: number) => n === 4,
    );
    const [category] = await call<{ id: string }[]>(app, 'category_list');
    const [media] = await call<{ rating: number; name: string | null }[]>(app, 'media_list', { categoryId: category.id });
    expect(media.rating).toBe(4);

    await clickOn('.viewer-control-button[aria-label="Fermer"]');
    const stars = await pageWhere(
      'the tile with its stars',
      "return document.querySelector('.viewer-backdrop') ? -1 : document.querySelectorAll('.media-tile .star-rating svg[fill=\"currentColor\"]').length;",
      (n: number) => n >= 0,
    );
    expect(stars).toBe(4);
    await keepScreenshot('gallery-rated.png');
  });

  it('tags the photo in the viewer, then selects its tile for the bulk bar', async () => {
    await clickOn('.media-tile');
    await typeInto('.viewer-panel .tag-input-row input', '  plage ' + ENTER);
    const chips = await pageWhere(
      'the tag chip',
      "return [...document.querySelectorAll('.viewer-panel .tag-chip')].map((c) => c.textContent);",
      (list: string[]) => list.length > 0,
    );
    expect(chips).toEqual(['plage']);
    await keepScreenshot('gallery-viewer-tagged.png');
    await clickOn('.viewer-control-button[aria-label="Fermer"]');

    await clickOn('.content-header button:nth-of-type(2)');
    await clickOn('.media-tile');
    const count = await pageWhere(
      'the bulk bar',
      "const c = document.querySelector('.bulk-bar .bulk-count'); return c ? c.textContent : null;",
      (text: string | null) => text !== null,
    );
    expect(count).toBe('1 sélectionné');
    expect(await app.execute('return !!document.querySelector(".viewer-backdrop");')).toBe(false);
    await keepScreenshot('gallery-bulk.png');
    await clickOn('.bulk-bar > button:last-child');
    await pageWhere('the bulk bar to go', "return !document.querySelector('.bulk-bar');", Boolean);
  });

  it('lists the session\'s events in the audit panel, newest first', async () => {
    await clickOn('.utility-row .icon-button:nth-child(2)');
    const events = await pageWhere(
      'the audit entries',
      "return [...document.querySelectorAll('.audit-list .audit-event')].map((e) => e.textContent);",
      (list: string[]) => list.length > 0,
    );
    expect(events).toEqual(['Import de média', 'Catégorie créée', 'Déverrouillage']);
    await keepScreenshot('gallery-audit.png');
    await clickOn('.settings-header button');
    await clickOn('.utility-row .icon-button:nth-child(3)');
    await clickOn('.accent-swatch[aria-label="Rose"]');
    const accent = await app.execute<string>(
      "return getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();",
    );
    expect(accent).toBe('#ef4d6b');
    await keepScreenshot('gallery-appearance.png');
    // The setting outlives the program: leave the default for the other tests.
    await clickOn('.accent-swatch[aria-label="Bleu"]');
  });
});
