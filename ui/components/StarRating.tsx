// Five stars: read-only on tiles, an input in the viewer and the bulk bar.
import type { MouseEvent } from 'react';
import { StarIcon } from '../icons';

export interface StarRatingProps {
  value: number;
  // Given exactly when the control is editable; receives the new rating (0 clears it).
  onChange?: (rating: number) => void;
  size?: number;
}

const STARS = [1, 2, 3, 4, 5];

export function StarRating({ value, onChange, size = 15 }: StarRatingProps) {
  const interactive = onChange !== undefined;
  const clicked = (k: number) => (event: MouseEvent) => {
    // Never let the click reach a tile around the stars, editable or not.
    event.stopPropagation();
    onChange?.(k === value ? 0 : k);
  };
  return (
    <div className={interactive ? 'star-rating interactive' : 'star-rating'}>
      {STARS.map((k) => (
        <button
          key={k}
          type="button"
          className="star-button"
          aria-label={k > 1 ? `${k} étoiles` : `${k} étoile`}
          tabIndex={interactive ? undefined : -1}
          onClick={clicked(k)}
        >
          <StarIcon size={size} filled={k <= value} />
        </button>
      ))}
    </div>
  );
}
