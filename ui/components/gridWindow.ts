// Which rows of the media grid to draw. The grid lays out square tiles in as many equal columns as
// fit ("repeat(auto-fill, minmax(--thumb-size, 1fr))"); only the rows in and near the visible band
// of its scroll container are drawn, and padding above and below them stands for the rows that are
// not, so that the scroll height is that of the whole list.

// What the grid and its scroll container measure, in CSS pixels.
export interface GridMeasure {
  // The grid's content width and its gaps.
  width: number;
  columnGap: number;
  rowGap: number;
  // The least column width (the thumbnail size).
  minColumn: number;
  // The height of a drawn row as the layout engine reports it, 0 when it does not. It can differ
  // from the computed tile size by a layout unit, which adds up over thousands of rows.
  rowSize: number;
  // The visible band of the scroll container, in the grid's own coordinates: its top edge
  // measured from the grid's top edge (negative while the grid starts below it), and its height.
  viewTop: number;
  viewHeight: number;
}

export interface GridWindow {
  columns: number;
  // Distance from one row's top to the next row's top.
  rowPitch: number;
  // The items drawn: [first, end) of the list.
  first: number;
  end: number;
  // Padding that stands for the rows above and below the drawn ones.
  padTop: number;
  padBottom: number;
}

// Tiles drawn before the grid has been measured (no layout yet, or a container without height).
export const UNMEASURED_TILES = 48;

// Rows drawn beyond each edge of the visible band, as a share of its height (at least one row), so
// that a scroll of a few rows shows tiles already drawn.
export const OVERSCAN = 0.5;

// Lengths as the layout engine holds them: WebKit (like Blink) lays out in units of 1/64 px and
// cuts the rest off. Without this, a 13.6 px gap (0.85rem) laid out as 13.59375 px would move the
// drawn rows away from the rows they stand for by 1 px every 160 rows.
export function layoutUnits(px: number): number {
  return Math.floor(px * 64) / 64;
}

// The column count that CSS's auto-fill gives: as many columns of at least `minColumn` as fit with
// their gaps, and never fewer than one.
export function columnCount(width: number, minColumn: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (minColumn + gap)));
}

export function gridWindow(count: number, m: GridMeasure | null): GridWindow {
  if (m === null || m.width <= 0 || m.viewHeight <= 0 || m.minColumn <= 0) {
    return { columns: 0, rowPitch: 0, first: 0, end: Math.min(count, UNMEASURED_TILES), padTop: 0, padBottom: 0 };
  }
  const width = layoutUnits(m.width);
  const columnGap = layoutUnits(m.columnGap);
  const columns = columnCount(width, m.minColumn, columnGap);
  const tile = m.rowSize > 0 ? layoutUnits(m.rowSize) : layoutUnits((width - (columns - 1) * columnGap) / columns);
  const rowPitch = tile + layoutUnits(m.rowGap);
  const rows = Math.ceil(count / columns);
  const margin = Math.max(rowPitch, m.viewHeight * OVERSCAN);
  const clampRow = (r: number) => Math.min(rows, Math.max(0, r));
  const firstRow = clampRow(Math.floor((m.viewTop - margin) / rowPitch));
  const endRow = Math.max(firstRow, clampRow(Math.ceil((m.viewTop + m.viewHeight + margin) / rowPitch)));
  return {
    columns,
    rowPitch,
    first: Math.min(count, firstRow * columns),
    end: Math.min(count, endRow * columns),
    padTop: firstRow * rowPitch,
    padBottom: (rows - endRow) * rowPitch,
  };
}

export function sameWindow(a: GridWindow, b: GridWindow): boolean {
  return (
    a.columns === b.columns &&
    a.rowPitch === b.rowPitch &&
    a.first === b.first &&
    a.end === b.end &&
    a.padTop === b.padTop &&
    a.padBottom === b.padBottom
  );
}
