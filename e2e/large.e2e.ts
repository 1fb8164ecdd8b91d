// A category of 50,000 media in the real window: its list reaches the page whole (beside the reply,
// as every large answer does, in parts that the page parses as they come) in the order of the
// small answers, and the grid opens on its first media and reaches its last.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { MediaWithTags } from '../ui/components/types';
import { startApp } from './lib/app';
import { type Catalogue, gridState, type GridState, makeCatalogue, openCategory, tileName, unlockThroughForm } from './lib/catalogue';
import type { Page } from './lib/page';

const COUNT = 50_000;

let app: Page;
let catalogue: Catalogue;
let list: MediaWithTags[] = [];

beforeAll(async () => {
  catalogue = makeCatalogue(COUNT);
  app = await startApp();
  await unlockThroughForm(app, catalogue);
});

afterAll(async () => {
  await app?.end();
});

// The names of the tiles of the drawn row that holds the list's item `index`, and those the list
// puts there.
function rowAt(s: GridState, index: number): { shown: string[]; listed: string[] } {
  const pitch = s.tiles[s.columns]!.top - s.tiles[0]!.top;
  const firstDrawn = Math.round(s.tiles[0]!.top / pitch) * s.columns;
  const rowStart = index - (index % s.columns);
  const shown = s.tiles.slice(rowStart - firstDrawn, rowStart - firstDrawn + s.columns).map((t) => t.name);
  const listed = list.slice(rowStart, rowStart + s.columns).map((m) => tileName(m.name));
  return { shown, listed };
}

// Each test goes on from the page the one before left.
describe.sequential('a category of 50,000 media', { shuffle: false }, () => {
  it('is listed whole, newest first as the small answers list it', async () => {
    list = await app.call('media_list', { categoryId: catalogue.categoryId });
    expect(list).toHaveLength(COUNT);
    expect(new Set(list.map((m) => m.id)).size).toBe(COUNT);
    const recent = await app.call('media_list_filtered', { filter: 'recent' });
    expect(list.slice(0, recent.length)).toEqual(recent);
    for (let k = 1; k < COUNT; k++) if (list[k - 1]!.imported_at < list[k]!.imported_at) expect.fail(`media ${k} out of order`);
  });

  it('comes in parts, each parsed before the reply that names them', async () => {
    // The reply as the bridge receives it, and the arrays that the page parsed until then.
    const seen = await app.executeAsync<{ reply: string; arrays: number[] }>(
      `const [categoryId, done] = arguments;
       const parse = JSON.parse;
       const arrays = [];
       JSON.parse = function (text, ...rest) {
         const value = parse.call(this, text, ...rest);
         if (Array.isArray(value)) arrays.push(value.length);
         return value;
       };
       window.webkit.messageHandlers.ipc.postMessage({ cmd: 'media_list', payload: JSON.stringify({ categoryId }) })
         .then((reply) => { JSON.parse = parse; done({ reply, arrays }); },
               (e) => { JSON.parse = parse; done({ reply: 'rejected ' + e, arrays }); });`,
      [catalogue.categoryId],
    );
    const reply = JSON.parse(seen.reply) as { push: string; parts: number };
    expect(reply.push).toMatch(/^[0-9a-f]{32}$/);
    // About 28 MB in parts of a megabyte.
    expect(reply.parts).toBeGreaterThan(20);
    expect(seen.arrays).toHaveLength(reply.parts);
    expect(seen.arrays.reduce((a, b) => a + b, 0)).toBe(COUNT);
  });

  it('opens on its first media', async () => {
    const s = await openCategory(app);
    expect(s.tiles[0]!.name).toBe(tileName(list[0]!.name));
    const { shown, listed } = rowAt(s, 0);
    expect(shown).toEqual(listed);
    expect(s.tiles.length).toBeLessThan(100);
  });

  it('reaches its last media at the bottom of the grid', async () => {
    await app.execute("const c = document.querySelector('.content'); c.scrollTop = c.scrollHeight;");
    await app.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    const s = await gridState(app);
    expect(s.tiles[s.tiles.length - 1]!.name).toBe(tileName(list[COUNT - 1]!.name));
    const { shown, listed } = rowAt(s, COUNT - 1);
    expect(shown).toEqual(listed);
    await app.keepScreenshot('large-bottom.png');
  });

  it('has its script heap collected on request, and its grid stays as it was', async () => {
    const before = await gridState(app);
    expect(await app.execute('return typeof window.__FERROLANTH_COLLECT__;')).toBe('function');
    await app.execute('window.__FERROLANTH_COLLECT__();');
    expect((await gridState(app)).tiles.map((t) => t.name)).toEqual(before.tiles.map((t) => t.name));
  });
});
