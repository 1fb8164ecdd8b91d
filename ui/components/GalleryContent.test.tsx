import { fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type Backend, deferred, failWith, installBackend, settle } from '../test/backend';
import { DROP_OUTSIDE_CATEGORY, GalleryView, IMPORT_EXTENSIONS } from './GalleryView';
import { visibleMedia, type VisibleOptions } from './visibleList';
import { mediaItem } from './testMedia';
import type { MediaWithTags } from './types';

vi.mock('../bridge', () => import('../test/bridgeMock'));

let backend: Backend;
let lists: Record<string, MediaWithTags[]>;

const beach = { id: 't1', name: 'plage' };
const snow = { id: 't2', name: 'neige' };

beforeEach(() => {
  backend = installBackend();
  lists = {
    c1: [
      mediaItem('m1', { name: 'Sunset', imported_at: 300, rating: 2, favorite: true, tags: [beach] }),
      mediaItem('m2', { name: null, imported_at: 200, rating: 5 }),
      mediaItem('m3', { name: 'aube', imported_at: 100, tags: [snow] }),
    ],
    recent: [mediaItem('r1', { name: 'Récente' })],
  };
  backend.commands.category_list = () => [
    { id: 'c1', parent_id: null, name: 'Voyages', confidentiality: 'NORMAL', created_at: 1, media_count: 3 },
  ];
  backend.commands.tag_list = () => [beach, snow];
  backend.commands.media_list = (args) => lists[args.categoryId] ?? [];
  backend.commands.media_list_filtered = (args) => lists[args.filter] ?? [];
});

async function showView(view: 'Voyages' | 'Récents' | 'Favoris' = 'Voyages') {
  render(<GalleryView onLock={() => {}} />);
  await settle();
  fireEvent.click(within(document.querySelector('.sidebar') as HTMLElement).getByText(view));
  await settle();
}

const tileNames = () => [...document.querySelectorAll('.media-tile-name')].map((e) => e.textContent);
const tile = (name: string) => screen.getByText(name, { selector: '.media-tile-name' }).closest('.media-tile') as HTMLElement;
const errorLine = () => document.querySelector('.content .error')?.textContent ?? null;
const importButton = () => document.querySelector('.content-header .primary-button') as HTMLButtonElement;
const multiButton = () => screen.getByRole('button', { name: /Sélection multiple/ });
const bulkBar = () => within(document.querySelector('.bulk-bar') as HTMLElement);

describe('visibleMedia', () => {
  const list = [
    mediaItem('a', { name: 'Zèbre', rating: 3, imported_at: 10 }),
    mediaItem('b', { name: null, rating: 5, imported_at: 30 }),
    mediaItem('c', { name: 'abricot', rating: 3, imported_at: 20, favorite: true, tags: [beach] }),
    mediaItem('d', { name: '', rating: 0, imported_at: 30 }),
  ];
  const base: VisibleOptions = { searchText: '', favoritesOnly: false, tagFilter: null, sortKey: 'recent' };
  const ids = (o: Partial<VisibleOptions>) => visibleMedia(list, { ...base, ...o }).map((m) => m.id);

  it.each([
    [{}, ['b', 'd', 'c', 'a']],
    [{ sortKey: 'rating' as const }, ['b', 'a', 'c', 'd']],
    [{ sortKey: 'name' as const }, ['b', 'd', 'c', 'a']],
    [{ searchText: '   ' }, ['b', 'd', 'c', 'a']],
    [{ searchText: ' ABR ' }, ['c']],
    [{ searchText: 'e' }, ['a']],
    [{ favoritesOnly: true }, ['c']],
    [{ tagFilter: 't1' }, ['c']],
    [{ tagFilter: 't2' }, []],
  ])('%j gives %j (stable for equal keys; no name sorts first and never matches a search)', (options, expected) => {
    expect(ids(options)).toEqual(expected);
  });
});

