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
