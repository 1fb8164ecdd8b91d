import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type Backend, deferred, failWith, installBackend, settle } from '../test/backend';
import { GalleryView } from './GalleryView';
import { MediaViewer, nextZoom, type MediaViewerProps } from './MediaViewer';
import { commitRecorder } from '../test/drawn';
import { mediaItem } from './testMedia';
import type { MediaWithTags } from './types';

vi.mock('../bridge', () => import('../test/bridgeMock'));

let backend: Backend;
let tokenCount: number;
const beach = { id: 't1', name: 'plage' };
const snow = { id: 't2', name: 'neige' };
const night = { id: 't3', name: 'Nuit' };

beforeEach(() => {
  backend = installBackend();
  tokenCount = 0;
  backend.commands.request_media_token = () => `tok${++tokenCount}`;
  backend.commands.revoke_media_token = () => null;
});

const photo = mediaItem('m1', {
  name: 'Sunset',
  rating: 3,
  size_bytes: 1536,
  imported_at: new Date(2024, 7, 9, 12).getTime() / 1000,
  tags: [beach],
});

const viewerProps = (overrides: Partial<MediaViewerProps> = {}): MediaViewerProps => ({
  media: photo,
  allTags: [beach, snow, night],
  onClose: vi.fn(),
  onChanged: vi.fn(),
  onNavigate: vi.fn(),
  hasPrev: true,
  hasNext: true,
  ...overrides,
});

function renderViewer(overrides: Partial<MediaViewerProps> = {}) {
  const props = viewerProps(overrides);
  const view = render(<MediaViewer {...props} />);
  return { props, ...view };
}

const picture = () => document.querySelector('.viewer-media img[src]') as HTMLImageElement | null;
const mediaArea = () => document.querySelector('.viewer-media') as HTMLElement;
const tokenTrail = () =>
  backend.calls
    .filter((c) => c.cmd === 'request_media_token' || c.cmd === 'revoke_media_token')
    .map((c) => `${c.cmd.split('_')[0]} ${c.args.mediaId}`);

