import { useEffect, useRef, type MouseEvent } from 'react';

// Overlays can stack (the picker choosing the export folder opens over the
// settings dialog); one Escape closes only the one opened last.
const escapeOrder: symbol[] = [];

/** While `open`, Escape pressed anywhere in the window asks this overlay to close, when it is the topmost. */
export function useEscapeToClose(open: boolean, onClose: () => void): void {
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useEffect(() => {
    if (!open) return;
    const token = Symbol('overlay');
    escapeOrder.push(token);
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && escapeOrder[escapeOrder.length - 1] === token) onCloseRef.current();
    };
    window.addEventListener('keydown', closeOnEscape);
    return () => {
      window.removeEventListener('keydown', closeOnEscape);
      escapeOrder.splice(escapeOrder.indexOf(token), 1);
    };
  }, [open]);
}

/** A mousedown handler that closes only when the backdrop itself, not the dialog on it, was pressed. */
export function closeOnBackdrop(onClose: () => void) {
  return (event: MouseEvent<HTMLElement>) => {
    if (event.target === event.currentTarget) onClose();
  };
}
