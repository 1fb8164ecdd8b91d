// A stand-in layout for the gallery's grid. jsdom lays nothing out, so the sizes that the grid
// measures are given here: the content area (the scroll container) shows `viewHeight` pixels with
// its top edge at 0, and the grid starts `gridTop` pixels down the content, is `gridWidth` wide and
// has gaps of `gap` pixels. Spies and the style element end with the test (restoreMocks, cleanup).
import { fireEvent } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import { settle } from './backend';

export interface Layout {
  gridWidth: number;
  viewHeight: number;
  gridTop: number;
  gap: number;
}

let styleElement: HTMLStyleElement | null = null;
afterEach(() => {
  styleElement?.remove();
  styleElement = null;
});

const content = () => document.querySelector('.content') as HTMLElement;

function rect(top: number, width: number, height: number): DOMRect {
  return { top, bottom: top + height, left: 0, right: width, x: 0, y: top, width, height, toJSON: () => ({}) };
}

// Installs the layout; its sizes but the gap may be changed later (then call `resize`).
export function layOut(initial: Layout): Layout {
  const layout = { ...initial };
  styleElement?.remove();
  styleElement = document.createElement('style');
  styleElement.textContent = `.media-grid { column-gap: ${layout.gap}px; row-gap: ${layout.gap}px; }`;
  document.head.append(styleElement);
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('content') ? layout.viewHeight : 0;
  });
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    if (this.classList.contains('content')) return rect(0, 0, layout.viewHeight);
    if (this.classList.contains('media-grid')) return rect(layout.gridTop - content().scrollTop, layout.gridWidth, 0);
    return rect(0, 0, 0);
  });
  return layout;
}

// Scrolls the content area to `top`, as the user's scrolling would, and lets the grid follow (and
// the tiles drawn anew have their token answers).
export async function scrollContent(top: number): Promise<void> {
  content().scrollTop = top;
  fireEvent.scroll(content());
  await settle();
}

// Tells the grid that the window changed size.
export async function resize(): Promise<void> {
  fireEvent(window, new Event('resize'));
  await settle();
}
