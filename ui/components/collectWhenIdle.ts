// After the media viewer closes, the page's script heap holds what a long browse left (the
// viewer's elements and players, the tiles that scrolled by): the engine would keep it until the
// heap doubles. It is collected once the user has left the page alone for a moment, so that the
// pause of the collection falls where nobody waits.
import { useEffect, useRef } from 'react';
import { collectGarbage } from '../bridge';

// How long the page must go without the user's input before the collection.
export const IDLE_MS = 1000;

const INPUT_EVENTS = ['pointerdown', 'keydown', 'wheel', 'scroll'] as const;

// Collects once each time `open` goes from true to false, after IDLE_MS without input; a reopening
// before then, or the component's end, cancels it.
export function useCollectAfterClose(open: boolean): void {
  const wasOpen = useRef(false);
  useEffect(() => {
    if (open) {
      wasOpen.current = true;
      return;
    }
    if (!wasOpen.current) return;
    wasOpen.current = false;
    let timer = setTimeout(collect, IDLE_MS);
    function collect() {
      stop();
      collectGarbage();
    }
    function postpone() {
      clearTimeout(timer);
      timer = setTimeout(collect, IDLE_MS);
    }
    function stop() {
      clearTimeout(timer);
      for (const type of INPUT_EVENTS) window.removeEventListener(type, postpone, true);
    }
    for (const type of INPUT_EVENTS) window.addEventListener(type, postpone, { capture: true, passive: true });
    return stop;
  }, [open]);
}