describe('MediaViewer: the stream token', () => {
  it('shows the photo through its stream token, empty until the token comes', async () => {
    const token = deferred<string>();
    backend.commands.request_media_token = () => token.promise;
    renderViewer();
    await settle();
    expect(picture()).toBeNull();
    token.resolve('abc');
    await settle();
    expect(picture()).toHaveAttribute('src', 'media://stream/abc');
    expect(picture()).toHaveAttribute('alt', '');
    expect(picture()).toHaveAttribute('draggable', 'false');
  });

  it('plays a video with the native controls', async () => {
    renderViewer({ media: mediaItem('v1', { kind: 'video' }) });
    await settle();
    const video = document.querySelector('.viewer-media video') as HTMLVideoElement;
    expect(video).toHaveAttribute('src', 'media://stream/tok1');
    expect(video.hidden).toBe(false);
    expect(video.controls).toBe(true);
    expect(video.autoplay).toBe(true);
    expect(screen.queryByText('Molette pour zoomer, glisser pour se déplacer.')).toBeNull();
  });

  it('revokes the media left before requesting the next one, and on closing; a late token is dropped', async () => {
    const late = deferred<string>();
    backend.commands.request_media_token = (args) => (args.mediaId === 'm1' ? late.promise : `tok-${args.mediaId}`);
    const { rerender, unmount, props } = renderViewer();
    await settle();
    rerender(<MediaViewer {...props} media={mediaItem('m2')} />);
    await settle();
    late.resolve('stale');
    await settle();
    expect(picture()).toHaveAttribute('src', 'media://stream/tok-m2');
    rerender(<MediaViewer {...props} media={mediaItem('m3')} />);
    await settle();
    unmount();
    await settle();
    expect(tokenTrail()).toEqual([
      'request m1',
      'revoke m1',
      'request m2',
      'revoke m2',
      'request m3',
      'revoke m3',
    ]);
  });

  it.each([
    ['photo', 'photo'],
    ['photo', 'video'],
    ['video', 'photo'],
  ])('a step from a %s to a %s draws nothing of the media left, and the new one at zoom 1', async (from, to) => {
    const next = deferred<string>();
    backend.commands.request_media_token = (args) => (args.mediaId === 'm1' ? 'tok-m1' : next.promise);
    const recorder = commitRecorder();
    const props = viewerProps({ media: mediaItem('m1', { kind: from }) });
    const { rerender } = render(recorder.wrap(<MediaViewer {...props} />));
    await settle();
    act(() => {
      mediaArea().dispatchEvent(new WheelEvent('wheel', { deltaY: -400, bubbles: true, cancelable: true }));
    });
    fireEvent.mouseDown(mediaArea(), { clientX: 0, clientY: 0 });
    fireEvent.mouseMove(mediaArea(), { clientX: 40, clientY: 40 });
    const commits = recorder.during(() => rerender(recorder.wrap(<MediaViewer {...props} media={mediaItem('m2', { kind: to })} />)));
    expect(commits.length).toBeGreaterThan(0);
    expect(commits.flat()).toEqual([]);
    expect(document.querySelector('.viewer-media img[src], .viewer-media video[src]')).toBeNull();
    next.resolve('tok-m2');
    await settle();
    const shown = document.querySelector('.viewer-media img[src], .viewer-media video[src]') as HTMLElement;
    expect(shown.hidden).toBe(false);
    expect(shown).toHaveAttribute('src', 'media://stream/tok-m2');
    if (to === 'photo') expect(shown.style.transform).toBe('translate(0px, 0px) scale(1)');
  });

  it('lets the picture or the video of the media left go, on a step and on closing', async () => {
    const pause = vi.spyOn(HTMLMediaElement.prototype, 'pause');
    const load = vi.spyOn(HTMLMediaElement.prototype, 'load');
    const { rerender, unmount, props } = renderViewer();
    await settle();
    const first = picture()!;
    rerender(<MediaViewer {...props} media={mediaItem('v2', { kind: 'video' })} />);
    await settle();
    expect(first.hasAttribute('src')).toBe(false);
    const video = document.querySelector('.viewer-media video') as HTMLVideoElement;
    expect(video).toHaveAttribute('src', 'media://stream/tok2');
    unmount();
    expect(video.hasAttribute('src')).toBe(false);
    // Without a source, load() ends the player.
    expect(pause).toHaveBeenCalled();
    expect(load).toHaveBeenCalled();
    pause.mockRestore();
    load.mockRestore();
  });

  it('keeps one picture and one player through the steps, each with a source only while it shows the media', async () => {
    const load = vi.spyOn(HTMLMediaElement.prototype, 'load');
    const { rerender, props } = renderViewer({ media: mediaItem('p1') });
    await settle();
    const img = document.querySelector('.viewer-media img') as HTMLImageElement;
    const video = document.querySelector('.viewer-media video') as HTMLVideoElement;
    const seen: string[] = [];
    for (const [id, kind] of [['p2', 'photo'], ['v3', 'video'], ['v4', 'video'], ['p5', 'photo']] as const) {
      const loadsBefore = load.mock.calls.length;
      const wasVideo = video.hasAttribute('src');
      rerender(<MediaViewer {...props} media={mediaItem(id, { kind })} />);
      // The player of a video left has ended before anything else is shown.
      if (wasVideo) expect(load.mock.calls.length).toBeGreaterThan(loadsBefore);
      await settle();
      const shown = kind === 'photo' ? img : video;
      const other = kind === 'photo' ? video : img;
      seen.push(`${id} ${shown.getAttribute('src')} ${shown.hidden} ${other.hasAttribute('src')} ${other.hidden}`);
    }
    expect(seen).toEqual([
      'p2 media://stream/tok2 false false true',
      'v3 media://stream/tok3 false false true',
      'v4 media://stream/tok4 false false true',
      'p5 media://stream/tok5 false false true',
    ]);
    expect(document.querySelectorAll('.viewer-media img')).toHaveLength(1);
    expect(document.querySelectorAll('.viewer-media video')).toHaveLength(1);
    expect(document.querySelector('.viewer-media img')).toBe(img);
    expect(document.querySelector('.viewer-media video')).toBe(video);
    load.mockRestore();
  });

  it('leaves the picture area empty when the token is refused', async () => {
    backend.commands.request_media_token = failWith('coffre verrouillé');
    renderViewer();
    await settle();
    expect(picture()).toBeNull();
    expect(screen.queryByText('coffre verrouillé')).toBeNull();
  });
});

