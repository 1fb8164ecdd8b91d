// What the grid shows of a loaded list, and how a reloaded list keeps the items that did not
// change. Both are one pass over the list (plus the sort), so that a list of tens of thousands of
// media stays quick to search, sort and filter on the page.
import { IncrementalSort } from './incrementalSort';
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

const compareBy: Record<Exclude<SortKey, 'name'>, (a: MediaWithTags, b: MediaWithTags) => number> = {
  recent: (a, b) => b.imported_at - a.imported_at,
  rating: (a, b) => b.rating - a.rating,
};

// Work on the name order done in one stretch of idle time, short enough not to hold up a frame.
const IDLE_SLICE_MS = 4;
const IDLE_START_MS = 50;

// What the views of one loaded list share, each computed the first time a view needs it: the
// names in lower case for the search, and each media's place in the name order. The collator is
// by far the dearest part of a sort, so a list is put in name order once, whatever is searched,
// filtered or sorted after, and `prepareNameOrder` does it in the page's idle time ahead of need,
// after the names in lower case, so that the first search does not wait for them either.
export class ListIndex {
  // The names in lower case of the list's first media, all of them once `lowered` has run.
  private lowerNames: string[] = [];
  private nameRanks: Int32Array | null = null;
  private nameSort: IncrementalSort | null = null;
  private idleWork: ReturnType<typeof setTimeout> | null = null;

  constructor(readonly list: readonly MediaWithTags[]) {}

  // The index of `list`, a reload of the list of `previous`: when every position holds a media of
  // the same name as before (a rating, a mark or a tag changed), the names lowered and the name
  // order made so far still hold and are taken over, so that a change does not sort the whole list
  // through the collator again. `previous` must not be used after.
  static following(previous: ListIndex | null, list: readonly MediaWithTags[]): ListIndex {
    const index = new ListIndex(list);
    if (previous === null || !sameNames(previous.list, list)) return index;
    previous.stop();
    index.lowerNames = previous.lowerNames;
    index.nameRanks = previous.nameRanks;
    index.nameSort = previous.nameSort;
    return index;
  }

  lowered(): string[] {
    this.lowerUntil(Infinity);
    return this.lowerNames;
  }

  // Lowers the names still to do until `deadline` (performance.now()); answers whether all are.
  private lowerUntil(deadline: number): boolean {
    const { list, lowerNames } = this;
    while (lowerNames.length < list.length) {
      lowerNames.push((list[lowerNames.length].name ?? '').toLowerCase());
      if (lowerNames.length % 1024 === 0 && performance.now() >= deadline) break;
    }
    return lowerNames.length === list.length;
  }

  // By position in the list: the place of that media in the name order, equal names in list order.
  // Finishes at once whatever the idle work has left.
  ranks(): Int32Array {
    if (this.nameRanks === null) {
      const order = this.sorter().order();
      const ranks = new Int32Array(order.length);
      order.forEach((position, rank) => (ranks[position] = rank));
      this.nameRanks = ranks;
      this.nameSort = null;
      this.stop();
    }
    return this.nameRanks;
  }

  // Starts lowering the names and putting the list in name order, a slice at a time, whenever the
  // page is idle; the first slice waits a moment, so that the list's first tiles are painted before.
  prepareNameOrder(): void {
    if ((this.nameRanks !== null && this.lowerNames.length === this.list.length) || this.idleWork !== null) return;
    const slice = () => {
      this.idleWork = null;
      const deadline = performance.now() + IDLE_SLICE_MS;
      if (this.lowerUntil(deadline) && (this.nameRanks !== null || this.sorter().run(deadline))) this.ranks();
      else this.idleWork = setTimeout(slice, 0);
    };
    this.idleWork = setTimeout(slice, IDLE_START_MS);
  }

  // Ends the idle work (the list is no longer shown); what was done is kept.
  stop(): void {
    if (this.idleWork !== null) clearTimeout(this.idleWork);
    this.idleWork = null;
  }

  private sorter(): IncrementalSort {
    if (this.nameSort === null) {
      const names = this.list.map((m) => m.name ?? '');
      this.nameSort = new IncrementalSort(names.length, (a, b) => nameCollator.compare(names[a], names[b]));
    }
    return this.nameSort;
  }
}

