import { fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type Backend, deferred, failWith, installBackend, settle } from '../test/backend';
import { GalleryView } from './GalleryView';
import { deleteQuestion } from './Sidebar';
import type { CategoryWithCount } from './types';

vi.mock('../bridge', () => import('../test/bridgeMock'));

let backend: Backend;
let categories: CategoryWithCount[];

const category = (id: string, name: string, confidentiality = 'NORMAL', media_count = 0): CategoryWithCount => ({
  id,
  parent_id: null,
  name,
  confidentiality,
  created_at: 1,
  media_count,
});

beforeEach(() => {
  backend = installBackend();
  categories = [category('c1', 'Voyages', 'PROTECTED', 3), category('c2', 'Famille', 'NORMAL', 0)];
  backend.commands.category_list = () => categories;
  backend.commands.tag_list = () => [];
  backend.commands.media_list = () => [];
  backend.commands.media_list_filtered = () => [];
});

async function showGallery(onLock = () => {}) {
  render(<GalleryView onLock={onLock} />);
  await settle();
}

const button = (name: string) => screen.getByRole('button', { name });
const errorLine = () => document.querySelector('.content .error')?.textContent ?? null;
const sidebar = () => within(document.querySelector('.sidebar') as HTMLElement);
const entry = (name: string) => sidebar().getByText(name).closest('.category-row') as HTMLElement;
const categoryButton = (name: string) => sidebar().getByText(name).closest('button') as HTMLElement;
const title = () => document.querySelector('.view-title')?.textContent ?? null;

describe('GalleryView: when shown', () => {
  it('loads the categories then the tags, chooses no view and lists the categories with count and level badge', async () => {
    await showGallery();
    expect(backend.calls.slice(0, 2)).toEqual([
      { cmd: 'category_list', args: {} },
      { cmd: 'tag_list', args: {} },
    ]);
    expect(screen.getByText('Sélectionnez un filtre ou une catégorie pour commencer.')).toBeInTheDocument();
    const row = entry('Voyages');
    expect(within(row).getByText('3')).toHaveClass('media-count');
    expect(within(row).getByText('Protégé')).toHaveClass('badge', 'badge-protected');
    expect(within(entry('Famille')).getByText('Normal')).toHaveClass('badge', 'badge-normal');
    expect([...document.querySelectorAll('.nav-section:first-child .nav-item-label')].map((e) => e.textContent)).toEqual([
      'Favoris',
      'Vidéos',
      'Photos',
      'Récents',
    ]);
  });

  it('shows the hint for an empty category list, and a failed list in the error line once a view is chosen', async () => {
    backend.commands.category_list = failWith('coffre verrouillé');
    await showGallery();
    expect(screen.getByText("Aucune catégorie pour l'instant.")).toHaveClass('hint');
    expect(errorLine()).toBeNull();
    fireEvent.click(button('Récents'));
    await settle();
    expect(errorLine()).toBe('coffre verrouillé');
  });

  it('marks the chosen view active and titles it', async () => {
    await showGallery();
    fireEvent.click(button('Photos'));
    await settle();
    expect(button('Photos')).toHaveClass('nav-item', 'active');
    expect(title()).toBe('Photos');
    fireEvent.click(categoryButton('Voyages'));
    await settle();
    expect(button('Photos')).not.toHaveClass('active');
    expect(categoryButton('Voyages')).toHaveClass('active');
    expect(title()).toBe('Voyages');
  });
});