describe('MediaViewer: zoom and pan', () => {
  it.each([
    [1, -200, 1.3],
    [1, 500, 1],
    [3.9, -1000, 4],
    [2, 400, 1.4],
  ])('from %d a wheel delta of %d zooms to %d', (zoom, delta, expected) => {
    expect(nextZoom(zoom, delta)).toBeCloseTo(expected);
  });

  it('zooms with the wheel, pans by the pointer travel while zoomed, and recentres at exactly 1', async () => {
    renderViewer();
    await settle();
    fireEvent.mouseDown(mediaArea(), { clientX: 10, clientY: 10 });
    fireEvent.mouseMove(mediaArea(), { clientX: 50, clientY: 50 });
    expect(picture()!.style.transform).toBe('translate(0px, 0px) scale(1)');
    expect(picture()!.style.cursor).toBe('default');
    fireEvent.mouseUp(mediaArea());
    const wheel = new WheelEvent('wheel', { deltaY: -400, bubbles: true, cancelable: true });
    act(() => {
      mediaArea().dispatchEvent(wheel);
    });
    expect(wheel.defaultPrevented).toBe(true);
    expect(picture()!.style.transform).toBe('translate(0px, 0px) scale(1.6)');
    expect(picture()!.style.cursor).toBe('grabbing');
    fireEvent.mouseDown(mediaArea(), { clientX: 100, clientY: 100 });
    fireEvent.mouseMove(mediaArea(), { clientX: 130, clientY: 80 });
    expect(picture()!.style.transform).toBe('translate(30px, -20px) scale(1.6)');
    fireEvent.mouseLeave(mediaArea());
    fireEvent.mouseMove(mediaArea(), { clientX: 300, clientY: 300 });
    expect(picture()!.style.transform).toBe('translate(30px, -20px) scale(1.6)');
    act(() => {
      mediaArea().dispatchEvent(new WheelEvent('wheel', { deltaY: 10000, bubbles: true, cancelable: true }));
    });
    expect(picture()!.style.transform).toBe('translate(0px, 0px) scale(1)');
  });
});

