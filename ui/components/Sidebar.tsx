// The gallery's sidebar: quick filters and categories that choose the view, the creation,
// in-place renaming and deletion of categories, and the footer (backup, audit log, appearance,
// lock). Failures go to the gallery's one error line through `onError`.
import {
  useRef,
  useState,
  type Dispatch,
  type FormEvent,
  type KeyboardEvent,
  type ReactNode,
  type SetStateAction,
} from 'react';
import { invoke, openDialog } from '../bridge';
import { errorText } from '../errors';
import {
  FolderPlusIcon,
  HistoryIcon,
  PaletteIcon,
  PencilIcon,
  PhotoIcon,
  PowerIcon,
  SaveIcon,
  StarIcon,
  TrashIcon,
  VideoIcon,
} from '../icons';
import logoUrl from '../assets/logo.png';
import type { CategoryWithCount } from './types';

export type FilterKey = 'favorites' | 'videos' | 'photos' | 'recent';

// The current view; every click makes a new object, so that choosing the view already shown
// loads it again.
export type Selection = { type: 'filter'; filter: FilterKey } | { type: 'category'; id: string } | null;

export const quickFilters: readonly { key: FilterKey; label: string; icon: ReactNode }[] = [
  { key: 'favorites', label: 'Favoris', icon: <StarIcon size={15} /> },
  { key: 'videos', label: 'Vidéos', icon: <VideoIcon size={15} /> },
  { key: 'photos', label: 'Photos', icon: <PhotoIcon size={15} /> },
  { key: 'recent', label: 'Récents', icon: <HistoryIcon size={15} /> },
];

export const confidentialityLevels = [
  { value: 'NORMAL', label: 'Normal' },
  { value: 'PROTECTED', label: 'Protégé' },
  { value: 'PRIVATE', label: 'Privé' },
  { value: 'ULTRA_PRIVATE', label: 'Ultra-privé' },
] as const;

const levelLabel = (level: string) => confidentialityLevels.find((l) => l.value === level)?.label ?? level;

const LOCK_TITLE =
  'Verrouille immédiatement le coffre, invalide toutes les sessions de lecture en cours, et exige une ré-authentification complète.';

export function deleteQuestion(category: Pick<CategoryWithCount, 'name' | 'media_count'>): string {
  const n = category.media_count;
  if (n > 0) {
    return `Supprimer "${category.name}" mettra aussi ses ${n} média${n > 1 ? 's' : ''} à la corbeille. Continuer ?`;
  }
  return `Supprimer la catégorie "${category.name}" ?`;
}

export interface SidebarProps {
  categoryList: CategoryWithCount[];
  selection: Selection;
  onSelect: Dispatch<SetStateAction<Selection>>;
  // Reloads the category list; rejects with the error text.
  loadCategories: () => Promise<void>;
  onError: (text: string) => void;
  onShowAudit: () => void;
  onShowAppearance: () => void;
  onLock: () => void;
}

