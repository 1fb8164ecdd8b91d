// Large answers in the real window: the reply to a call names its value by a one-use id, and the
// value's text goes another way. With the web process's extension (the window's usual setting) it
// is handed to the page just before the reply; without it (FERROLANTH_NO_PAGE_EXTENSION) it is held
// and the bridge reads it through the page's own scheme. Either way the page gets the values and
// error texts that the reply itself carries for small answers; a held answer is handed over once,
// only to the application's own page, and forgotten unread at a reload and at a lock.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { MediaWithTags } from '../ui/components/types';
import { rawRequest, startApp } from './lib/app';
import { type Catalogue, makeCatalogue, unlockThroughForm } from './lib/catalogue';
import type { Page } from './lib/page';
import { waitFor } from './lib/webdriver';

// About 0.8 MB of listing: well over the size from which answers are held.
const COUNT = 1500;
const ANSWER_URL = 'ferrolanth://localhost/answer/';

// Names that the reply's ASCII form writes as escapes: accents, typographic signs, a character past
// U+FFFF (a surrogate pair), the line separator that old JavaScript parsers refused, quotes and a
// backslash, and a sign of a right-to-left script.
const NAMES = [
  'Été à Étretat — « vagues »',
  'emoji \u{1F600} et \u{1F3D4}\uFE0F',
  'ligne\u2028séparée',
  'guillemets " et \\ barre',
  'שלום 日本 Ωmega',
];

let app: Page;
let catalogue: Catalogue;
let recent: MediaWithTags[];

// The reply of the native side to one call, as the bridge receives it, without the bridge.
function rawReply(cmd: string, args: Record<string, unknown>): Promise<string> {
  return app.executeAsync<string>(
    `const [cmd, args, done] = arguments;
     window.webkit.messageHandlers.ipc.postMessage({ cmd, payload: JSON.stringify(args) }).then(done, (e) => done('rejected ' + e));`,
    [cmd, args],
  );
}

// The id that the reply to a large call names, on the road `key` ("push" or "fetch").
async function namedId(key: 'push' | 'fetch'): Promise<string> {
  const reply = await rawReply('media_list', { categoryId: catalogue.categoryId });
  const id = (JSON.parse(reply) as Record<string, unknown>)[key];
  expect(id).toMatch(/^[0-9a-f]{32}$/);
  return id as string;
}

const heldId = () => namedId('fetch');

// A read of the page's scheme from the page: the status and the body's text.
function readFromPage(url: string): Promise<{ status: number; text: string } | { failed: string }> {
  return app.executeAsync(
    `const [url, done] = arguments;
     fetch(url, { cache: 'no-store' }).then(async (r) => done({ status: r.status, text: await r.text() }),
                                           (e) => done({ failed: String(e) }));`,
    [url],
  );
}

// Runs `check` with the session inside a sandboxed frame of the page, which has an opaque origin
// of its own ("null"), then removes the frame.
async function inSandboxedFrame(check: () => Promise<void>): Promise<void> {
  await app.execute(
    `const frame = document.createElement('iframe');
     frame.id = 'other-origin';
     frame.setAttribute('sandbox', 'allow-scripts');
     frame.srcdoc = '<p>autre origine</p>';
     document.body.appendChild(frame);`,
  );
  const frame = await app.find('#other-origin');
  await app.session.call('POST', '/frame', { id: frame });
  try {
    expect(await app.execute<string>('return String(window.origin);')).toBe('null');
    await check();
  } finally {
    await app.session.call('POST', '/frame/parent', {});
    await app.execute("document.getElementById('other-origin').remove();");
  }
}

beforeAll(() => {
  catalogue = makeCatalogue(COUNT);
});

// Starts the program with `variables` and opens the catalogue; the newest media, which the quick
// filter "recent" lists in a small answer, get the names above.
async function open(variables: Record<string, string>): Promise<void> {
  app = await startApp(variables);
  await unlockThroughForm(app, catalogue);
  recent = await app.call('media_list_filtered', { filter: 'recent' });
  for (const [k, name] of NAMES.entries()) await app.call('media_rename', { mediaId: recent[k]!.id, name });
  recent = await app.call('media_list_filtered', { filter: 'recent' });
}