describe('GalleryView content: a view', () => {
  it('loads a category by its id and a quick filter by its key; shows names, "Sans nom", stars and the favourite mark', async () => {
    await showView('Voyages');
    expect(backend.callsOf('media_list')).toEqual([{ categoryId: 'c1' }]);
    expect(tileNames()).toEqual(['Sunset', 'Sans nom', 'aube']);
    expect(within(tile('Sunset')).getAllByRole('button', { name: /étoile/ })).toHaveLength(5);
    expect(tile('Sunset').querySelector('.media-tile-favorite')).not.toBeNull();
    expect(tile('aube').querySelector('.media-tile-top-row')).toBeNull();
    expect(screen.getByText('Glissez-déposez des fichiers ici pour les importer directement.')).toHaveClass('hint', 'drop-hint');
    fireEvent.click(screen.getByRole('button', { name: 'Récents' }));
    await settle();
    expect(backend.callsOf('media_list_filtered')).toEqual([{ filter: 'recent' }]);
    expect(tileNames()).toEqual(['Récente']);
    expect(document.querySelector('.drop-hint')).toBeNull();
    expect(importButton()).toBeDisabled();
    expect(importButton()).toHaveAttribute('title', 'Choisissez une catégorie pour importer');
  });

  it('shows the empty-grid hint, and keeps the previous list after a failed load with its text in the error line', async () => {
    await showView('Voyages');
    backend.commands.media_list_filtered = failWith('coffre verrouillé');
    fireEvent.click(screen.getByRole('button', { name: 'Favoris' }));
    await settle();
    expect(errorLine()).toBe('coffre verrouillé');
    expect(tileNames()).toEqual(['Sunset', 'Sans nom', 'aube']);
    fireEvent.change(screen.getByPlaceholderText('Rechercher par nom…'), { target: { value: 'rien' } });
    expect(screen.getByText('Aucun média ne correspond ici.')).toHaveClass('hint');
  });

  it('drops a late answer of a view already left', async () => {
    const slow = deferred<MediaWithTags[]>();
    backend.commands.media_list = () => slow.promise;
    await showView('Voyages');
    fireEvent.click(screen.getByRole('button', { name: 'Récents' }));
    await settle();
    slow.resolve(lists.c1);
    await settle();
    expect(tileNames()).toEqual(['Récente']);
  });

  it('narrows by tag through the tag selector, and keeps search, sort and filters across views', async () => {
    await showView('Voyages');
    fireEvent.change(screen.getByLabelText('Tag'), { target: { value: 't2' } });
    expect(tileNames()).toEqual(['aube']);
    fireEvent.change(screen.getByLabelText('Tag'), { target: { value: '' } });
    fireEvent.change(screen.getByLabelText('Tri'), { target: { value: 'name' } });
    expect(tileNames()).toEqual(['Sans nom', 'aube', 'Sunset']);
    fireEvent.click(screen.getByRole('checkbox'));
    expect(tileNames()).toEqual(['Sunset']);
    fireEvent.click(screen.getByRole('button', { name: 'Récents' }));
    await settle();
    expect((screen.getByLabelText('Tri') as HTMLSelectElement).value).toBe('name');
    expect(screen.getByRole('checkbox')).toBeChecked();
  });
});

