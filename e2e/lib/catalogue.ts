// Vaults with large catalogues (made by ferrolanth_catalogue_gen with the program's own libraries),
// opened through the unlock form as a user opens them, and what the gallery's grid shows of them.
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { answerNextDialogs, env } from './app';
import type { Page } from './page';
import { Key } from './webdriver';

export interface Catalogue {
  vaultDir: string;
  keyDir: string;
  password: string;
  categoryId: string;
  media: number;
}

// A new vault with one category of `count` media, every other one with a thumbnail.
export function makeCatalogue(count: number): Catalogue {
  const root = mkdtempSync(join(env.tmp, `catalogue-${count}-`));
  const vaultDir = join(root, 'coffre');
  const keyDir = join(root, 'cle');
  const password = 'catalogue de test';
  const out = execFileSync(env.catalogueGen, [vaultDir, keyDir, password, String(count)], {
    encoding: 'utf8',
    timeout: 120_000,
  });
  const summary = JSON.parse(out) as { category_id: string; media: number };
  return { vaultDir, keyDir, password, categoryId: summary.category_id, media: summary.media };
}

// From the folder choice (or the unlock form) to the gallery of `catalogue`, its category listed.
export async function unlockThroughForm(app: Page, catalogue: Catalogue): Promise<void> {
  answerNextDialogs(catalogue.vaultDir, catalogue.keyDir);
  await app.where('the folder choice', "return !!document.querySelector('.folder-pick');", Boolean);
  await app.clickOn('.folder-pick');
  await app.where('the unlock form', "return document.querySelector('.unlock-form .primary-button')?.textContent;", (t) => t === 'Déverrouiller');
  await app.clickOn('.folder-pick:nth-child(2)');
  await app.where(
    'the key folder',
    "return document.querySelectorAll('.folder-pick-value')[1].textContent;",
    (text: string) => text === catalogue.keyDir,
  );
  await app.typeInto('#master-password', catalogue.password + Key.Enter);
  await app.where('the gallery and its category', "return !!document.querySelector('.gallery-shell .category-row .nav-item');", Boolean, 30_000);
}

// What the grid shows: its columns as the stylesheet lays them out, and every tile drawn with its
// place in the grid (relative to the grid's top left corner).
export interface GridState {
  columns: number;
  rowGap: number;
  columnGap: number;
  gridHeight: number;
  // The content area's scroll position and height, and where the grid starts in its content.
  scrollTop: number;
  scrollHeight: number;
  viewHeight: number;
  gridOffset: number;
  tiles: { name: string; top: number; left: number; width: number; height: number }[];
}

export const gridStateScript = `
  const grid = document.querySelector('.media-grid');
  const content = document.querySelector('.content');
  if (!grid || !content) return null;
  const style = getComputedStyle(grid);
  const g = grid.getBoundingClientRect();
  const c = content.getBoundingClientRect();
  return {
    columns: style.gridTemplateColumns.split(' ').filter(Boolean).length,
    rowGap: parseFloat(style.rowGap),
    columnGap: parseFloat(style.columnGap),
    gridHeight: g.height,
    scrollTop: content.scrollTop,
    scrollHeight: content.scrollHeight,
    viewHeight: content.clientHeight,
    gridOffset: g.top - c.top + content.scrollTop,
    tiles: [...grid.querySelectorAll('.media-tile')].map((t) => {
      const r = t.getBoundingClientRect();
      return { name: t.querySelector('.media-tile-name').textContent, top: r.top - g.top, left: r.left - g.left,
               width: r.width, height: r.height };
    }),
  };`;

export function gridState(app: Page): Promise<GridState> {
  return app.execute<GridState>(gridStateScript);
}

// Chooses the category of the catalogue and waits for its first tiles.
export async function openCategory(app: Page): Promise<GridState> {
  await app.clickOn('.category-row .nav-item');
  const state = await app.where('the first tiles', gridStateScript, (s: GridState | null) => s !== null && s.tiles.length > 0);
  return state!;
}

// The name a tile shows for a media.
export const tileName = (name: string | null) => name || 'Sans nom';
