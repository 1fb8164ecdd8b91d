// The action bar of a multi-selection: rate, mark or unmark as favourite, tag, trash, or clear.
import { useState } from 'react';
import { CloseIcon, StarIcon, TrashIcon } from '../icons';
import { StarRating } from './StarRating';
import { suggestTags, TagField } from './TagField';
import type { TagRow } from './types';

export interface BulkBarProps {
  count: number;
  allTags: TagRow[];
  onFavorite: () => void;
  onUnfavorite: () => void;
  onRate: (rating: number) => void;
  onTag: (text: string) => void;
  onDelete: () => void;
  onClear: () => void;
}

export function BulkBar(props: BulkBarProps) {
  const [tagText, setTagText] = useState('');
  const tag = (text: string) => {
    props.onTag(text);
    setTagText('');
  };
  return (
    <div className="bulk-bar">
      <span className="bulk-count">
        {props.count} sélectionné{props.count > 1 ? 's' : ''}
      </span>
      {/* Value 0: star k always sends k, and the stars stay empty. */}
      <StarRating value={0} onChange={props.onRate} size={16} />
      <button type="button" onClick={props.onFavorite}>
        <StarIcon size={14} filled /> Favori
      </button>
      <button type="button" onClick={props.onUnfavorite}>
        <StarIcon size={14} /> Retirer
      </button>
      <TagField
        className="bulk-tag-input tag-input-row"
        placeholder="Tag pour tous…"
        value={tagText}
        onChange={setTagText}
        suggestions={suggestTags(props.allTags, tagText)}
        onEnter={() => tag(tagText)}
        onPick={tag}
      />
      <button type="button" className="danger-button" onClick={props.onDelete}>
        <TrashIcon size={14} /> Corbeille
      </button>
      <button type="button" onClick={props.onClear}>
        <CloseIcon size={14} /> Annuler
      </button>
    </div>
  );
}