// The name search, the favourites switch and the tag filter in one pass, then a stable sort
// (equal keys keep the back end's order). `list` is not changed; the answer is `list` itself when
// nothing narrows it and it is in order already (the back end answers newest first, the page's
// first order). `index` must be the index of `list`; views of one list given one index share its
// work.
export function visibleMedia(
  list: readonly MediaWithTags[],
  o: VisibleOptions,
  index: ListIndex = new ListIndex(list),
): readonly MediaWithTags[] {
  const needle = o.searchText.trim().toLowerCase();
  const { favoritesOnly, tagFilter } = o;
  const narrowed = needle !== '' || favoritesOnly || tagFilter !== null;
  if (!narrowed && o.sortKey !== 'name' && inOrder(list, compareBy[o.sortKey])) return list;
  const lowered = needle === '' ? null : index.lowered();
  const kept: number[] = [];
  for (let i = 0; i < list.length; i++) {
    const m = list[i];
    if (lowered !== null && !lowered[i].includes(needle)) continue;
    if (favoritesOnly && !m.favorite) continue;
    if (tagFilter !== null && !m.tags.some((t) => t.id === tagFilter)) continue;
    kept.push(i);
  }
  if (o.sortKey === 'name') {
    const ranks = index.ranks();
    kept.sort((a, b) => ranks[a] - ranks[b]);
  } else {
    const compare = compareBy[o.sortKey];
    kept.sort((a, b) => compare(list[a], list[b]));
  }
  return kept.map((i) => list[i]);
}

function inOrder(list: readonly MediaWithTags[], compare: (a: MediaWithTags, b: MediaWithTags) => number): boolean {
  for (let i = 1; i < list.length; i++) if (compare(list[i - 1], list[i]) > 0) return false;
  return true;
}

function sameNames(a: readonly MediaWithTags[], b: readonly MediaWithTags[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i] && (a[i].name ?? '') !== (b[i].name ?? '')) return false;
  return true;
}

function sameTags(a: TagRow[], b: TagRow[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i].id !== b[i].id || a[i].name !== b[i].name) return false;
  return true;
}

// Field by field, without making anything and each read at its own place: a reload compares tens
// of thousands of media. The fields that change most often come first.
function sameMedia(a: MediaWithTags, b: MediaWithTags): boolean {
  return (
    a.id === b.id && a.rating === b.rating && a.favorite === b.favorite && a.name === b.name &&
    a.deleted_at === b.deleted_at && a.thumbnail_path === b.thumbnail_path && a.kind === b.kind && a.mime === b.mime &&
    a.size_bytes === b.size_bytes && a.imported_at === b.imported_at && a.category_id === b.category_id &&
    a.album_id === b.album_id && a.object_path === b.object_path && a.original_hash === b.original_hash &&
    sameTags(a.tags, b.tags)
  );
}

// The fields that sameMedia compares: the type check fails here when MediaWithTags gains one.
const compared = [
  'id', 'rating', 'favorite', 'name', 'deleted_at', 'thumbnail_path', 'kind', 'mime', 'size_bytes', 'imported_at',
  'category_id', 'album_id', 'object_path', 'original_hash', 'tags',
] as const;
export const everyFieldCompared: Exclude<keyof MediaWithTags, (typeof compared)[number]> extends never ? true : never = true;

// `next` with each item that equals the item of the same id in `previous` replaced by that item,
// or `previous` itself when both hold equal items in the same order. A reload that changed one
// media thus hands the grid the same objects for every other one, and its tiles do not render again.
// A reload in the same order compares each media with the one in its place; only a changed order
// looks the others up by id.
export function keepUnchanged(previous: MediaWithTags[], next: MediaWithTags[]): MediaWithTags[] {
  if (previous.length === 0) return next;
  let byId: Map<string, MediaWithTags> | null = null;
  let changed = previous.length !== next.length;
  const kept = new Array<MediaWithTags>(next.length);
  for (let i = 0; i < next.length; i++) {
    const m = next[i];
    let old: MediaWithTags | undefined = previous[i];
    if (old === undefined || old.id !== m.id) {
      changed = true;
      byId ??= new Map(previous.map((p) => [p.id, p]));
      old = byId.get(m.id);
    }
    if (old !== undefined && sameMedia(old, m)) kept[i] = old;
    else {
      kept[i] = m;
      changed = true;
    }
  }
  return changed ? kept : previous;
}
