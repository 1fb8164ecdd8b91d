// The grid of the gallery's visible list. Only the rows in and near the visible band of the scroll
// container exist as tiles (see gridWindow.ts); the list's order, the selection and the viewer work
// on the whole list, whatever is drawn. A tile that scrolls out is removed, and one that scrolls in
// again is a new tile.
import { memo, useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { gridWindow, sameWindow, type GridMeasure, type GridWindow } from './gridWindow';
import { MediaTile } from './MediaTile';
import type { MediaWithTags } from './types';

export interface MediaGridProps {
  items: readonly MediaWithTags[];
  // The element that scrolls the grid (the content area).
  scrollRef: RefObject<HTMLElement | null>;
  // The least column width in pixels, as --thumb-size sets it.
  thumbSize: number;
  multiSelect: boolean;
  selectedIds: ReadonlySet<string>;
  onActivate: (id: string) => void;
}

// A computed length in pixels; a value the engine left unresolved reads as 0.
function pixels(value: string): number {
  const n = parseFloat(value);
  return Number.isFinite(n) ? n : 0;
}

function measure(container: HTMLElement, grid: HTMLElement, minColumn: number): GridMeasure {
  const style = getComputedStyle(grid);
  const box = grid.getBoundingClientRect();
  const viewTop = container.getBoundingClientRect().top + container.clientTop - box.top;
  return {
    // The grid has no border and no side padding: its box is as wide as its content.
    width: box.width,
    columnGap: pixels(style.columnGap),
    rowGap: pixels(style.rowGap),
    minColumn,
    // The resolved track sizes, where the engine gives them; every row of tiles is as high.
    rowSize: pixels(style.gridTemplateRows.split(' ')[0] ?? ''),
    viewTop,
    viewHeight: container.clientHeight,
  };
}

// The window of `count` items, measured again on every scroll and resize of the container and
// every change of the list's length or the thumbnail size. The grid renders again only when the
// drawn rows change, and a scroll or resize draws them before the frame is painted.
function useGridWindow(
  scrollRef: RefObject<HTMLElement | null>,
  gridRef: RefObject<HTMLElement | null>,
  count: number,
  thumbSize: number,
): GridWindow {
  // Nothing is drawn before the first measurement, which comes before the first paint: tiles
  // drawn on a guess would ask for tokens as they came and went.
  const [drawn, setDrawn] = useState(() => gridWindow(0, null));
  const update = useCallback(
    (sync: boolean) => {
      const container = scrollRef.current;
      const grid = gridRef.current;
      const next = gridWindow(count, container && grid ? measure(container, grid, thumbSize) : null);
      const apply = () => setDrawn((current) => (sameWindow(current, next) ? current : next));
      if (sync) flushSync(apply);
      else apply();
    },
    [scrollRef, gridRef, count, thumbSize],
  );

  // Measured again once the first tiles are in: only then does the engine tell the rows' height.
  const hasTiles = drawn.end > drawn.first;
  useLayoutEffect(() => update(false), [update, hasTiles]);

  useLayoutEffect(() => {
    const container = scrollRef.current;
    if (!container) return;
    const onChange = () => update(true);
    container.addEventListener('scroll', onChange, { passive: true });
    window.addEventListener('resize', onChange);
    // A size change that is no window resize (a scroll bar coming or going) still reaches the
    // container's content box, which is as wide as the grid.
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onChange);
    observer?.observe(container);
    return () => {
      container.removeEventListener('scroll', onChange);
      window.removeEventListener('resize', onChange);
      observer?.disconnect();
    };
  }, [scrollRef, update]);

  return drawn;
}

export const MediaGrid = memo(function MediaGrid({
  items,
  scrollRef,
  thumbSize,
  multiSelect,
  selectedIds,
  onActivate,
}: MediaGridProps) {
  const gridRef = useRef<HTMLDivElement>(null);
  const { first, end, padTop, padBottom } = useGridWindow(scrollRef, gridRef, items.length, thumbSize);
  return (
    <div ref={gridRef} className="media-grid" style={{ paddingTop: padTop, paddingBottom: padBottom }}>
      {items.length === 0 ? (
        <p className="hint">Aucun média ne correspond ici.</p>
      ) : (
        items.slice(first, end).map((m) => (
          <MediaTile
            key={m.id}
            media={m}
            multiSelect={multiSelect}
            selected={selectedIds.has(m.id)}
            onActivate={onActivate}
          />
        ))
      )}
    </div>
  );
});
