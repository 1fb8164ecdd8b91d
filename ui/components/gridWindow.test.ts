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
  const measure = { width: 690, columnGap: 10, rowGap: 10, minColumn: 160, rowSize: 0, viewTop: 0, viewHeight: 700 };

  it('draws nothing beyond the list, and pads for every row when scrolled past the end', () => {
    expect(gridWindow(10, measure)).toMatchObject({ first: 0, end: 10, padBottom: 0 });
    expect(gridWindow(0, measure)).toMatchObject({ first: 0, end: 0, padTop: 0, padBottom: 0 });
    expect(gridWindow(10, { ...measure, viewTop: 5000 })).toMatchObject({ first: 10, end: 10, padTop: 3 * 175, padBottom: 0 });
  });

  it('counts in the layout engine\'s 1/64 px: a 13.6 px gap lays out as 13.59375 px', () => {
    const w = gridWindow(30, { ...measure, width: 656, columnGap: 13.6, rowGap: 13.6, viewHeight: 10_000 });
    expect(w.columns).toBe(3);
    // (656 - 2 × 13.59375) / 3 = 209.604…, cut to 209.59375.
    expect(w.rowPitch).toBe(209.59375 + 13.59375);
    // The engine gave the middle column the unit left over, and its row is as high as that tile.
    expect(gridWindow(30, { ...measure, width: 656, columnGap: 13.6, rowGap: 13.6, rowSize: 209.609375 }).rowPitch).toBe(
      209.609375 + 13.59375,
    );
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
