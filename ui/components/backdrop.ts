// The click handlers of a modal's backdrop. A click closes only when it is on the backdrop
// itself and the press began there too: a press inside the box released over the backdrop (a
// slider or a zoomed photo dragged past the edge) reaches the backdrop as a click of its own.
import { useRef, type MouseEvent } from 'react';

export function useBackdropClose(onClose: () => void, enabled = true) {
  const pressedInside = useRef(false);
  return {
    onMouseDown: (event: MouseEvent) => {
      pressedInside.current = event.target !== event.currentTarget;
    },
    onClick: (event: MouseEvent) => {
      const fromInside = pressedInside.current;
      pressedInside.current = false;
      if (enabled && event.target === event.currentTarget && !fromInside) onClose();
    },
  };
}
