import { describe, expect, it, vi } from 'vitest';
import { mediaItem } from './testMedia';
import { keepUnchanged, ListIndex, visibleMedia } from './visibleList';

describe('visibleMedia: the name sort', () => {
  it('orders names for the French locale: case and accents after the letters, no name first', () => {
    const names = ['Vidéo sans vignette', 'alpha', 'Éclair', 'bleu océan', null, 'Zoé', 'eclair', 'zèbre', 'Alpha'];
    const list = names.map((name, i) => mediaItem(`m${i}`, { name }));
    const sorted = visibleMedia(list, { searchText: '', favoritesOnly: false, tagFilter: null, sortKey: 'name' });
    expect(sorted.map((m) => m.name)).toEqual([
      null,
      'alpha',
      'Alpha',
      'bleu océan',
      'eclair',
      'Éclair',
      'Vidéo sans vignette',
      'zèbre',
      'Zoé',
    ]);
  });
});

describe('visibleMedia: views sharing one index', () => {
  const names = ['Zoé', 'alpha', 'Été', 'bleu', null, 'alpha', 'été', 'Bateau'];
  const list = names.map((name, i) => mediaItem(`m${i}`, { name, favorite: i % 2 === 0 }));
  const options = { searchText: '', favoritesOnly: false, tagFilter: null, sortKey: 'name' as const };
  const ids = (l: readonly { id: string }[]) => l.map((m) => m.id);

  it('narrows the name order of the whole list, equal names in list order, whatever was asked before', () => {
    const index = new ListIndex(list);
    const whole = visibleMedia(list, options, index);
    expect(ids(whole)).toEqual(['m4', 'm1', 'm5', 'm7', 'm3', 'm6', 'm2', 'm0']);
    const searched = visibleMedia(list, { ...options, searchText: 'É' }, index);
    expect(ids(searched)).toEqual(['m6', 'm2', 'm0']);
    const favourites = visibleMedia(list, { ...options, favoritesOnly: true }, index);
    expect(ids(favourites)).toEqual(ids(whole).filter((id) => Number(id.slice(1)) % 2 === 0));
    expect(ids(visibleMedia(list, { ...options, sortKey: 'recent' }, index))).toEqual(ids(list));
    expect(ids(visibleMedia(list, options, index))).toEqual(ids(whole));
  });
});

describe('ListIndex: the name order made in idle time', () => {
  it('is the name order made at once, and stops when told to', () => {
    vi.useFakeTimers();
    const list = Array.from({ length: 3000 }, (_, i) => mediaItem(`m${i}`, { name: ['Été', 'alpha', null, 'bleu', 'Alpha'][i % 5] }));
    const direct = new ListIndex(list).ranks();
    const prepared = new ListIndex(list);
    prepared.prepareNameOrder();
    vi.runAllTimers();
    expect(prepared.ranks()).toEqual(direct);

    const stopped = new ListIndex(list);
    stopped.prepareNameOrder();
    stopped.stop();
    expect(vi.getTimerCount()).toBe(0);
    expect(stopped.ranks()).toEqual(direct);
    vi.useRealTimers();
  });

  it('lowers the names first: a search after it lowers none, one cut short finishes them', () => {
    vi.useFakeTimers();
    const list = Array.from({ length: 5000 }, (_, i) => mediaItem(`m${i}`, { name: i % 7 === 0 ? null : `Été n°${i}` }));
    const search = { searchText: 'ÉTÉ N°49', favoritesOnly: false, tagFilter: null, sortKey: 'recent' as const };
    const expected = visibleMedia(list, search).map((m) => m.id);
    const lower = vi.spyOn(String.prototype, 'toLowerCase');
    try {
      const prepared = new ListIndex(list);
      prepared.prepareNameOrder();
      vi.runAllTimers();
      lower.mockClear();
      expect(visibleMedia(list, search, prepared).map((m) => m.id)).toEqual(expected);
      expect(lower).toHaveBeenCalledTimes(1); // the search text alone

      // Stopped after its first slice, which a fast clock ends before every name is lowered: the
      // search lowers those left, and only those.
      const cut = new ListIndex(list);
      let now = 0;
      vi.spyOn(performance, 'now').mockImplementation(() => (now += 1));
      cut.prepareNameOrder();
      vi.advanceTimersToNextTimer();
      cut.stop();
      lower.mockClear();
      expect(visibleMedia(list, search, cut).map((m) => m.id)).toEqual(expected);
      expect(lower.mock.calls.length).toBeGreaterThan(1);
      expect(lower.mock.calls.length).toBeLessThan(list.length);
      expect(cut.lowered()).toEqual(list.map((m) => (m.name ?? '').toLowerCase()));
    } finally {
      vi.restoreAllMocks();
      vi.useRealTimers();
    }
  });
});

