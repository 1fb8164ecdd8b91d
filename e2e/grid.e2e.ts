// The gallery with a catalogue of a few thousand media in the real window: the grid holds tiles
// only for the rows on screen and near it, each where the whole grid would put it, while the scroll
// height stands for the whole list; the name sort, the viewer's steps and the selection work on the
// whole list; a rating leaves the scroll position alone. Before that, at the configured window size,
// a failed creation's reason is brought into view.
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { answerNextDialogs, env, startApp } from './lib/app';
import { type Catalogue, gridState, type GridState, makeCatalogue, openCategory, tileName, unlockThroughForm } from './lib/catalogue';
import type { Page } from './lib/page';
import { Key, waitFor } from './lib/webdriver';

const COUNT = 3000;

interface Media {
  id: string;
  name: string | null;
  rating: number;
  favorite: boolean;
}

let app: Page;
let catalogue: Catalogue;
// The category's media in the order of the back end's answer, which is the grid's "recent" order.
let list: Media[] = [];

beforeAll(async () => {
  catalogue = makeCatalogue(COUNT);
  app = await startApp();
});

afterAll(async () => {
  await app?.end();
});

// The distance between two rows of tiles, as the browser laid them out.
const pitchOf = (s: GridState) => s.tiles[s.columns].top - s.tiles[0].top;

// Every drawn tile is the item of `names` at its place in the whole grid (its row and column where
// the grid of every tile would put it), the drawn items follow each other without a gap, they cover
// the visible band of the content area, and the grid is as high as all the rows of the list.
function expectWholeGridLayout(s: GridState, names: string[]): void {
  const pitch = pitchOf(s);
  const rowHeight = Math.max(...s.tiles.slice(0, s.columns).map((t) => t.height));
  const lefts = s.tiles.slice(0, s.columns).map((t) => t.left);
  const first = Math.round(s.tiles[0].top / pitch) * s.columns;
  s.tiles.forEach((t, k) => {
    const index = first + k;
    expect(t.name, `tile ${index}`).toBe(names[index]);
    expect(Math.abs(t.top - Math.floor(index / s.columns) * pitch), `row of tile ${index}`).toBeLessThan(1);
    expect(Math.abs(t.left - lefts[index % s.columns]), `column of tile ${index}`).toBeLessThan(0.5);
  });
  const rows = Math.ceil(names.length / s.columns);
  expect(Math.abs(s.gridHeight - ((rows - 1) * pitch + rowHeight))).toBeLessThan(1);
  const bandTop = s.scrollTop - s.gridOffset;
  const bandBottom = bandTop + s.viewHeight;
  const drawnTop = s.tiles[0].top;
  const drawnBottom = s.tiles[s.tiles.length - 1].top + rowHeight;
  expect(drawnTop).toBeLessThanOrEqual(Math.max(0, bandTop));
  expect(drawnBottom).toBeGreaterThanOrEqual(Math.min(s.gridHeight, bandBottom));
}

// The grid once the browser has drawn two more frames.
async function drawnGrid(): Promise<GridState> {
  await app.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  return gridState(app);
}

// Scrolls the content area and answers the grid once the browser has drawn the frame.
async function scrollTo(top: number): Promise<GridState> {
  await app.execute("document.querySelector('.content').scrollTop = arguments[0];", [top]);
  return drawnGrid();
}

const viewerNameScript = "const n = document.querySelector('.viewer-panel .name-display'); return n ? n.textContent.trim() : null;";
const viewerName = () => app.execute<string | null>(viewerNameScript);

