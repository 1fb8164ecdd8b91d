// The screen of an open vault. It is created afresh at each unlock and removed at each lock, so
// all of its state starts anew every time.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, onDragDropEvent, openDialog } from '../bridge';
import { errorText } from '../errors';
import { loadAccent, loadThumbSize } from '../appearance';
import { CheckCircleIcon, FolderPlusIcon, StarIcon, UploadIcon } from '../icons';
import { BulkBar } from './BulkBar';
import { MediaGrid } from './MediaGrid';
import { MediaViewer } from './MediaViewer';
import { useCollectAfterClose } from './collectWhenIdle';
import { AppearancePanel, AuditPanel } from './Panels';
import { quickFilters, Sidebar, type Selection } from './Sidebar';
import type { CategoryWithCount, MediaWithTags, TagRow } from './types';
import { keepUnchanged, ListIndex, visibleMedia, type SortKey } from './visibleList';

export interface GalleryViewProps {
  // The gate's lock action: locks the vault and, once that succeeded, returns to the unlock form.
  onLock: () => void;
}

export const sortOrders: readonly { key: SortKey; label: string }[] = [
  { key: 'recent', label: 'Plus récents' },
  { key: 'rating', label: 'Mieux notés' },
  { key: 'name', label: 'Nom (A-Z)' },
];

export const IMPORT_EXTENSIONS = [
  'jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'heic', 'heif', 'avif', 'mp4', 'mov', 'webm', 'mkv', 'avi',
];

export const DROP_OUTSIDE_CATEGORY = 'Choisissez une catégorie avant de déposer des fichiers.';

export function viewTitle(selection: NonNullable<Selection>, categories: CategoryWithCount[]): string {
  if (selection.type === 'category') return categories.find((c) => c.id === selection.id)?.name ?? '';
  return quickFilters.find((f) => f.key === selection.filter)?.label ?? '';
}

const noSelection: ReadonlySet<string> = new Set();

function loadListFor(selection: NonNullable<Selection>): Promise<MediaWithTags[]> {
  return selection.type === 'category'
    ? invoke('media_list', { categoryId: selection.id })
    : invoke('media_list_filtered', { filter: selection.filter });
}