describe('MediaViewer: keys, steps, immersive mode and closing', () => {
  it('steps with the arrows and the buttons, not from an input field; Escape closes from any field', async () => {
    const { props } = renderViewer({ hasPrev: false });
    await settle();
    expect(screen.queryByLabelText('Média précédent')).toBeNull();
    fireEvent.click(screen.getByLabelText('Média suivant'));
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    const tagField = screen.getByPlaceholderText('Ajouter un tag…');
    fireEvent.keyDown(tagField, { key: 'ArrowRight' });
    expect(vi.mocked(props.onNavigate).mock.calls).toEqual([[1], [-1], [1]]);
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(tagField, { key: 'Escape' });
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it('immersive mode hides the panel, ignores the backdrop and is left by Escape', async () => {
    const { props } = renderViewer();
    await settle();
    fireEvent.click(screen.getByTitle('Plein écran immersif'));
    expect(document.querySelector('.viewer-content')).toHaveClass('immersive');
    expect(document.querySelector('.viewer-panel')).toBeNull();
    fireEvent.click(document.querySelector('.viewer-backdrop')!);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(props.onClose).not.toHaveBeenCalled();
    expect(screen.getByTitle('Plein écran immersif')).toBeInTheDocument();
    fireEvent.click(document.querySelector('.viewer-content')!);
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector('.viewer-backdrop')!);
    fireEvent.click(screen.getByLabelText('Fermer'));
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });
});

describe('MediaViewer: the side panel', () => {
  it('shows the metadata', async () => {
    renderViewer();
    await settle();
    const meta = document.querySelector('.meta-list') as HTMLElement;
    expect([...meta.children].map((row) => row.textContent)).toEqual(['TypePhoto', 'Taille1.5 Ko', 'Importé le09 août 2024']);
    expect(screen.getByText('Aucun export possible depuis cette vue.')).toHaveClass('no-download-notice');
  });

  it('renames with the text as typed, once, and calls nothing for an unchanged name', async () => {
    backend.commands.media_rename = () => null;
    const { props } = renderViewer();
    fireEvent.click(screen.getByRole('button', { name: /Sunset/ }));
    let field = document.querySelector('.name-edit-input') as HTMLInputElement;
    expect(field).toHaveFocus();
    fireEvent.blur(field);
    fireEvent.click(screen.getByRole('button', { name: /Sunset/ }));
    field = document.querySelector('.name-edit-input') as HTMLInputElement;
    fireEvent.change(field, { target: { value: ' Aube ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.blur(field);
    await settle();
    expect(backend.callsOf('media_rename')).toEqual([{ mediaId: 'm1', name: ' Aube ' }]);
    expect(props.onChanged).toHaveBeenCalledTimes(1);
  });

  it('after a step, editing starts from the new media\'s name', async () => {
    const { props, rerender } = renderViewer();
    await settle();
    rerender(<MediaViewer {...props} media={mediaItem('m2', { name: null })} />);
    fireEvent.click(screen.getByRole('button', { name: /Sans nom/ }));
    const field = document.querySelector('.name-edit-input') as HTMLInputElement;
    expect(field.value).toBe('');
    fireEvent.blur(field);
    await settle();
    expect(backend.callsOf('media_rename')).toEqual([]);
  });

  it('toggles the favourite and rates (0 for the current star), then reloads; a failure skips the reload', async () => {
    backend.commands.media_set_favorite = () => null;
    backend.commands.media_set_rating = (args) => {
      if (args.rating === 5) throw 'la note doit être comprise entre 0 et 5';
    };
    const { props } = renderViewer();
    fireEvent.click(screen.getByTitle('Favori'));
    fireEvent.click(screen.getByLabelText('3 étoiles'));
    fireEvent.click(screen.getByLabelText('5 étoiles'));
    await settle();
    expect(backend.callsOf('media_set_favorite')).toEqual([{ mediaId: 'm1', favorite: true }]);
    expect(backend.callsOf('media_set_rating')).toEqual([
      { mediaId: 'm1', rating: 0 },
      { mediaId: 'm1', rating: 5 },
    ]);
    expect(props.onChanged).toHaveBeenCalledTimes(2);
  });

  it('suggests the tags the media lacks and adds the trimmed text; spaces only call nothing', async () => {
    backend.commands.tag_get_or_create = () => 't9';
    backend.commands.media_tag_add = () => null;
    const { props } = renderViewer();
    const field = screen.getByPlaceholderText('Ajouter un tag…') as HTMLInputElement;
    fireEvent.focus(field);
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['neige', 'Nuit']);
    fireEvent.change(field, { target: { value: ' NU ' } });
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Nuit']);
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(backend.callsOf('tag_get_or_create')).toEqual([]);
    fireEvent.change(field, { target: { value: '  été  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'neige' }));
    await settle();
    expect(backend.callsOf('tag_get_or_create')).toEqual([{ name: 'été' }, { name: 'neige' }]);
    expect(backend.callsOf('media_tag_add')).toEqual([
      { mediaId: 'm1', tagId: 't9' },
      { mediaId: 'm1', tagId: 't9' },
    ]);
    expect(field.value).toBe('');
    expect(props.onChanged).toHaveBeenCalledTimes(2);
  });

  it('keeps the tag text when the tag cannot be added, and removes a chip\'s tag', async () => {
    backend.commands.tag_get_or_create = () => 't9';
    backend.commands.media_tag_add = failWith('coffre verrouillé');
    backend.commands.media_tag_remove = () => null;
    const { props } = renderViewer();
    const field = screen.getByPlaceholderText('Ajouter un tag…') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'été' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(field.value).toBe('été');
    expect(props.onChanged).not.toHaveBeenCalled();
    const chip = screen.getByText('plage').closest('.tag-chip') as HTMLElement;
    fireEvent.click(within(chip).getByLabelText('Retirer le tag'));
    await settle();
    expect(backend.callsOf('media_tag_remove')).toEqual([{ mediaId: 'm1', tagId: 't1' }]);
    expect(props.onChanged).toHaveBeenCalledTimes(1);
  });

  it('trashes without asking, reloads and closes at once; after a failure it stays open', async () => {
    let fail = true;
    backend.commands.media_soft_delete = () => {
      if (fail) throw 'coffre verrouillé';
    };
    const { props } = renderViewer();
    const trash = screen.getByRole('button', { name: /Mettre à la corbeille/ });
    expect(trash).toHaveClass('danger-button');
    fireEvent.click(trash);
    await settle();
    expect(props.onClose).not.toHaveBeenCalled();
    fail = false;
    fireEvent.click(trash);
    await settle();
    expect(backend.callsOf('media_soft_delete')).toEqual([{ mediaId: 'm1' }, { mediaId: 'm1' }]);
    expect(props.onChanged).toHaveBeenCalledTimes(1);
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
});

describe('MediaViewer in the gallery', () => {
  let favorites: MediaWithTags[];

  beforeEach(() => {
    favorites = [mediaItem('a', { name: 'A', favorite: true }), mediaItem('b', { name: 'B', favorite: true })];
    backend.commands.category_list = () => [];
    backend.commands.tag_list = () => [];
    backend.commands.media_list_filtered = () => favorites;
    backend.commands.media_set_favorite = (args) => {
      favorites = favorites.filter((m) => m.id !== args.mediaId);
    };
  });

  async function openTile(name: string) {
    render(<GalleryView onLock={() => {}} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Favoris' }));
    await settle();
    fireEvent.click(screen.getByText(name, { selector: '.media-tile-name' }));
    await settle();
  }

  const viewerName = () => document.querySelector('.name-display')?.textContent?.trim() ?? null;

  it('opens a tile, knows the ends of the list, and steps through it', async () => {
    await openTile('A');
    expect(viewerName()).toBe('A');
    expect(screen.queryByLabelText('Média précédent')).toBeNull();
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    await settle();
    expect(viewerName()).toBe('B');
    expect(screen.queryByLabelText('Média suivant')).toBeNull();
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(viewerName()).toBe('B');
    fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(document.querySelector('.viewer-backdrop')).toBeNull();
    expect(tokenTrail()).toEqual(['request a', 'revoke a', 'request b', 'revoke b']);
  });

  it('closes when its media leaves the visible list after a change, and reopens when it comes back', async () => {
    await openTile('A');
    fireEvent.click(screen.getByTitle('Favori'));
    await settle();
    expect(document.querySelector('.viewer-backdrop')).toBeNull();
    expect(tokenTrail()).toEqual(['request a', 'revoke a']);
    favorites = [mediaItem('a', { name: 'A', favorite: true }), ...favorites];
    fireEvent.click(screen.getByRole('button', { name: 'Favoris' }));
    await settle();
    expect(viewerName()).toBe('A');
  });
});