// What a large answer gives the page, whichever road it takes.
function answersAsTheReplyDoes(key: 'push' | 'fetch'): void {
  it('reach the page with the values that the reply carries for small ones', async () => {
    expect(await rawReply('media_list', { categoryId: catalogue.categoryId })).toMatch(new RegExp(`^\\{"${key}":"[0-9a-f]{32}"\\}$`));
    expect(await rawReply('media_list_filtered', { filter: 'recent' })).toMatch(/^\{"ok":\[\{/);
    const list = await app.call('media_list', { categoryId: catalogue.categoryId });
    expect(list).toHaveLength(COUNT);
    const byId = new Map(list.map((m) => [m.id, m]));
    expect(recent.length).toBeGreaterThanOrEqual(NAMES.length);
    for (const m of recent) expect(byId.get(m.id)).toEqual(m);
    expect(recent.slice(0, NAMES.length).map((m) => m.name)).toEqual(NAMES);
    expect(list.filter((m) => m.tags.length > 0).length).toBeGreaterThan(0);
  });

  it('answer failures with the texts of the reply', async () => {
    await expect(app.invoke('media_list', {})).resolves.toEqual({
      err: expect.stringMatching(/^invalid args `categoryId` for command `media_list`/),
    });
    expect(await app.invoke('media_list_filtered', { filter: 'inconnu' })).toEqual({ err: 'filtre inconnu' });
  });

  it('keep out of the catalogue a name that is not Unicode text, as the reply\'s road did', async () => {
    const outcome = await app.invoke('media_rename', { mediaId: recent[0]!.id, name: 'seul \ud800 demi' });
    // The arguments are refused as a whole: the name never reaches the body.
    expect(outcome).toEqual({ err: expect.stringMatching(/^invalid args `name` for command `media_rename`/) });
    const list = await app.call('media_list', { categoryId: catalogue.categoryId });
    expect(list.find((m) => m.id === recent[0]!.id)?.name).toBe(NAMES[0]);
  });

  it('answer two calls outstanding at once, and a small one between them, each with its own value', async () => {
    const outcomes = await app.executeAsync<unknown[]>(
      `const [categoryId, done] = arguments;
       const f = window.__FERROLANTH__;
       Promise.all([f.invoke('media_list', { categoryId }), f.invoke('media_list_filtered', { filter: 'recent' }),
                    f.invoke('media_list', { categoryId })])
         .then((all) => done(all.map((v) => [v.length, v[0].id])), (e) => done(['rejected', String(e)]));`,
      [catalogue.categoryId],
    );
    const first = (await app.call('media_list', { categoryId: catalogue.categoryId }))[0]!.id;
    expect(outcomes).toEqual([
      [COUNT, first],
      [recent.length, recent[0]!.id],
      [COUNT, first],
    ]);
  });

}

// Each test goes on from the page the one before left.
describe.sequential('large answers handed to the page by the web process extension', { shuffle: false }, () => {
  beforeAll(async () => {
    await open({});
  });
  afterAll(async () => {
    await app?.end();
  });

  answersAsTheReplyDoes('push');

  it('leave nothing held that a second read could take', async () => {
    const id = await namedId('push');
    expect(await readFromPage(ANSWER_URL + id)).toEqual({ status: 404, text: 'not found' });
  });

  it('go only to the main frame of the application\'s page', async () => {
    await inSandboxedFrame(async () => {
      expect(await app.execute<string>('return typeof window.__FERROLANTH_IPC__;')).toBe('undefined');
    });
  });

  it('keep their road when the page is loaded again, and end at a lock', async () => {
    await app.execute('location.reload();');
    await waitFor('the page loaded again', async () =>
      (await app.execute<boolean>("return document.readyState === 'complete' && !!window.__FERROLANTH__ && !document.querySelector('.gallery-shell');"))
        ? true
        : undefined,
    );
    await unlockThroughForm(app, catalogue);
    await namedId('push');
    expect(await app.call('media_list', { categoryId: catalogue.categoryId })).toHaveLength(COUNT);
    await app.call('vault_lock');
    expect(await app.invoke('media_list', { categoryId: catalogue.categoryId })).toEqual({ err: 'coffre verrouillé' });
  });
});

describe.sequential('large answers read through the page scheme', { shuffle: false }, () => {
  beforeAll(async () => {
    await open({ FERROLANTH_NO_PAGE_EXTENSION: '1' });
  });
  afterAll(async () => {
    await app?.end();
  });

  answersAsTheReplyDoes('fetch');

  it('are read once: a second read gets nothing', async () => {
    const id = await heldId();
    const first = await readFromPage(ANSWER_URL + id);
    expect(first).toMatchObject({ status: 200 });
    const text = (first as { text: string }).text;
    expect(JSON.parse(text)).toHaveLength(COUNT);
    // In ASCII: every other character of the names as an escape.
    expect(text).toMatch(/^[\x20-\x7e]*$/);
    expect(text).toContain('"\\u00c9t\\u00e9 \\u00e0 \\u00c9tretat');
    expect(await readFromPage(ANSWER_URL + id)).toEqual({ status: 404, text: 'not found' });
  });

  it('are refused to any other origin, which takes nothing away from the page', async () => {
    const id = await heldId();
    await inSandboxedFrame(async () => {
      // The scheme answers another origin 403 "forbidden", which the frame's fetch sees as a
      // failed load: the answer carries no header that would let another origin read it.
      expect(await readFromPage(ANSWER_URL + id)).toEqual({ failed: 'TypeError: Load failed' });
    });
    // The media listener, another origin on the machine, does not serve them at all.
    const mediaOrigin = await app.execute<string>('return window.__FERROLANTH__.mediaOrigin;');
    const viaListener = await rawRequest(mediaOrigin, `/answer/${id}`, { Host: new URL(mediaOrigin).host });
    expect(viaListener).toMatchObject({ status: 400, body: 'requête invalide' });
    const fromPage = await readFromPage(ANSWER_URL + id);
    expect(fromPage).toMatchObject({ status: 200 });
  });

  it('are forgotten unread when the page is loaded again', async () => {
    const id = await heldId();
    await app.execute('location.reload();');
    await waitFor('the page loaded again', async () =>
      (await app.execute<boolean>("return document.readyState === 'complete' && !!window.__FERROLANTH__ && !document.querySelector('.gallery-shell');"))
        ? true
        : undefined,
    );
    expect(await readFromPage(ANSWER_URL + id)).toEqual({ status: 404, text: 'not found' });
  });

  it('are forgotten unread at a lock', async () => {
    await unlockThroughForm(app, catalogue);
    const id = await heldId();
    await app.call('vault_lock');
    expect(await readFromPage(ANSWER_URL + id)).toEqual({ status: 404, text: 'not found' });
    expect(await app.invoke('media_list', { categoryId: catalogue.categoryId })).toEqual({ err: 'coffre verrouillé' });
  });
});