export function GalleryView({ onLock }: GalleryViewProps) {
  const [categoryList, setCategoryList] = useState<CategoryWithCount[]>([]);
  const [tagList, setTagList] = useState<TagRow[]>([]);
  const [selection, setSelection] = useState<Selection>(null);
  const [mediaList, setMediaList] = useState<MediaWithTags[]>([]);
  const [errorLine, setErrorLine] = useState<string | null>(null);
  const [showAudit, setShowAudit] = useState(false);
  const [showAppearance, setShowAppearance] = useState(false);
  const [accent, setAccent] = useState(loadAccent);
  const [thumbSize, setThumbSize] = useState(loadThumbSize);
  const [openMediaId, setOpenMediaId] = useState<string | null>(null);
  const [importing, setImporting] = useState(false);
  const [searchText, setSearchText] = useState('');
  const [sortKey, setSortKey] = useState<SortKey>('recent');
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const [tagFilter, setTagFilter] = useState<string | null>(null);
  const [multiSelect, setMultiSelect] = useState(false);
  // In the order of selection (a Set keeps its insertion order).
  const [selectedIds, setSelectedIds] = useState<ReadonlySet<string>>(noSelection);
  const [dragOver, setDragOver] = useState(false);

  // The view current at this moment, for reloads started by actions that outlive a render.
  const selectionRef = useRef<Selection>(null);
  selectionRef.current = selection;
  const contentRef = useRef<HTMLElement>(null);

  const showError = useCallback((error: unknown) => setErrorLine(errorText(error)), []);

  const loadCategories = useCallback(async () => {
    setCategoryList(await invoke('category_list'));
  }, []);

  const loadTags = useCallback(() => {
    invoke('tag_list').then(setTagList, () => {});
  }, []);

  // Stores the answer only while its view is still the current one, so that a slow answer of a
  // view already left never replaces the list shown under the new title. Media that did not change
  // keep their objects, so that their tiles do not render again.
  const loadList = useCallback(
    (view: NonNullable<Selection>) => {
      loadListFor(view).then((list) => {
        if (selectionRef.current === view) setMediaList((previous) => keepUnchanged(previous, list));
      }, showError);
    },
    [showError],
  );

  const refresh = useCallback(() => {
    const view = selectionRef.current;
    if (view !== null) loadList(view);
    loadTags();
  }, [loadList, loadTags]);

  useEffect(() => {
    loadCategories().catch(showError);
    loadTags();
  }, [loadCategories, loadTags, showError]);

  useEffect(() => {
    if (selection !== null) loadList(selection);
    else setMediaList([]);
    setMultiSelect(false);
    setSelectedIds(noSelection);
  }, [selection, loadList]);

  const importFiles = useCallback(
    async (paths: string[], categoryId: string) => {
      setImporting(true);
      setErrorLine(null);
      for (const srcPath of paths) {
        try {
          await invoke('import_media', { categoryId, albumId: null, srcPath });
        } catch (error) {
          showError(error);
        }
      }
      setImporting(false);
      refresh();
    },
    [refresh, showError],
  );

  // Renewed at every new selection, so that a drop imports into the view of that moment.
  useEffect(() => {
    let ended = false;
    let end: (() => void) | undefined;
    onDragDropEvent((event) => {
      if (event.type === 'enter' || event.type === 'over') setDragOver(true);
      else if (event.type === 'leave') setDragOver(false);
      else {
        setDragOver(false);
        if (selection?.type === 'category') void importFiles(event.paths, selection.id);
        else setErrorLine(DROP_OUTSIDE_CATEGORY);
      }
    }).then(
      (unlisten) => {
        if (ended) unlisten();
        else end = unlisten;
      },
      () => {},
    );
    return () => {
      ended = true;
      end?.();
    };
  }, [selection, importFiles]);

  async function importByDialog() {
    if (selection?.type !== 'category') return;
    const categoryId = selection.id;
    const answer = await openDialog({ multiple: true, filters: [{ name: 'Médias', extensions: IMPORT_EXTENSIONS }] });
    if (answer === null || answer === undefined) return;
    await importFiles(typeof answer === 'string' ? [answer] : answer, categoryId);
  }

  // A reload that left every name in its place keeps the name work of the list before it.
  const previousIndex = useRef<ListIndex | null>(null);
  const listIndex = useMemo(() => ListIndex.following(previousIndex.current, mediaList), [mediaList]);
  previousIndex.current = listIndex;
  useEffect(() => {
    listIndex.prepareNameOrder();
    return () => listIndex.stop();
  }, [listIndex]);
  const visibleList = useMemo(
    () => visibleMedia(mediaList, { searchText, favoritesOnly, tagFilter, sortKey }, listIndex),
    [mediaList, listIndex, searchText, favoritesOnly, tagFilter, sortKey],
  );

  // The viewer shows only while its media is in the visible list; it comes back with it.
  const openIndex = openMediaId === null ? -1 : visibleList.findIndex((m) => m.id === openMediaId);
  useCollectAfterClose(openIndex >= 0);

  function navigate(step: -1 | 1) {
    const target = visibleList[openIndex + step];
    if (openIndex >= 0 && target) setOpenMediaId(target.id);
  }

  // Stable while the mode stays, so that the memoised tiles render again only for their own change.
  const tileClicked = useCallback(
    (id: string) => {
      if (!multiSelect) {
        setOpenMediaId(id);
        return;
      }
      setSelectedIds((ids) => {
        const next = new Set(ids);
        if (!next.delete(id)) next.add(id);
        return next;
      });
    },
    [multiSelect],
  );

  // Each bulk action works on the ids selected when its button was pressed, one call at a time;
  // failures are ignored.
  async function eachSelected(call: (mediaId: string) => Promise<unknown>) {
    for (const mediaId of [...selectedIds]) {
      await call(mediaId).catch(() => {});
    }
  }

  async function bulkFavorite(favorite: boolean) {
    await eachSelected((mediaId) => invoke('media_set_favorite', { mediaId, favorite }));
    refresh();
  }

  async function bulkRate(rating: number) {
    await eachSelected((mediaId) => invoke('media_set_rating', { mediaId, rating }));
    refresh();
  }

  async function bulkTrash() {
    await eachSelected((mediaId) => invoke('media_soft_delete', { mediaId }));
    setSelectedIds(noSelection);
    refresh();
  }

  async function bulkTag(text: string) {
    const name = text.trim();
    if (!name) return;
    const ids = [...selectedIds];
    let tagId: string;
    try {
      tagId = await invoke('tag_get_or_create', { name });
    } catch {
      return;
    }
    for (const mediaId of ids) {
      await invoke('media_tag_add', { mediaId, tagId }).catch(() => {});
    }
    refresh();
  }

  const inCategory = selection?.type === 'category';

  return (
    <div className="gallery-shell">
      <Sidebar
        categoryList={categoryList}
        selection={selection}
        onSelect={setSelection}
        loadCategories={loadCategories}
        onError={setErrorLine}
        onShowAudit={() => setShowAudit(true)}
        onShowAppearance={() => setShowAppearance(true)}
        onLock={onLock}
      />
      <main ref={contentRef} className={dragOver ? 'content drop-active' : 'content'}>
        {selection === null ? (
          <div className="empty-state">
            <FolderPlusIcon size={40} />
            <p>Sélectionnez un filtre ou une catégorie pour commencer.</p>
          </div>
        ) : (
          <>
            <div className="content-header">
              <h2 className="view-title">{viewTitle(selection, categoryList)}</h2>
              <button
                type="button"
                className="primary-button"
                disabled={importing || !inCategory}
                title={inCategory ? undefined : 'Choisissez une catégorie pour importer'}
                onClick={() => void importByDialog()}
              >
                <UploadIcon size={16} /> {importing ? 'Import…' : 'Importer des fichiers'}
              </button>
              <button
                type="button"
                className={multiSelect ? 'active-toggle' : undefined}
                onClick={() => {
                  setMultiSelect((on) => !on);
                  setSelectedIds(noSelection);
                }}
              >
                <CheckCircleIcon size={15} checked={multiSelect} /> Sélection multiple
              </button>
              <input
                type="search"
                className="search-input"
                placeholder="Rechercher par nom…"
                value={searchText}
                onChange={(e) => setSearchText(e.target.value)}
              />
              <select aria-label="Tri" value={sortKey} onChange={(e) => setSortKey(e.target.value as SortKey)}>
                {sortOrders.map((o) => (
                  <option key={o.key} value={o.key}>
                    {o.label}
                  </option>
                ))}
              </select>
              <label className="favorites-toggle">
                <input type="checkbox" checked={favoritesOnly} onChange={(e) => setFavoritesOnly(e.target.checked)} />
                <StarIcon size={14} filled={favoritesOnly} /> Favoris
              </label>
              {tagList.length > 0 && (
                <select
                  aria-label="Tag"
                  value={tagFilter ?? ''}
                  onChange={(e) => setTagFilter(e.target.value === '' ? null : e.target.value)}
                >
                  <option value="">Tous les tags</option>
                  {tagList.map((t) => (
                    <option key={t.id} value={t.id}>
                      {t.name}
                    </option>
                  ))}
                </select>
              )}
            </div>
            {errorLine !== null && <p className="error">{errorLine}</p>}
            {inCategory && (
              <p className="hint drop-hint">Glissez-déposez des fichiers ici pour les importer directement.</p>
            )}
            <MediaGrid
              items={visibleList}
              scrollRef={contentRef}
              thumbSize={thumbSize}
              multiSelect={multiSelect}
              selectedIds={selectedIds}
              onActivate={tileClicked}
            />
          </>
        )}
      </main>
      {selectedIds.size > 0 && (
        <BulkBar
          count={selectedIds.size}
          allTags={tagList}
          onFavorite={() => void bulkFavorite(true)}
          onUnfavorite={() => void bulkFavorite(false)}
          onRate={(k) => void bulkRate(k)}
          onTag={(text) => void bulkTag(text)}
          onDelete={() => void bulkTrash()}
          onClear={() => setSelectedIds(noSelection)}
        />
      )}
      {openIndex >= 0 && (
        <MediaViewer
          media={visibleList[openIndex]}
          allTags={tagList}
          onClose={() => setOpenMediaId(null)}
          onChanged={refresh}
          onNavigate={navigate}
          hasPrev={openIndex > 0}
          hasNext={openIndex < visibleList.length - 1}
        />
      )}
      {showAppearance && (
        <AppearancePanel
          accent={accent}
          thumbSize={thumbSize}
          onAccentChange={setAccent}
          onThumbSizeChange={setThumbSize}
          onClose={() => setShowAppearance(false)}
        />
      )}
      {showAudit && <AuditPanel onClose={() => setShowAudit(false)} />}
    </div>
  );
}
