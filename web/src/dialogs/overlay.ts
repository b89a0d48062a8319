import { useEffect, useRef, type MouseEvent, type RefObject } from 'react';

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

// Dialogs stack like their Escape: only the one opened last keeps the focus.
const focusOrder: symbol[] = [];

const TAB_STOP = 'a[href], button, input, select, textarea, [tabindex]';

/** The controls Tab may reach inside `dialog`, in page order. */
function tabStops(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(TAB_STOP)].filter(
    (element) => element.tabIndex >= 0 && !element.matches(':disabled'),
  );
}

/**
 * Moves the focus `step` controls on from where it is, wrapping at both ends. A control
 * that does not take the focus (not rendered at this width) is passed over.
 */
function moveFocus(dialog: HTMLElement, step: 1 | -1): void {
  const stops = tabStops(dialog);
  const at = stops.indexOf(document.activeElement as HTMLElement);
  const first = at === -1 ? (step === 1 ? 0 : stops.length - 1) : at + step;
  for (let tried = 0; tried < stops.length; tried += 1) {
    const stop = stops[(((first + tried * step) % stops.length) + stops.length) % stops.length];
    stop.focus();
    if (document.activeElement === stop) return;
  }
  dialog.focus();
}

/**
 * While `open`, the dialog in `dialogRef` (focusable itself, tabIndex -1) holds the
 * keyboard: it takes the focus as it opens, Tab and Shift+Tab go round its own
 * controls, and the focus goes back to where it was when it closes.
 */
export function useDialogFocus(open: boolean, dialogRef: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    if (!open) return undefined;
    const token = Symbol('dialog');
    focusOrder.push(token);
    const returnTo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const dialog = dialogRef.current;
    if (dialog && !dialog.contains(document.activeElement)) dialog.focus({ preventScroll: true });

    const keepTabInside = (event: KeyboardEvent) => {
      const current = dialogRef.current;
      if (event.key !== 'Tab' || !current || focusOrder[focusOrder.length - 1] !== token) return;
      event.preventDefault();
      moveFocus(current, event.shiftKey ? -1 : 1);
    };
    document.addEventListener('keydown', keepTabInside);
    return () => {
      document.removeEventListener('keydown', keepTabInside);
      focusOrder.splice(focusOrder.indexOf(token), 1);
      if (returnTo?.isConnected) returnTo.focus({ preventScroll: true });
    };
  }, [open, dialogRef]);
}
