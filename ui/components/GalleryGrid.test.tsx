// The windowed grid inside the gallery: which tiles exist for a scroll position and a size, and
// that the selection, the bulk actions and the viewer still work on the whole visible list.
import { fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type Backend, installBackend, settle } from '../test/backend';
import { layOut, resize, scrollContent, type Layout } from '../test/layout';
import { GalleryView } from './GalleryView';
import { mediaItem } from './testMedia';
import type { MediaWithTags } from './types';

vi.mock('../bridge', () => import('../test/bridgeMock'));

// Every render of a tile renders its picture: the ids rendered tell which tiles rendered again.
const pictureRenders: string[] = [];
vi.mock('./ThumbnailImage', async (original) => {
  const actual = await original<typeof import('./ThumbnailImage')>();
  return {
    ThumbnailImage: (props: Parameters<typeof actual.ThumbnailImage>[0]) => {
      pictureRenders.push(props.media.id);
      return actual.ThumbnailImage(props);
    },
  };
});

let backend: Backend;
let stored: MediaWithTags[];

const name = (i: number) => `m${String(i).padStart(4, '0')}`;

// The back end's list of 1000 media, newest first, every other one with a thumbnail; each answer
// is a fresh copy, as a new JSON answer would be.
function catalogue(): MediaWithTags[] {
  return Array.from({ length: 1000 }, (_, i) =>
    mediaItem(name(i), { imported_at: 10_000 - i, thumbnail_path: i % 2 === 0 ? `th/${i}` : null }),
  );
}

beforeEach(() => {
  pictureRenders.length = 0;
  backend = installBackend();
  stored = catalogue();
  backend.commands.category_list = () => [
    { id: 'c1', parent_id: null, name: 'Voyages', confidentiality: 'NORMAL', created_at: 1, media_count: 1000 },
  ];
  backend.commands.tag_list = () => [];
  backend.commands.media_list = () => stored.map((m) => ({ ...m, tags: [...m.tags] }));
  backend.commands.request_media_token = (args) => `tok-${args.mediaId}`;
  backend.commands.revoke_media_token = () => null;
});

// Four columns of 165 px tiles with 10 px gaps (a row every 175 px) under a 120 px header, in a
// content area 700 px high; 350 px of rows are drawn beyond each edge of it.
const standard: Layout = { gridWidth: 690, viewHeight: 700, gridTop: 120, gap: 10 };

async function showCategory(layout: Layout = standard): Promise<Layout> {
  const live = layOut(layout);
  render(<GalleryView onLock={() => {}} />);
  await settle();
  fireEvent.click(within(document.querySelector('.sidebar') as HTMLElement).getByText('Voyages'));
  await settle();
  return live;
}

const tileNames = () => [...document.querySelectorAll('.media-tile-name')].map((e) => e.textContent);
const range = (from: number, to: number) => Array.from({ length: to - from }, (_, k) => name(from + k));
const tile = (n: string) => screen.getByText(n, { selector: '.media-tile-name' }).closest('.media-tile') as HTMLElement;
const grid = () => document.querySelector('.media-grid') as HTMLElement;
const content = () => document.querySelector('.content') as HTMLElement;
const viewerName = () => document.querySelector('.viewer-panel .name-display')?.textContent?.trim() ?? null;

