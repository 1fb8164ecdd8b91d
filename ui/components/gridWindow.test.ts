import { describe, expect, it } from 'vitest';
import { columnCount, gridWindow, UNMEASURED_TILES } from './gridWindow';

describe('columnCount', () => {
  // As CSS auto-fill counts them: columns of at least the minimum, with the gaps between them.
  it.each([
    [690, 160, 10, 4],
    [670, 160, 10, 4],
    [669, 160, 10, 3],
    [160, 160, 10, 1],
    [100, 160, 10, 1],
    [1000, 110, 13.6, 8],
  ])('%d px at %d px with %d px gaps: %d columns', (width, min, gap, columns) => {
    expect(columnCount(width, min, gap)).toBe(columns);
  });
});

describe('gridWindow', () => {
  const measure = { width: 690, columnGap: 10, rowGap: 10, minColumn: 160, viewTop: 0, viewHeight: 700 };

  it('draws nothing beyond the list, and pads for every row when scrolled past the end', () => {
    expect(gridWindow(10, measure)).toMatchObject({ first: 0, end: 10, padBottom: 0 });
    expect(gridWindow(0, measure)).toMatchObject({ first: 0, end: 0, padTop: 0, padBottom: 0 });
    expect(gridWindow(10, { ...measure, viewTop: 5000 })).toMatchObject({ first: 10, end: 10, padTop: 3 * 175, padBottom: 0 });
  });

  it('keeps the whole height of the list: padding plus drawn rows', () => {
    for (const viewTop of [-300, 0, 1234, 40000]) {
      const w = gridWindow(1000, { ...measure, viewTop });
      const drawnRows = Math.ceil((w.end - w.first) / w.columns);
      expect(w.padTop + drawnRows * 165 + (drawnRows - 1) * 10 + w.padBottom).toBeCloseTo(250 * 175 - 10);
    }
  });

  it.each([
    ['no width', { width: 0 }],
    ['no height', { viewHeight: 0 }],
  ])('draws the first tiles unpadded while the grid has %s', (_, change) => {
    expect(gridWindow(1000, { ...measure, ...change })).toMatchObject({ first: 0, end: UNMEASURED_TILES, padTop: 0, padBottom: 0 });
    expect(gridWindow(1000, null)).toMatchObject({ first: 0, end: UNMEASURED_TILES });
  });
});