describe('GalleryView: creating a category', () => {
  async function openForm() {
    fireEvent.click(button('Nouvelle catégorie'));
    return screen.getByPlaceholderText('Nom de la catégorie') as HTMLInputElement;
  }

  it('sends the trimmed name with no parent and the chosen level, hides the form and reloads; the level stays', async () => {
    backend.commands.category_create = () => 'new-id';
    await showGallery();
    const field = await openForm();
    expect(field).toHaveFocus();
    fireEvent.change(field, { target: { value: '  Plage  ' } });
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'ULTRA_PRIVATE' } });
    fireEvent.click(button('Créer'));
    await settle();
    expect(backend.callsOf('category_create')).toEqual([
      { name: 'Plage', parentId: null, confidentiality: 'ULTRA_PRIVATE' },
    ]);
    expect(backend.callsOf('category_list')).toHaveLength(2);
    expect(screen.queryByPlaceholderText('Nom de la catégorie')).toBeNull();
    const again = await openForm();
    expect(again.value).toBe('');
    expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe('ULTRA_PRIVATE');
  });

  it('does nothing for a name of spaces only', async () => {
    await showGallery();
    fireEvent.change(await openForm(), { target: { value: '   ' } });
    fireEvent.submit(document.querySelector('.new-category-form')!);
    await settle();
    expect(backend.callsOf('category_create')).toEqual([]);
  });

  it('keeps the form with its text and shows the failure', async () => {
    backend.commands.category_create = failWith('une catégorie porte déjà ce nom');
    await showGallery();
    fireEvent.change(await openForm(), { target: { value: 'Voyages' } });
    fireEvent.click(button('Créer'));
    await settle();
    fireEvent.click(button('Récents'));
    await settle();
    expect(errorLine()).toBe('une catégorie porte déjà ce nom');
    expect((screen.getByPlaceholderText('Nom de la catégorie') as HTMLInputElement).value).toBe('Voyages');
  });
});