describe('the windowed grid', () => {
  it('draws the rows in and near the visible band, in list order, with padding for the rows not drawn', async () => {
    await showCategory();
    // Rows 0 to 5: the band reaches 700 - 120 + 350 = 930 px into the grid.
    expect(tileNames()).toEqual(range(0, 24));
    expect(grid().style.paddingTop).toBe('0px');
    expect(grid().style.paddingBottom).toBe(`${(250 - 6) * 175}px`);

    // 3500 px into the grid: rows 18 to 25.
    await scrollContent(3620);
    expect(tileNames()).toEqual(range(72, 104));
    expect(grid().style.paddingTop).toBe(`${18 * 175}px`);
    expect(grid().style.paddingBottom).toBe(`${(250 - 26) * 175}px`);

    // The bottom: rows 243 to 249, the last ones.
    await scrollContent(250 * 175 - 10 - 700 + 120);
    expect(tileNames()).toEqual(range(972, 1000));
    expect(grid().style.paddingBottom).toBe('0px');
  });

  it('follows the window width and the thumbnail size chosen in the appearance panel', async () => {
    const layout = await showCategory();
    await scrollContent(3620);
    // 350 px wide: two columns of 170 px, a row every 180 px; rows 17 to 25.
    layout.gridWidth = 350;
    await resize();
    expect(tileNames()).toEqual(range(34, 52));

    layout.gridWidth = 690;
    await resize();
    fireEvent.click(screen.getByTitle('Apparence'));
    fireEvent.change(screen.getByRole('slider'), { target: { value: '110' } });
    await settle();
    // 110 px: five columns of 130 px, a row every 140 px; rows 22 to 32.
    expect(tileNames()).toEqual(range(110, 165));
  });

  it('asks a token for each tile drawn with a thumbnail, and again for a tile drawn anew', async () => {
    await showCategory();
    const asked = () => backend.callsOf('request_media_token').map((a) => a.mediaId);
    expect(asked()).toEqual(range(0, 24).filter((_, k) => k % 2 === 0));
    expect(tile(name(1)).querySelector('.thumb-placeholder:not(.thumb-loading)')).not.toBeNull();
    expect(tile(name(0)).querySelector('img.thumb')).toHaveAttribute('src', 'media://thumb/tok-m0000');
    await scrollContent(3620);
    await scrollContent(0);
    const drawnTwice = asked().filter((id) => id === name(0));
    expect(drawnTwice).toHaveLength(2);
  });

  it('selects by id: the bulk bar counts and acts on media no longer drawn, and a tile drawn again shows its mark', async () => {
    backend.commands.media_set_favorite = () => null;
    await showCategory();
    fireEvent.click(screen.getByRole('button', { name: /Sélection multiple/ }));
    fireEvent.click(tile(name(2)));
    fireEvent.click(tile(name(1)));
    await scrollContent(3620);
    expect(document.querySelector('.media-tile.selected')).toBeNull();
    fireEvent.click(tile(name(80)));
    expect(screen.getByText('3 sélectionnés')).toHaveClass('bulk-count');
    fireEvent.click(within(document.querySelector('.bulk-bar') as HTMLElement).getByRole('button', { name: /Favori$/ }));
    await settle();
    expect(backend.callsOf('media_set_favorite').map((a) => a.mediaId)).toEqual([name(2), name(1), name(80)]);
    await scrollContent(0);
    expect(tile(name(1))).toHaveClass('selected');
    expect(tile(name(3))).not.toHaveClass('selected');
  });

  it('selecting a tile renders that tile again and no other', async () => {
    await showCategory();
    fireEvent.click(screen.getByRole('button', { name: /Sélection multiple/ }));
    pictureRenders.length = 0;
    fireEvent.click(tile(name(5)));
    expect(pictureRenders).toEqual([name(5)]);
    await settle();
  });

  it('the viewer steps over the whole list, past the rows drawn, and shows no next step at the last media', async () => {
    await showCategory();
    fireEvent.click(tile(name(20)));
    await settle();
    for (let k = 0; k < 10; k++) fireEvent.keyDown(window, { key: 'ArrowRight' });
    await settle();
    expect(viewerName()).toBe(name(30));
    expect(tileNames()).not.toContain(name(30));
    fireEvent.click(screen.getByRole('button', { name: 'Fermer' }));

    await scrollContent(250 * 175 - 10 - 700 + 120);
    fireEvent.click(tile(name(999)));
    await settle();
    expect(viewerName()).toBe(name(999));
    expect(screen.queryByRole('button', { name: 'Média suivant' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Média précédent' }));
    await settle();
    expect(viewerName()).toBe(name(998));
  });

  it('keeps the scroll position, the tiles drawn and their tokens across a rating change in the viewer', async () => {
    backend.commands.media_set_rating = (args) => {
      stored = stored.map((m) => (m.id === args.mediaId ? { ...m, rating: args.rating as number } : m));
      return null;
    };
    await showCategory();
    await scrollContent(3620);
    const tokensBefore = backend.callsOf('request_media_token').length;
    const drawnTile = tile(name(81));
    fireEvent.click(tile(name(80)));
    await settle();
    pictureRenders.length = 0;
    fireEvent.click(within(document.querySelector('.viewer-panel') as HTMLElement).getByRole('button', { name: '4 étoiles' }));
    await settle();
    expect(backend.callsOf('media_list')).toHaveLength(2);
    expect(pictureRenders).toEqual([name(80)]);
    fireEvent.click(screen.getByRole('button', { name: 'Fermer' }));
    await settle();

    expect(content().scrollTop).toBe(3620);
    expect(tileNames()).toEqual(range(72, 104));
    expect(tile(name(81))).toBe(drawnTile);
    expect(within(tile(name(80))).getAllByRole('button', { name: /étoile/ })).toHaveLength(5);
    // The viewer's stream token of the rated media, and no new thumbnail token.
    expect(backend.callsOf('request_media_token')).toHaveLength(tokensBefore + 1);
  });

  it('draws a first batch of tiles before the grid has any size', async () => {
    await showCategory({ gridWidth: 0, viewHeight: 0, gridTop: 0, gap: 0 });
    expect(tileNames()).toEqual(range(0, 48));
  });
});