describe('GalleryView content: multi-selection and bulk actions', () => {
  async function selectTiles(...names: string[]) {
    fireEvent.click(multiButton());
    for (const n of names) fireEvent.click(tile(n));
  }

  it('selects in click order, counts, and leaves the mode on a new selection, also of the same view', async () => {
    await showView('Voyages');
    await selectTiles('aube', 'Sunset');
    expect(multiButton()).toHaveClass('active-toggle');
    expect(tile('aube')).toHaveClass('selected');
    expect(bulkBar().getByText('2 sélectionnés')).toHaveClass('bulk-count');
    fireEvent.click(tile('aube'));
    expect(bulkBar().getByText('1 sélectionné')).toBeInTheDocument();
    fireEvent.click(within(document.querySelector('.sidebar') as HTMLElement).getByText('Voyages'));
    await settle();
    expect(backend.callsOf('media_list')).toHaveLength(2);
    expect(multiButton()).not.toHaveClass('active-toggle');
    expect(document.querySelector('.bulk-bar')).toBeNull();
  });

  it('a click on the stars of a tile neither selects it nor opens the viewer', async () => {
    backend.commands.request_media_token = () => 'tok';
    await showView('Voyages');
    fireEvent.click(within(tile('Sunset')).getByRole('button', { name: '1 étoile' }));
    await settle();
    expect(document.querySelector('.viewer-backdrop')).toBeNull();
    expect(backend.callsOf('media_set_rating')).toEqual([]);
    await selectTiles();
    fireEvent.click(within(tile('Sunset')).getByRole('button', { name: '1 étoile' }));
    expect(tile('Sunset')).not.toHaveClass('selected');
  });

  it('rates, favourites and unfavourites every selected id in order, ignoring failures, then reloads', async () => {
    backend.commands.media_set_rating = (args) => {
      if (args.mediaId === 'm3') throw 'média introuvable';
    };
    backend.commands.media_set_favorite = () => null;
    await showView('Voyages');
    await selectTiles('aube', 'Sunset');
    fireEvent.change(screen.getByPlaceholderText('Rechercher par nom…'), { target: { value: 'Sunset' } });
    fireEvent.click(bulkBar().getByRole('button', { name: '4 étoiles' }));
    await settle();
    fireEvent.click(bulkBar().getByRole('button', { name: /Favori$/ }));
    await settle();
    fireEvent.click(bulkBar().getByRole('button', { name: /Retirer/ }));
    await settle();
    expect(backend.callsOf('media_set_rating')).toEqual([
      { mediaId: 'm3', rating: 4 },
      { mediaId: 'm1', rating: 4 },
    ]);
    expect(backend.callsOf('media_set_favorite')).toEqual([
      { mediaId: 'm3', favorite: true },
      { mediaId: 'm1', favorite: true },
      { mediaId: 'm3', favorite: false },
      { mediaId: 'm1', favorite: false },
    ]);
    expect(backend.callsOf('media_list')).toHaveLength(4);
    expect(backend.callsOf('tag_list')).toHaveLength(4);
    expect(bulkBar().getByText('2 sélectionnés')).toBeInTheDocument();
    expect(errorLine()).toBeNull();
  });

  it('trashes every selected id, empties the selection, then reloads', async () => {
    backend.commands.media_soft_delete = () => null;
    await showView('Voyages');
    await selectTiles('Sunset', 'aube');
    fireEvent.click(bulkBar().getByRole('button', { name: /Corbeille/ }));
    await settle();
    expect(backend.callsOf('media_soft_delete')).toEqual([{ mediaId: 'm1' }, { mediaId: 'm3' }]);
    expect(document.querySelector('.bulk-bar')).toBeNull();
    expect(multiButton()).toHaveClass('active-toggle');
    expect(backend.callsOf('media_list')).toHaveLength(2);
  });

  it('tags by the trimmed text; an empty text sends nothing; a refused tag stops silently', async () => {
    backend.commands.tag_get_or_create = (args) => (args.name === 'refusé' ? failWith('nom de tag vide')() : 'tag-9');
    backend.commands.media_tag_add = () => null;
    await showView('Voyages');
    await selectTiles('Sunset', 'aube');
    const field = bulkBar().getByPlaceholderText('Tag pour tous…') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(field.value).toBe('');
    expect(backend.callsOf('tag_get_or_create')).toEqual([]);
    fireEvent.change(field, { target: { value: '  été ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    fireEvent.change(field, { target: { value: 'refusé' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(backend.callsOf('tag_get_or_create')).toEqual([{ name: 'été' }, { name: 'refusé' }]);
    expect(backend.callsOf('media_tag_add')).toEqual([
      { mediaId: 'm1', tagId: 'tag-9' },
      { mediaId: 'm3', tagId: 'tag-9' },
    ]);
    expect(backend.callsOf('media_list')).toHaveLength(2);
    expect(errorLine()).toBeNull();
  });

  it('suggests matching tags while the field has the focus and tags with a clicked suggestion', async () => {
    backend.commands.tag_get_or_create = () => 't1';
    backend.commands.media_tag_add = () => null;
    await showView('Voyages');
    await selectTiles('aube');
    const field = bulkBar().getByPlaceholderText('Tag pour tous…');
    fireEvent.focus(field);
    expect(bulkBar().getAllByRole('listitem').map((li) => li.textContent)).toEqual(['plage', 'neige']);
    fireEvent.change(field, { target: { value: 'PLA' } });
    fireEvent.click(bulkBar().getByRole('button', { name: 'plage' }));
    await settle();
    expect(backend.callsOf('media_tag_add')).toEqual([{ mediaId: 'm3', tagId: 't1' }]);
    fireEvent.change(field, { target: { value: 'xyz' } });
    expect(document.querySelector('.tag-suggestions')).toBeNull();
  });
});

describe('GalleryView content: import', () => {
  it('imports the chosen files one by one into the category, shows the last failure, then reloads', async () => {
    const first = deferred<string>();
    backend.commands.import_media = (args) => {
      if (args.srcPath === '/a.jpg') return first.promise;
      if (args.srcPath === '/b.txt') throw 'type de fichier non pris en charge';
      return 'id';
    };
    await showView('Voyages');
    backend.dialogAnswers.push(['/a.jpg', '/b.txt', '/c.mp4']);
    fireEvent.click(importButton());
    await settle();
    expect(backend.dialogOptions).toEqual([{ multiple: true, filters: [{ name: 'Médias', extensions: IMPORT_EXTENSIONS }] }]);
    expect(importButton()).toHaveTextContent('Import…');
    expect(importButton()).toBeDisabled();
    expect(backend.callsOf('import_media')).toEqual([{ categoryId: 'c1', albumId: null, srcPath: '/a.jpg' }]);
    first.resolve('id');
    await settle();
    expect(backend.callsOf('import_media').map((a) => a.srcPath)).toEqual(['/a.jpg', '/b.txt', '/c.mp4']);
    expect(errorLine()).toBe('type de fichier non pris en charge');
    expect(importButton()).toHaveTextContent('Importer des fichiers');
    expect(backend.callsOf('media_list')).toHaveLength(2);
    expect(backend.callsOf('category_list')).toHaveLength(1);
  });

  it('takes a single path as a list of one, and a cancelled dialog imports nothing', async () => {
    backend.commands.import_media = () => 'id';
    await showView('Voyages');
    backend.dialogAnswers.push(null, '/one.png');
    fireEvent.click(importButton());
    await settle();
    fireEvent.click(importButton());
    await settle();
    expect(backend.callsOf('import_media')).toEqual([{ categoryId: 'c1', albumId: null, srcPath: '/one.png' }]);
  });

  it('an import clears the error line when it starts', async () => {
    backend.commands.import_media = () => 'id';
    await showView('Voyages');
    backend.sendDrag({ type: 'drop', paths: [], position: { x: 0, y: 0 } });
    await settle();
    backend.commands.media_list_filtered = failWith('filtre inconnu');
    fireEvent.click(screen.getByRole('button', { name: 'Récents' }));
    await settle();
    expect(errorLine()).toBe('filtre inconnu');
    fireEvent.click(within(document.querySelector('.sidebar') as HTMLElement).getByText('Voyages'));
    await settle();
    backend.dialogAnswers.push('/x.png');
    fireEvent.click(importButton());
    await settle();
    expect(errorLine()).toBeNull();
  });

  it('follows a drag over the window and imports a drop into the category, paths as they come', async () => {
    backend.commands.import_media = () => 'id';
    await showView('Voyages');
    const content = document.querySelector('.content')!;
    backend.sendDrag({ type: 'enter', paths: ['/d'], position: { x: 1, y: 1 } });
    await settle();
    expect(content).toHaveClass('drop-active');
    backend.sendDrag({ type: 'leave' });
    await settle();
    expect(content).not.toHaveClass('drop-active');
    backend.sendDrag({ type: 'over', position: { x: 2, y: 2 } });
    backend.sendDrag({ type: 'drop', paths: ['/photos', '/notes.txt'], position: { x: 2, y: 2 } });
    await settle();
    expect(content).not.toHaveClass('drop-active');
    expect(backend.callsOf('import_media')).toEqual([
      { categoryId: 'c1', albumId: null, srcPath: '/photos' },
      { categoryId: 'c1', albumId: null, srcPath: '/notes.txt' },
    ]);
  });

  it('refuses a drop outside a category and renews its subscription at every selection', async () => {
    await showView('Récents');
    expect(backend.dragDropSubscriptions).toBe(2);
    expect(backend.dragDropEnded).toBe(1);
    backend.sendDrag({ type: 'drop', paths: ['/a.jpg'], position: { x: 0, y: 0 } });
    await settle();
    expect(errorLine()).toBe(DROP_OUTSIDE_CATEGORY);
    expect(errorLine()).toBe('Choisissez une catégorie avant de déposer des fichiers.');
    expect(backend.callsOf('import_media')).toEqual([]);
  });
});
