// What the grid shows of a loaded list, and how a reloaded list keeps the items that did not
// change. Both are one pass over the list (plus the sort), so that a list of tens of thousands of
// media stays quick to search, sort and filter on the page.
import type { MediaWithTags, TagRow } from './types';

export type SortKey = 'recent' | 'rating' | 'name';

export interface VisibleOptions {
  searchText: string;
  favoritesOnly: boolean;
  tagFilter: string | null;
  sortKey: SortKey;
}

// The page is French throughout: names compare for the French locale whatever the system's
// locale is, so that the order is the same on every machine. One collator serves every sort.
const nameCollator = new Intl.Collator('fr-FR');

const compareBy: Record<SortKey, (a: MediaWithTags, b: MediaWithTags) => number> = {
  recent: (a, b) => b.imported_at - a.imported_at,
  rating: (a, b) => b.rating - a.rating,
  name: (a, b) => nameCollator.compare(a.name ?? '', b.name ?? ''),
};

// The name search, the favourites switch and the tag filter in one pass, then a stable sort
// (equal keys keep the back end's order). A new list every time; `list` is not changed.
export function visibleMedia(list: MediaWithTags[], o: VisibleOptions): MediaWithTags[] {
  const needle = o.searchText.trim().toLowerCase();
  const { favoritesOnly, tagFilter } = o;
  const narrowed =
    needle === '' && !favoritesOnly && tagFilter === null
      ? list.slice()
      : list.filter(
          (m) =>
            (needle === '' || (m.name ?? '').toLowerCase().includes(needle)) &&
            (!favoritesOnly || m.favorite) &&
            (tagFilter === null || m.tags.some((t) => t.id === tagFilter)),
        );
  return narrowed.sort(compareBy[o.sortKey]);
}

function sameTags(a: TagRow[], b: TagRow[]): boolean {
  return a.length === b.length && a.every((t, i) => t.id === b[i].id && t.name === b[i].name);
}

function sameMedia(a: MediaWithTags, b: MediaWithTags): boolean {
  const keys = Object.keys(b) as (keyof MediaWithTags)[];
  if (keys.length !== Object.keys(a).length) return false;
  return keys.every((k) => (k === 'tags' ? Array.isArray(a.tags) && sameTags(a.tags, b.tags) : a[k] === b[k]));
}

// `next` with each item that equals the item of the same id in `previous` replaced by that item,
// or `previous` itself when both hold equal items in the same order. A reload that changed one
// media thus hands the grid the same objects for every other one, and its tiles do not render again.
export function keepUnchanged(previous: MediaWithTags[], next: MediaWithTags[]): MediaWithTags[] {
  const before = new Map(previous.map((m) => [m.id, m]));
  let changed = previous.length !== next.length;
  const kept = next.map((m, i) => {
    const old = before.get(m.id);
    const same = old !== undefined && sameMedia(old, m);
    if (!same || previous[i] !== old) changed = true;
    return same ? old : m;
  });
  return changed ? kept : previous;
}
