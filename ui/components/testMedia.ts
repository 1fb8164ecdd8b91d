// Media items as the listings answer them, for the page's tests.
import type { MediaWithTags, TagRow } from './types';

export function mediaItem(id: string, fields: Partial<MediaWithTags> = {}): MediaWithTags {
  return {
    id,
    category_id: 'c1',
    album_id: null,
    kind: 'photo',
    name: id,
    rating: 0,
    mime: 'image/png',
    object_path: `objects/${id}.bin`,
    thumbnail_path: null,
    original_hash: '0'.repeat(64),
    size_bytes: 1000,
    favorite: false,
    imported_at: 100,
    deleted_at: null,
    tags: [] as TagRow[],
    ...fields,
  };
}
