// The screen of an open vault. It is created afresh at each unlock and removed at each lock, so
// all of its state starts anew every time.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { errorText } from '../errors';
import { loadAccent, loadThumbSize } from '../appearance';
import { FolderPlusIcon } from '../icons';
import { AppearancePanel, AuditPanel } from './Panels';
import { quickFilters, Sidebar, type Selection } from './Sidebar';
import type { CategoryWithCount, TagRow } from './types';

export interface GalleryViewProps {
  // The gate's lock action: locks the vault and, once that succeeded, returns to the unlock form.
  onLock: () => void;
}

export function viewTitle(selection: NonNullable<Selection>, categories: CategoryWithCount[]): string {
  if (selection.type === 'category') return categories.find((c) => c.id === selection.id)?.name ?? '';
  return quickFilters.find((f) => f.key === selection.filter)?.label ?? '';
}

export function GalleryView({ onLock }: GalleryViewProps) {
  const [categoryList, setCategoryList] = useState<CategoryWithCount[]>([]);
  const [, setTagList] = useState<TagRow[]>([]);
  const [selection, setSelection] = useState<Selection>(null);
  const [errorLine, setErrorLine] = useState<string | null>(null);
  const [showAudit, setShowAudit] = useState(false);
  const [showAppearance, setShowAppearance] = useState(false);
  const [accent, setAccent] = useState(loadAccent);
  const [thumbSize, setThumbSize] = useState(loadThumbSize);

  const loadCategories = useCallback(async () => {
    setCategoryList(await invoke<CategoryWithCount[]>('category_list'));
  }, []);

  const loadTags = useCallback(() => {
    invoke<TagRow[]>('tag_list').then(setTagList, () => {});
  }, []);

  useEffect(() => {
    loadCategories().catch((error) => setErrorLine(errorText(error)));
    loadTags();
  }, [loadCategories, loadTags]);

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
      <main className="content">
        {selection === null ? (
          <div className="empty-state">
            <FolderPlusIcon size={40} />
            <p>Sélectionnez un filtre ou une catégorie pour commencer.</p>
          </div>
        ) : (
          <>
            <div className="content-header">
              <h2 className="view-title">{viewTitle(selection, categoryList)}</h2>
            </div>
            {errorLine !== null && <p className="error">{errorLine}</p>}
          </>
        )}
      </main>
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
