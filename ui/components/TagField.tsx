// A tag text field with a list of suggestions under it, shared by the viewer and the bulk bar.
// The list shows while the field has the focus and for 150 ms after it loses it, so that a click
// on a suggestion still lands.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { TagRow } from './types';

const SUGGESTION_LIMIT = 8;
const BLUR_DELAY_MS = 150;

// The first tags of `allTags`, in its order, whose name contains the trimmed text (case aside)
// and that `exclude` does not name.
export function suggestTags(allTags: TagRow[], text: string, exclude: ReadonlySet<string> = new Set()): TagRow[] {
  const needle = text.trim().toLowerCase();
  return allTags
    .filter((t) => !exclude.has(t.id) && t.name.toLowerCase().includes(needle))
    .slice(0, SUGGESTION_LIMIT);
}

export interface TagFieldProps {
  className: string;
  placeholder: string;
  value: string;
  onChange: (text: string) => void;
  suggestions: TagRow[];
  onEnter: () => void;
  onPick: (name: string) => void;
}

export function TagField(props: TagFieldProps) {
  const [focused, setFocused] = useState(false);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(blurTimer.current), []);

  function keyDown(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === 'Enter') {
      event.preventDefault();
      props.onEnter();
    }
  }

  return (
    <div className={props.className}>
      <input
        type="text"
        placeholder={props.placeholder}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
        onKeyDown={keyDown}
        onFocus={() => {
          clearTimeout(blurTimer.current);
          setFocused(true);
        }}
        onBlur={() => {
          blurTimer.current = setTimeout(() => setFocused(false), BLUR_DELAY_MS);
        }}
      />
      {focused && props.suggestions.length > 0 && (
        <ul className="tag-suggestions">
          {props.suggestions.map((t) => (
            <li key={t.id}>
              <button type="button" onClick={() => props.onPick(t.name)}>
                {t.name}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
