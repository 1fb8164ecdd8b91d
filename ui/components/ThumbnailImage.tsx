// The picture of one grid tile: a short-lived token for the media's thumbnail, shown through the
// media scheme. The token is never revoked here; it ends by expiry, a lock or the viewer.
import { useEffect, useState } from 'react';
import { invoke, mediaUrl } from '../bridge';
import { PhotoIcon, VideoIcon } from '../icons';
import { ReleasingImg } from './releasing';
import type { MediaWithTags } from './types';

export interface ThumbnailImageProps {
  media: Pick<MediaWithTags, 'id' | 'kind' | 'thumbnail_path'>;
}

export function ThumbnailImage({ media }: ThumbnailImageProps) {
  // The address is kept with the values it was asked for, so that an element that moves on to
  // another media never draws the previous one's picture.
  const [thumb, setThumb] = useState<{ id: string; path: unknown; url: string } | null>(null);
  const hasThumbnail = typeof media.thumbnail_path === 'string' && media.thumbnail_path !== '';
  const thumbUrl = thumb && thumb.id === media.id && thumb.path === media.thumbnail_path ? thumb.url : null;

  useEffect(() => {
    if (!hasThumbnail) return;
    let current = true;
    const id = media.id;
    const path = media.thumbnail_path;
    // A failure is left alone: the tile keeps its loading placeholder.
    invoke('request_media_token', { mediaId: id }).then(
      (token) => {
        if (current) setThumb({ id, path, url: mediaUrl('thumb', token) });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [media.id, media.thumbnail_path, hasThumbnail]);

  if (!hasThumbnail) {
    return (
      <div className="thumb-placeholder">
        {media.kind === 'video' ? <VideoIcon size={32} /> : <PhotoIcon size={32} />}
      </div>
    );
  }
  if (thumbUrl === null) return <div className="thumb-placeholder thumb-loading" />;
  // The picture goes with the tile: a tile that scrolls out of the grid keeps nothing of it.
  return <ReleasingImg className="thumb" src={thumbUrl} alt="" />;
}
