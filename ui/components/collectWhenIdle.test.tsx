import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDLE_MS, useCollectAfterClose } from './collectWhenIdle';

function Viewer({ open }: { open: boolean }) {
  useCollectAfterClose(open);
  return null;
}

describe('the collection after the viewer closes', () => {
  const collect = vi.fn();
  beforeEach(() => {
    vi.useFakeTimers();
    collect.mockReset();
    window.__FERROLANTH_COLLECT__ = collect;
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.__FERROLANTH_COLLECT__;
  });

  it('runs once, a moment after the close, and not while the viewer was never opened', () => {
    const view = render(<Viewer open={false} />);
    act(() => void vi.advanceTimersByTime(5 * IDLE_MS));
    expect(collect).not.toHaveBeenCalled();
    view.rerender(<Viewer open />);
    view.rerender(<Viewer open={false} />);
    act(() => void vi.advanceTimersByTime(IDLE_MS - 1));
    expect(collect).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(collect).toHaveBeenCalledTimes(1);
    act(() => void vi.advanceTimersByTime(10 * IDLE_MS));
    expect(collect).toHaveBeenCalledTimes(1);
  });

  it('waits while the user scrolls, types or clicks', () => {
    const view = render(<Viewer open />);
    view.rerender(<Viewer open={false} />);
    for (const event of [new Event('scroll'), new KeyboardEvent('keydown', { key: 'j' }), new Event('pointerdown')]) {
      act(() => void vi.advanceTimersByTime(IDLE_MS - 100));
      document.body.dispatchEvent(event);
    }
    expect(collect).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(IDLE_MS));
    expect(collect).toHaveBeenCalledTimes(1);
    document.body.dispatchEvent(new Event('scroll'));
    act(() => void vi.advanceTimersByTime(10 * IDLE_MS));
    expect(collect).toHaveBeenCalledTimes(1);
  });

  it('is called off by a reopening, or by the page going, before it runs', () => {
    const view = render(<Viewer open />);
    view.rerender(<Viewer open={false} />);
    view.rerender(<Viewer open />);
    act(() => void vi.advanceTimersByTime(5 * IDLE_MS));
    expect(collect).not.toHaveBeenCalled();
    view.rerender(<Viewer open={false} />);
    view.unmount();
    act(() => void vi.advanceTimersByTime(5 * IDLE_MS));
    expect(collect).not.toHaveBeenCalled();
  });

  it('does nothing where the web process offers no collection', () => {
    delete window.__FERROLANTH_COLLECT__;
    const view = render(<Viewer open />);
    view.rerender(<Viewer open={false} />);
    expect(() => act(() => void vi.advanceTimersByTime(IDLE_MS))).not.toThrow();
  });
});