describe('GalleryView: renaming a category in place', () => {
  async function startRename(name: string) {
    fireEvent.click(within(entry(name)).getByRole('button', { name: 'Renommer' }));
    const field = document.querySelector('.category-rename-input') as HTMLInputElement;
    expect(field).toHaveFocus();
    expect(field.value).toBe(name);
    return field;
  }

  it('commits the trimmed name on Enter, once, then reloads; an unchanged name is sent too', async () => {
    backend.commands.category_rename = () => null;
    await showGallery();
    const field = await startRename('Voyages');
    fireEvent.change(field, { target: { value: ' Vacances ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.blur(field);
    await settle();
    expect(document.querySelector('.category-rename-input')).toBeNull();
    fireEvent.blur(await startRename('Famille'));
    await settle();
    expect(backend.callsOf('category_rename')).toEqual([
      { categoryId: 'c1', name: 'Vacances' },
      { categoryId: 'c2', name: 'Famille' },
    ]);
    expect(backend.callsOf('category_list')).toHaveLength(3);
  });

  it('sends nothing for Escape or a name of spaces only', async () => {
    await showGallery();
    const field = await startRename('Voyages');
    fireEvent.change(field, { target: { value: 'Autre' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    fireEvent.blur(field);
    const blank = await startRename('Voyages');
    fireEvent.change(blank, { target: { value: '   ' } });
    fireEvent.keyDown(blank, { key: 'Enter' });
    await settle();
    expect(backend.callsOf('category_rename')).toEqual([]);
    expect(categoryButton('Voyages')).toBeInTheDocument();
    expect(errorLine()).toBeNull();
  });

  it('shows a failed rename in the error line', async () => {
    backend.commands.category_rename = failWith('catégorie introuvable');
    await showGallery();
    fireEvent.click(button('Favoris'));
    await settle();
    const field = await startRename('Voyages');
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(errorLine()).toBe('catégorie introuvable');
  });
});

describe('GalleryView: deleting a category', () => {
  it.each([
    [category('a', 'Voyages', 'NORMAL', 3), 'Supprimer "Voyages" mettra aussi ses 3 médias à la corbeille. Continuer ?'],
    [category('a', 'Voyages', 'NORMAL', 1), 'Supprimer "Voyages" mettra aussi ses 1 média à la corbeille. Continuer ?'],
    [category('a', 'Famille', 'NORMAL', 0), 'Supprimer la catégorie "Famille" ?'],
  ])('asks %#: %s', (c, question) => {
    expect(deleteQuestion(c)).toBe(question);
  });

  it('sends nothing when the question is declined', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    await showGallery();
    fireEvent.click(within(entry('Voyages')).getByRole('button', { name: 'Supprimer' }));
    await settle();
    expect(confirm).toHaveBeenCalledWith('Supprimer "Voyages" mettra aussi ses 3 médias à la corbeille. Continuer ?');
    expect(backend.callsOf('category_delete')).toEqual([]);
  });

  it('deleting the category shown returns to the no-view message; another one leaves the view alone', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    backend.commands.category_delete = () => null;
    await showGallery();
    fireEvent.click(categoryButton('Voyages'));
    await settle();
    fireEvent.click(within(entry('Famille')).getByRole('button', { name: 'Supprimer' }));
    await settle();
    expect(title()).toBe('Voyages');
    fireEvent.click(within(entry('Voyages')).getByRole('button', { name: 'Supprimer' }));
    await settle();
    expect(backend.callsOf('category_delete')).toEqual([{ categoryId: 'c2' }, { categoryId: 'c1' }]);
    expect(backend.callsOf('category_list')).toHaveLength(3);
    expect(screen.getByText('Sélectionnez un filtre ou une catégorie pour commencer.')).toBeInTheDocument();
  });

  it.each([
    ['Voyages', 'Photos', 'Photos'],
    ['Photos', 'Voyages', null],
  ])('judges the view current when the deletion answers: shown %s, then %s chosen during the call, gives title %s (null: no view)', async (before, during, expected) => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const answer = deferred<null>();
    backend.commands.category_delete = () => answer.promise;
    await showGallery();
    fireEvent.click(sidebar().getByText(before).closest('button')!);
    await settle();
    fireEvent.click(within(entry('Voyages')).getByRole('button', { name: 'Supprimer' }));
    await settle();
    fireEvent.click(sidebar().getByText(during).closest('button')!);
    await settle();
    answer.resolve(null);
    await settle();
    expect(title()).toBe(expected);
  });
});

describe('GalleryView: footer', () => {
  it('backs up into the chosen folder and shows the new folder name; a cancelled dialog sends nothing', async () => {
    backend.commands.backup_vault = () => 'ferrolanth-backup-20261216-092500';
    await showGallery();
    backend.dialogAnswers.push(null, '/media/disk');
    fireEvent.click(screen.getByTitle('Sauvegarder le coffre'));
    await settle();
    expect(backend.callsOf('backup_vault')).toEqual([]);
    fireEvent.click(screen.getByTitle('Sauvegarder le coffre'));
    await settle();
    expect(backend.dialogOptions[1]).toEqual({ directory: true, title: 'Destination de la sauvegarde' });
    expect(backend.callsOf('backup_vault')).toEqual([{ destDir: '/media/disk' }]);
    expect(screen.getByText('Sauvegarde créée : ferrolanth-backup-20261216-092500')).toHaveClass('hint');
  });

  it('shows the status while the backup runs and replaces it by the error line on failure', async () => {
    let fail!: (text: string) => void;
    backend.commands.backup_vault = () => new Promise((_, reject) => (fail = reject));
    await showGallery();
    fireEvent.click(button('Récents'));
    backend.dialogAnswers.push('/media/disk');
    fireEvent.click(screen.getByTitle('Sauvegarder le coffre'));
    await settle();
    expect(screen.getByText('Sauvegarde en cours…')).toBeInTheDocument();
    fail('espace disque insuffisant');
    await settle();
    expect(screen.queryByText('Sauvegarde en cours…')).toBeNull();
    expect(errorLine()).toBe('espace disque insuffisant');
  });

  it('opens the two panels and calls the lock action', async () => {
    backend.commands.audit_log_list = () => [];
    const onLock = vi.fn();
    await showGallery(onLock);
    fireEvent.click(screen.getByTitle('Apparence'));
    expect(screen.getByText('Apparence', { selector: 'h2' })).toBeInTheDocument();
    fireEvent.click(screen.getByTitle("Journal d'audit"));
    await settle();
    expect(document.querySelector('.audit-panel')).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Verrouiller \(Lockdown\)/ }));
    expect(onLock).toHaveBeenCalledTimes(1);
  });
});