describe('ListIndex.following: a reloaded list', () => {
  const names = ['Zoé', 'alpha', 'Été', null, 'bleu', 'alpha'];
  const list = names.map((name, i) => mediaItem(`m${i}`, { name, rating: i % 3 }));
  const byName = { searchText: '', favoritesOnly: false, tagFilter: null, sortKey: 'name' as const };
  const ids = (l: readonly { id: string }[]) => l.map((m) => m.id);

  it('takes over the name order and the lowered names when every name stayed in its place', () => {
    const previous = new ListIndex(list);
    const ranks = previous.ranks();
    const lowered = previous.lowered();
    const reloaded = list.map((m, i) => ({ ...m, rating: i === 2 ? 5 : m.rating, tags: [...m.tags] }));
    const index = ListIndex.following(previous, reloaded);
    expect(index.list).toBe(reloaded);
    expect(index.ranks()).toBe(ranks);
    expect(index.lowered()).toBe(lowered);
    expect(ids(visibleMedia(reloaded, byName, index))).toEqual(ids(visibleMedia(reloaded, byName)));
  });

  it('takes over a name order still being made in idle time, and finishes it right', () => {
    vi.useFakeTimers();
    try {
      const long = Array.from({ length: 4000 }, (_, i) => mediaItem(`m${i}`, { name: names[i % names.length] }));
      const previous = new ListIndex(long);
      let now = 0;
      vi.spyOn(performance, 'now').mockImplementation(() => (now += 1));
      previous.prepareNameOrder();
      vi.advanceTimersToNextTimer();
      const index = ListIndex.following(previous, long.map((m) => ({ ...m, favorite: true })));
      expect(vi.getTimerCount()).toBe(0);
      index.prepareNameOrder();
      vi.runAllTimers();
      expect(index.ranks()).toEqual(new ListIndex(long).ranks());
    } finally {
      vi.restoreAllMocks();
      vi.useRealTimers();
    }
  });

  it.each([
    ['a media renamed', (l: typeof list) => l.map((m, i) => (i === 1 ? { ...m, name: 'Zz' } : m))],
    ['a name cleared', (l: typeof list) => l.map((m, i) => (i === 0 ? { ...m, name: null } : m))],
    ['a new order', (l: typeof list) => [...l].reverse()],
    ['a media gone', (l: typeof list) => l.slice(1)],
    ['a media more', (l: typeof list) => [...l, mediaItem('m9', { name: 'Abricot' })]],
  ])('orders the list anew after %s', (_, reload) => {
    const previous = new ListIndex(list);
    previous.ranks();
    const reloaded = reload(list);
    const index = ListIndex.following(previous, reloaded);
    expect(ids(visibleMedia(reloaded, byName, index))).toEqual(ids(visibleMedia(reloaded, byName)));
    expect(ids(visibleMedia(reloaded, { ...byName, searchText: 'z' }, index))).toEqual(
      ids(visibleMedia(reloaded, { ...byName, searchText: 'z' })),
    );
  });
});

describe('keepUnchanged', () => {
  const tag = { id: 't1', name: 'plage' };
  const before = [mediaItem('a', { rating: 1 }), mediaItem('b', { tags: [tag] }), mediaItem('c')];
  // A reload answers new objects with the same values.
  const reload = () => before.map((m) => ({ ...m, tags: m.tags.map((t) => ({ ...t })) }));

  it('answers the previous list itself when the reload holds the same media in the same order', () => {
    expect(keepUnchanged(before, reload())).toBe(before);
  });

  it.each([
    ['a rating', (l: ReturnType<typeof reload>) => (l[0].rating = 4), [false, true, true]],
    ['a tag renamed', (l: ReturnType<typeof reload>) => (l[1].tags[0].name = 'sable'), [true, false, true]],
    ['a tag added', (l: ReturnType<typeof reload>) => l[2].tags.push(tag), [true, true, false]],
    ['the thumbnail', (l: ReturnType<typeof reload>) => (l[2].thumbnail_path = 'ab/cd'), [true, true, false]],
    ['the favourite mark', (l: ReturnType<typeof reload>) => (l[1].favorite = !l[1].favorite), [true, false, true]],
    ['a name', (l: ReturnType<typeof reload>) => (l[0].name = 'Autre'), [false, true, true]],
  ])('after a change of %s, keeps the objects of the other media and takes the changed one', (_, change, kept) => {
    const next = reload();
    change(next);
    const result = keepUnchanged(before, next);
    expect(result).not.toBe(before);
    expect(result.map((m, i) => m === before[i])).toEqual(kept);
    expect(result).toEqual(next);
  });

  it('follows a new order, a media gone and a new one, keeping the objects of the others', () => {
    const [a, , c] = reload();
    const d = mediaItem('d');
    const result = keepUnchanged(before, [c, d, a]);
    expect(result.map((m) => m.id)).toEqual(['c', 'd', 'a']);
    expect(result[0]).toBe(before[2]);
    expect(result[1]).toBe(d);
    expect(result[2]).toBe(before[0]);
  });
});
