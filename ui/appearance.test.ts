import { describe, expect, it } from 'vitest';
import { restoreAppearance } from './appearance';

const rootStyle = () => document.documentElement.style;

describe('appearance start-up', () => {
  it('applies the stored accent preset to the three accent tokens', () => {
    localStorage.setItem('ferrolanth.accent', 'rose');
    restoreAppearance();
    expect(rootStyle().getPropertyValue('--accent')).toBe('#ef4d6b');
    expect(rootStyle().getPropertyValue('--accent-dim')).toBe('#a8324a');
    expect(rootStyle().getPropertyValue('--accent-glow')).toBe('rgba(239,77,107,0.35)');
    expect(localStorage.getItem('ferrolanth.accent')).toBe('rose');
  });

  it('replaces unacceptable values by the defaults and writes them back', () => {
    localStorage.setItem('ferrolanth.accent', 'Blue');
    localStorage.setItem('ferrolanth.thumbSize', '300');
    restoreAppearance();
    expect(localStorage.getItem('ferrolanth.accent')).toBe('blue');
    expect(localStorage.getItem('ferrolanth.thumbSize')).toBe('160');
    expect(rootStyle().getPropertyValue('--accent')).toBe('#2f8fff');
    expect(rootStyle().getPropertyValue('--thumb-size')).toBe('160px');
  });

  it('writes the defaults on a first start with empty storage', () => {
    restoreAppearance();
    expect(localStorage.getItem('ferrolanth.accent')).toBe('blue');
    expect(localStorage.getItem('ferrolanth.thumbSize')).toBe('160');
  });

  it.each([
    ['115', '115'],
    ['110', '110'],
    ['260', '260'],
    ['109', '160'],
    ['261', '160'],
    ['abc', '160'],
  ])('a stored size of %s gives %s', (stored, expected) => {
    localStorage.setItem('ferrolanth.thumbSize', stored);
    restoreAppearance();
    expect(rootStyle().getPropertyValue('--thumb-size')).toBe(`${expected}px`);
    expect(localStorage.getItem('ferrolanth.thumbSize')).toBe(expected);
  });
});
