// One tile of the grid: the picture, the selection mark in multi-select mode, and an overlay with
// the stars, the favourite mark and the name. The tile acts as a button but is not a <button>:
// the read-only stars are buttons themselves, and buttons must not nest.
// Memoised: with a stable `onActivate`, selecting, rating or favouriting one media renders that
// tile again and no other.
import { memo, type KeyboardEvent } from 'react';
import { CheckCircleIcon, StarIcon } from '../icons';
import { StarRating } from './StarRating';
import { ThumbnailImage } from './ThumbnailImage';
import type { MediaWithTags } from './types';

export interface MediaTileProps {
  media: MediaWithTags;
  multiSelect: boolean;
  selected: boolean;
  // Called with the tile's media id on a click, Enter or Space.
  onActivate: (id: string) => void;
}

export const MediaTile = memo(function MediaTile({ media, multiSelect, selected, onActivate }: MediaTileProps) {
  const activate = () => onActivate(media.id);
  const keyDown = (event: KeyboardEvent) => {
    if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) {
      event.preventDefault();
      activate();
    }
  };
  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={multiSelect ? selected : undefined}
      className={selected ? 'media-tile selected' : 'media-tile'}
      onClick={activate}
      onKeyDown={keyDown}
    >
      <ThumbnailImage media={media} />
      {multiSelect && (
        <span className="media-tile-select">
          <CheckCircleIcon size={20} checked={selected} />
        </span>
      )}
      <span className="media-tile-overlay">
        {(media.rating > 0 || media.favorite) && (
          <span className="media-tile-top-row">
            {media.rating > 0 && <StarRating value={media.rating} size={11} />}
            {media.favorite && <StarIcon size={13} filled className="media-tile-favorite" />}
          </span>
        )}
        <span className="media-tile-name">{media.name || 'Sans nom'}</span>
      </span>
    </div>
  );
});
