import { describe, expect, it } from 'vitest';
import { IncrementalSort } from './incrementalSort';

// Keys with many ties, so that stability shows.
const keysOf = (n: number) => Array.from({ length: n }, (_, i) => (i * 7919) % 13);
const stableOrder = (keys: number[]) => keys.map((_, i) => i).sort((a, b) => keys[a] - keys[b]);

describe('IncrementalSort', () => {
  it.each([0, 1, 2, 3, 1000, 1025, 4097])('sorts %d numbers stably, in one go or a slice at a time', (n) => {
    const keys = keysOf(n);
    const whole = new IncrementalSort(n, (a, b) => keys[a] - keys[b]);
    expect([...whole.order()]).toEqual(stableOrder(keys));

    // A deadline already past stops every slice at its first check.
    const sliced = new IncrementalSort(n, (a, b) => keys[a] - keys[b]);
    let slices = 1;
    while (!sliced.run(-Infinity)) slices++;
    expect(sliced.done).toBe(true);
    expect([...sliced.order()]).toEqual(stableOrder(keys));
    if (n > 2048) expect(slices).toBeGreaterThan(2);
  });
});
