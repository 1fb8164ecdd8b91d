import { act } from '@testing-library/react';
import { expect, it, vi } from 'vitest';

const seenAtFirstRender: string[] = [];

vi.mock('./components/VaultGate', () => ({
  VaultGate: () => {
    const style = document.documentElement.style;
    seenAtFirstRender.push(style.getPropertyValue('--accent'), style.getPropertyValue('--thumb-size'));
    return <p>gate</p>;
  },
}));

it('applies the stored appearance before the gate is first drawn, then mounts it into #root', async () => {
  document.body.innerHTML = '<div id="root"></div>';
  localStorage.setItem('ferrolanth.accent', 'rose');
  localStorage.setItem('ferrolanth.thumbSize', '115');
  await act(async () => {
    await import('./main');
  });
  expect(seenAtFirstRender.slice(0, 2)).toEqual(['#ef4d6b', '115px']);
  expect(document.getElementById('root')).toHaveTextContent('gate');
  expect(localStorage.getItem('ferrolanth.thumbSize')).toBe('115');
});
