// The back end's answers as the gallery reads them (snake_case keys, as the commands write them).

export interface TagRow {
  id: string;
  name: string;
}

export interface CategoryWithCount {
  id: string;
  parent_id: string | null;
  name: string;
  confidentiality: string;
  created_at: number;
  media_count: number;
}

export interface MediaWithTags {
  id: string;
  category_id: string;
  album_id: string | null;
  kind: string;
  name: string | null;
  rating: number;
  mime: string;
  object_path: string;
  thumbnail_path: string | null;
  original_hash: string;
  size_bytes: number;
  favorite: boolean;
  imported_at: number;
  deleted_at: number | null;
  tags: TagRow[];
}

export interface AuditLogRow {
  id: number;
  ts: number;
  event: string;
  detail: string | null;
}