// Each test goes on from the window that the one before left (the form, then the gallery, its
// scroll position, sort and selection): they run in this order.
describe.sequential('a catalogue of 3,000 media', { shuffle: false }, () => {
  it('brings the reason of a failed creation into view in the 1000 × 700 window', async () => {
    const emptyFolder = mkdtempSync(join(env.tmp, 'nouveau-'));
    answerNextDialogs(emptyFolder, catalogue.keyDir);
    await app.where('the folder choice', "return !!document.querySelector('.folder-pick');", Boolean);
    await app.clickOn('.folder-pick');
    await app.where('the creation form', "return !!document.querySelector('.unlock-form .warning');", Boolean);
    await app.clickOn('.folder-pick:nth-child(2)');
    await app.where('the key folder', "return document.querySelectorAll('.folder-pick-value')[1].textContent;", (t) => t === catalogue.keyDir);
    expect(await app.execute('return [window.innerWidth, window.innerHeight];')).toEqual([1000, 700]);
    await app.typeInto('#master-password', 'nouveau mot de passe' + Key.Enter);
    const error = await app.where(
      'the error text in view',
      `const e = document.querySelector('.unlock-form .error');
       if (!e) return null;
       const r = e.getBoundingClientRect();
       return { text: e.textContent, inView: r.top >= 0 && r.bottom <= window.innerHeight };`,
      (e: { text: string; inView: boolean } | null) => e !== null && e.inView,
    );
    expect(error!.text).toBe('une clé existe déjà dans ce dossier');
    await app.keepScreenshot('grid-creation-error.png');
  });

  it('draws only the rows on screen and near it, each tile where the whole grid puts it', async () => {
    await unlockThroughForm(app, catalogue);
    list = await app.call('media_list', { categoryId: catalogue.categoryId });
    expect(list).toHaveLength(COUNT);
    const s = await openCategory(app);
    expect(s.tiles.length).toBeLessThan(100);
    expectWholeGridLayout(s, list.map((m) => tileName(m.name)));
    await app.keepScreenshot('grid-top.png');
  });

  it('keeps drawing the right tiles down to the last media of the list', async () => {
    const names = list.map((m) => tileName(m.name));
    const first = await gridState(app);
    for (const share of [0.37, 0.8, 1]) {
      const s = await scrollTo(share * (first.scrollHeight - first.viewHeight));
      expect(s.tiles.length).toBeLessThan(100);
      expectWholeGridLayout(s, names);
    }
    const bottom = await gridState(app);
    expect(bottom.tiles[bottom.tiles.length - 1].name).toBe(names[COUNT - 1]);
    await app.keepScreenshot('grid-bottom.png');
  });

  it('sorts names for the French locale under the C locale of the run', async () => {
    await app.clickOn('select[aria-label="Tri"] option[value="name"]');
    const collator = new Intl.Collator('fr-FR');
    const sorted = list.map((m) => m.name ?? '').map((name, i) => ({ name, i }));
    sorted.sort((a, b) => collator.compare(a.name, b.name) || a.i - b.i);
    const names = sorted.map((e) => tileName(e.name));
    // Around the first name that begins with a lower-case letter, where an order by code points
    // would put every capital first.
    const at = names.findIndex((n) => /^[a-zà-ÿœ]/.test(n));
    const top = await scrollTo(0);
    const s = await scrollTo((at / top.columns) * pitchOf(top) + top.gridOffset);
    expect(s.tiles.map((t) => t.name)).toContain(names[at]);
    expectWholeGridLayout(s, names);
    await app.clickOn('select[aria-label="Tri"] option[value="recent"]');
  });

  it('walks the tiles with Tab past the rows first drawn, and opens one with Enter', async () => {
    await scrollTo(0);
    await app.execute("document.querySelector('.media-grid .media-tile').focus();");
    const drawn = (await gridState(app)).tiles.length;
    const steps = drawn + 6;
    for (let k = 0; k < steps; k += 2) {
      await app.pressKeys(Key.Tab, Key.Tab);
      await drawnGrid();
    }
    await app.pressKeys(Key.Enter);
    const expected = tileName(list[steps].name);
    expect(await app.where('the viewer on the focused media', viewerNameScript, (n) => n === expected)).toBe(expected);
    await app.clickOn('.viewer-control-button[aria-label="Fermer"]');
  });

  it('steps the viewer over the whole list, past the rows drawn', async () => {
    await scrollTo(0);
    await app.clickOn('.media-tile');
    await app.where('the viewer', 'return !!document.querySelector(".viewer-backdrop");', Boolean);
    const drawn = (await gridState(app)).tiles.length;
    await app.pressKeys(...Array.from({ length: drawn + 10 }, () => Key.ArrowRight));
    const expected = tileName(list[drawn + 10].name);
    expect(await app.where('the viewer on a media not drawn', viewerNameScript, (n) => n === expected)).toBe(expected);
    await app.clickOn('.viewer-control-button[aria-label="Fermer"]');
  });

  it('selects media far apart and favourites both from the bulk bar', async () => {
    await app.clickOn('.content-header button:nth-of-type(2)');
    await scrollTo(0);
    await app.clickOn('.media-grid .media-tile:nth-child(1)');
    const end = await scrollTo(1e9);
    await app.clickOn(`.media-grid .media-tile:nth-child(${end.tiles.length})`);
    expect(await app.execute('return document.querySelector(".bulk-bar .bulk-count").textContent;')).toBe('2 sélectionnés');
    await app.clickOn('.bulk-bar > button:nth-of-type(1)');
    const favourite = (id: string, l: Media[]) => l.find((m) => m.id === id)?.favorite;
    await waitFor('both favourites', async () => {
      const now = await app.call('media_list', { categoryId: catalogue.categoryId });
      return favourite(list[0].id, now) && favourite(list[COUNT - 1].id, now) ? true : undefined;
    });
    await app.clickOn('.bulk-bar > button:last-child');
    await app.clickOn('.content-header button:nth-of-type(2)');
  });

  it('keeps the scroll position and the drawn tiles across a rating given in the viewer', async () => {
    const middle = await scrollTo(0.5 * (await gridState(app)).scrollHeight);
    const visible = middle.tiles.findIndex((t) => t.top + middle.gridOffset >= middle.scrollTop);
    const tileCss = `.media-grid .media-tile:nth-child(${visible + 1})`;
    await app.clickOn(tileCss);
    await app.where('the viewer', 'return !!document.querySelector(".viewer-backdrop");', Boolean);
    expect(await viewerName()).toBe(middle.tiles[visible].name);
    const before = await gridState(app);
    await app.clickOn('.viewer-panel .star-button:nth-child(3)');
    await app.where(
      'the tile with its three stars',
      `return document.querySelectorAll('${tileCss} .star-rating svg[fill="currentColor"]').length;`,
      (n: number) => n === 3,
    );
    await app.clickOn('.viewer-control-button[aria-label="Fermer"]');
    const after = await drawnGrid();
    expect(after.scrollTop).toBe(before.scrollTop);
    expect(after.tiles.map((t) => t.name)).toEqual(before.tiles.map((t) => t.name));
  });
});
