import { render } from '@testing-library/react';
import type { ComponentType } from 'react';
import { describe, expect, it } from 'vitest';
import * as icons from '.';

const defaultSizes: [string, number][] = [
  ['LockIcon', 18], ['UsbIcon', 18], ['FolderIcon', 18], ['FolderPlusIcon', 18], ['PhotoIcon', 22],
  ['VideoIcon', 22], ['StarIcon', 16], ['TagIcon', 16], ['UploadIcon', 18], ['TrashIcon', 16],
  ['CloseIcon', 18], ['PowerIcon', 18], ['SaveIcon', 18], ['BlockedIcon', 14], ['PencilIcon', 14],
  ['ExpandIcon', 16], ['ShrinkIcon', 16], ['HistoryIcon', 16], ['PaletteIcon', 16],
  ['CheckCircleIcon', 18], ['ChevronLeftIcon', 20], ['ChevronRightIcon', 20], ['GaugeIcon', 16],
];

function draw(name: string, props: Record<string, unknown> = {}): SVGSVGElement {
  const Icon = (icons as unknown as Record<string, ComponentType<Record<string, unknown>>>)[name]!;
  return render(<Icon {...props} />).container.querySelector('svg')!;
}

describe('inline icons', () => {
  it('are exactly the 23 icons of the page', () => {
    expect(Object.keys(icons).sort()).toEqual(defaultSizes.map(([name]) => name).sort());
  });

  it.each(defaultSizes)('%s draws on a 24 x 24 box at %i px by default, or at the size given', (name, size) => {
    const svg = draw(name);
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('width')).toBe(String(size));
    expect(svg.getAttribute('height')).toBe(String(size));
    const sized = draw(name, { size: 40, className: 'x' });
    expect(sized.getAttribute('width')).toBe('40');
    expect(sized.getAttribute('class')).toBe('x');
  });

  it.each(defaultSizes.filter(([n]) => n !== 'StarIcon' && n !== 'CheckCircleIcon'))(
    '%s strokes in the text colour, unfilled, width 1.6, round caps and joins',
    (name) => {
      const svg = draw(name);
      expect(svg.getAttribute('fill')).toBe('none');
      expect(svg.getAttribute('stroke')).toBe('currentColor');
      expect(svg.getAttribute('stroke-width')).toBe('1.6');
      expect(svg.getAttribute('stroke-linecap')).toBe('round');
      expect(svg.getAttribute('stroke-linejoin')).toBe('round');
    },
  );

  it('fills the star with the text colour only when filled', () => {
    expect(draw('StarIcon').getAttribute('fill')).toBe('none');
    expect(draw('StarIcon', { filled: true }).getAttribute('fill')).toBe('currentColor');
  });

  it('fills the check circle and draws its tick only when checked', () => {
    const unchecked = draw('CheckCircleIcon');
    expect(unchecked.querySelector('circle')!.getAttribute('fill')).toBe('rgba(0,0,0,0.35)');
    expect(unchecked.querySelector('path')).toBeNull();
    const checked = draw('CheckCircleIcon', { checked: true });
    expect(checked.querySelector('circle')!.getAttribute('fill')).toBe('currentColor');
    expect(checked.querySelector('path')!.getAttribute('stroke')).toBe('#04101f');
  });
});