export function Sidebar(props: SidebarProps) {
  const { categoryList, selection, onSelect, loadCategories, onError } = props;
  const [newCategoryName, setNewCategoryName] = useState('');
  const [newCategoryLevel, setNewCategoryLevel] = useState('NORMAL');
  const [showNewCategory, setShowNewCategory] = useState(false);
  const [renamingId, setRenamingIdState] = useState<string | null>(null);
  // Read by the commit, so that the blur which follows the field's closing (after Enter or
  // Escape) finds no id and commits nothing.
  const renamingRef = useRef<string | null>(null);
  const setRenamingId = (id: string | null) => {
    renamingRef.current = id;
    setRenamingIdState(id);
  };
  const [renameText, setRenameText] = useState('');
  const [backupStatus, setBackupStatus] = useState<string | null>(null);

  const reportTo = (error: unknown) => onError(errorText(error));

  async function createCategory(event: FormEvent) {
    event.preventDefault();
    const name = newCategoryName.trim();
    if (!name) return;
    try {
      await invoke('category_create', { name, parentId: null, confidentiality: newCategoryLevel });
    } catch (error) {
      reportTo(error);
      return;
    }
    setNewCategoryName('');
    setShowNewCategory(false);
    await loadCategories().catch(reportTo);
  }

  async function commitRename() {
    const id = renamingRef.current;
    setRenamingId(null);
    if (id === null) return;
    const name = renameText.trim();
    if (!name) return;
    try {
      await invoke('category_rename', { categoryId: id, name });
      await loadCategories();
    } catch (error) {
      reportTo(error);
    }
  }

  function renameKey(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === 'Enter') {
      event.preventDefault();
      void commitRename();
    } else if (event.key === 'Escape') {
      setRenamingId(null);
    }
  }

  async function deleteCategory(category: CategoryWithCount) {
    if (!window.confirm(deleteQuestion(category))) return;
    try {
      await invoke('category_delete', { categoryId: category.id });
      // The view may have changed while the call ran: only the one current now is judged.
      onSelect((current) => (current?.type === 'category' && current.id === category.id ? null : current));
      await loadCategories();
    } catch (error) {
      reportTo(error);
    }
  }

  async function backup() {
    const dest = await openDialog({ directory: true, title: 'Destination de la sauvegarde' });
    if (typeof dest !== 'string') return;
    setBackupStatus('Sauvegarde en cours…');
    try {
      const name = await invoke('backup_vault', { destDir: dest });
      setBackupStatus(`Sauvegarde créée : ${name}`);
    } catch (error) {
      setBackupStatus(null);
      reportTo(error);
    }
  }

  const isActive = (s: NonNullable<Selection>) =>
    s.type === 'filter'
      ? selection?.type === 'filter' && selection.filter === s.filter
      : selection?.type === 'category' && selection.id === s.id;
  const navClass = (s: NonNullable<Selection>) => (isActive(s) ? 'nav-item active' : 'nav-item');

  return (
    <aside className="sidebar">
      <div className="sidebar-brand">
        <img src={logoUrl} alt="Ferrolanth" />
      </div>
      <div className="sidebar-scroll">
        <section className="nav-section">
          <h3>Filtres rapides</h3>
          <div className="nav-list">
            {quickFilters.map((f) => {
              const s = { type: 'filter', filter: f.key } as const;
              return (
                <button key={f.key} type="button" className={navClass(s)} onClick={() => onSelect({ ...s })}>
                  <span className="nav-item-icon">{f.icon}</span>
                  <span className="nav-item-label">{f.label}</span>
                </button>
              );
            })}
          </div>
        </section>
        <section className="nav-section">
          <div className="nav-section-header">
            <h3>Catégories</h3>
            <button
              type="button"
              className="icon-button subtle"
              title="Nouvelle catégorie"
              aria-label="Nouvelle catégorie"
              onClick={() => setShowNewCategory((shown) => !shown)}
            >
              <FolderPlusIcon size={15} />
            </button>
          </div>
          {showNewCategory && (
            <form className="new-category-form" onSubmit={createCategory}>
              <input
                type="text"
                placeholder="Nom de la catégorie"
                value={newCategoryName}
                onChange={(e) => setNewCategoryName(e.target.value)}
                autoFocus
              />
              <select value={newCategoryLevel} onChange={(e) => setNewCategoryLevel(e.target.value)}>
                {confidentialityLevels.map((l) => (
                  <option key={l.value} value={l.value}>
                    {l.label}
                  </option>
                ))}
              </select>
              <button type="submit" className="primary-button">
                Créer
              </button>
            </form>
          )}
          <div className="nav-list">
            {categoryList.length === 0 && <div className="hint">Aucune catégorie pour l'instant.</div>}
            {categoryList.map((c) => (
              <div key={c.id} className="category-row">
                {renamingId === c.id ? (
                  <input
                    type="text"
                    className="category-rename-input"
                    value={renameText}
                    onChange={(e) => setRenameText(e.target.value)}
                    onKeyDown={renameKey}
                    onBlur={() => void commitRename()}
                    autoFocus
                  />
                ) : (
                  <>
                    <button
                      type="button"
                      className={navClass({ type: 'category', id: c.id })}
                      onClick={() => onSelect({ type: 'category', id: c.id })}
                    >
                      <span className="nav-item-label">{c.name}</span>
                      <span className="nav-item-meta">
                        <span className="media-count">{c.media_count}</span>
                        <span className={`badge badge-${c.confidentiality.toLowerCase()}`}>
                          {levelLabel(c.confidentiality)}
                        </span>
                      </span>
                    </button>
                    <div className="category-actions">
                      <button
                        type="button"
                        className="icon-button subtle"
                        title="Renommer"
                        aria-label="Renommer"
                        onClick={() => {
                          setRenamingId(c.id);
                          setRenameText(c.name);
                        }}
                      >
                        <PencilIcon size={12} />
                      </button>
                      <button
                        type="button"
                        className="icon-button subtle danger"
                        title="Supprimer"
                        aria-label="Supprimer"
                        onClick={() => void deleteCategory(c)}
                      >
                        <TrashIcon size={12} />
                      </button>
                    </div>
                  </>
                )}
              </div>
            ))}
          </div>
        </section>
      </div>
      <div className="sidebar-footer">
        <div className="utility-row">
          <button type="button" className="icon-button subtle" title="Sauvegarder le coffre" onClick={() => void backup()}>
            <SaveIcon size={16} />
          </button>
          <button type="button" className="icon-button subtle" title="Journal d'audit" onClick={props.onShowAudit}>
            <HistoryIcon size={16} />
          </button>
          <button type="button" className="icon-button subtle" title="Apparence" onClick={props.onShowAppearance}>
            <PaletteIcon size={16} />
          </button>
        </div>
        {backupStatus !== null && <p className="hint">{backupStatus}</p>}
        <button type="button" className="lock-button" title={LOCK_TITLE} onClick={props.onLock}>
          <PowerIcon size={16} />
          {' Verrouiller (Lockdown)'}
        </button>
      </div>
    </aside>
  );
}
