import { render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type Backend, deferred, installBackend, settle } from '../test/backend';
import { commitRecorder } from '../test/drawn';
import { ThumbnailImage } from './ThumbnailImage';

vi.mock('../bridge', () => import('../test/bridgeMock'));

let backend: Backend;
beforeEach(() => {
  backend = installBackend();
});

const media = (id: string, kind: string, thumbnail_path: string | null) => ({ id, kind, thumbnail_path });

describe('ThumbnailImage', () => {
  it.each([
    ['video', null, 'video'],
    ['photo', null, 'photo'],
    ['photo', '', 'photo'],
    ['other', null, 'photo'],
  ])('a %s without thumbnail (%s) shows the %s placeholder at once and asks for no token', async (kind, path, shown) => {
    render(<ThumbnailImage media={media('m1', kind, path)} />);
    await settle();
    const placeholder = document.querySelector('.thumb-placeholder')!;
    expect(placeholder).not.toHaveClass('thumb-loading');
    // Of the two icons only the photo draws a circle (its sun).
    expect(placeholder.querySelector('circle') !== null).toBe(shown === 'photo');
    expect(placeholder.querySelector('svg')).toHaveAttribute('width', '32');
    expect(backend.calls).toEqual([]);
  });

  it('asks one token for its media, loads until it comes, then shows the thumbnail', async () => {
    const token = deferred<string>();
    backend.commands.request_media_token = () => token.promise;
    const { rerender } = render(<ThumbnailImage media={media('m1', 'photo', 'ab/cd.thumb')} />);
    await settle();
    expect(document.querySelector('.thumb-placeholder.thumb-loading')).not.toBeNull();
    token.resolve('tok1');
    await settle();
    const img = document.querySelector('img.thumb')!;
    expect(img).toHaveAttribute('src', 'media://thumb/tok1');
    expect(img).toHaveAttribute('alt', '');
    rerender(<ThumbnailImage media={media('m1', 'photo', 'ab/cd.thumb')} />);
    await settle();
    expect(backend.callsOf('request_media_token')).toEqual([{ mediaId: 'm1' }]);
  });

  it('lets its picture go as the tile leaves the grid, and asks a new token when a tile comes back', async () => {
    let tokens = 0;
    backend.commands.request_media_token = () => `tok${++tokens}`;
    const { unmount } = render(<ThumbnailImage media={media('m1', 'photo', 't1')} />);
    await settle();
    const img = document.querySelector('img.thumb')!;
    expect(img).toHaveAttribute('src', 'media://thumb/tok1');
    unmount();
    expect(img.hasAttribute('src')).toBe(false);
    render(<ThumbnailImage media={media('m1', 'photo', 't1')} />);
    await settle();
    expect(document.querySelector('img.thumb')).toHaveAttribute('src', 'media://thumb/tok2');
    expect(backend.callsOf('request_media_token')).toEqual([{ mediaId: 'm1' }, { mediaId: 'm1' }]);
  });

  it('drops a late token of a media it has moved on from', async () => {
    const first = deferred<string>();
    const tokens: Record<string, () => string | Promise<string>> = { m1: () => first.promise, m2: () => 'tok2' };
    backend.commands.request_media_token = (args) => tokens[args.mediaId]();
    const { rerender } = render(<ThumbnailImage media={media('m1', 'photo', 't1')} />);
    await settle();
    rerender(<ThumbnailImage media={media('m2', 'photo', 't2')} />);
    await settle();
    first.resolve('tok1');
    await settle();
    expect(document.querySelector('img.thumb')).toHaveAttribute('src', 'media://thumb/tok2');
  });

  it.each([
    ['another media', media('m2', 'photo', 't2')],
    ['another thumbnail of the same media', media('m1', 'photo', 't1-new')],
  ])('moved on to %s, it never draws the previous picture and loads until its own token comes', async (_, next) => {
    const later = deferred<string>();
    backend.commands.request_media_token = () => (backend.calls.length === 1 ? 'tok1' : later.promise);
    const recorder = commitRecorder();
    const { rerender } = render(recorder.wrap(<ThumbnailImage media={media('m1', 'photo', 't1')} />));
    await settle();
    expect(document.querySelector('img.thumb')).toHaveAttribute('src', 'media://thumb/tok1');
    const commits = recorder.during(() => rerender(recorder.wrap(<ThumbnailImage media={next} />)));
    expect(commits.length).toBeGreaterThan(0);
    expect(commits.flat()).toEqual([]);
    expect(document.querySelector('.thumb-placeholder.thumb-loading')).not.toBeNull();
    later.resolve('tok2');
    await settle();
    expect(document.querySelector('img.thumb')).toHaveAttribute('src', 'media://thumb/tok2');
  });

  it('keeps the loading placeholder when the token is refused', async () => {
    backend.commands.request_media_token = () => {
      throw 'coffre verrouillé';
    };
    render(<ThumbnailImage media={media('m1', 'photo', 't1')} />);
    await settle();
    expect(document.querySelector('.thumb-placeholder.thumb-loading')).not.toBeNull();
  });
});
