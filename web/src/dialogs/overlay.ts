import { useEffect, useRef, type MouseEvent, type RefObject } from 'react';

/** A mousedown handler that closes only when the backdrop itself, not the dialog on it, was pressed. */
export function closeOnBackdrop(onClose: () => void) {
  return (event: MouseEvent<HTMLElement>) => {
    if (event.target === event.currentTarget) onClose();
  };
}

/**
 * The stylesheet's stacking layers of the dialogs, lowest first (app.css: modal backdrop <
 * picker backdrop < editor backdrop). Within one layer the one later in the page is drawn over.
 */
export type DialogLayer = 'modal' | 'picker' | 'editor';
const LAYER_RANK: Record<DialogLayer, number> = { modal: 0, picker: 1, editor: 2 };

interface StackedDialog {
  rank: number;
  dialog: HTMLElement;
  onEscape: { current: (() => void) | null };
  /** The control that had the focus when another dialog was drawn over this one. */
  resumeAt: HTMLElement | null;
}

// The open dialogs in the order they are drawn. Only the last, the one the user sees on top,
// takes Escape and the focus: dialogs can open in any order (announcements arrive whenever the
// feed answers), so the order of opening says nothing about which one is visible.
const stack: StackedDialog[] = [];
// Where the focus was on the page before the first dialog took it.
let pageFocus: HTMLElement | null = null;

function isDrawnBelow(lower: StackedDialog, upper: StackedDialog): boolean {
  if (lower.rank !== upper.rank) return lower.rank < upper.rank;
  return (lower.dialog.compareDocumentPosition(upper.dialog) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
}

function focusedElement(): HTMLElement | null {
  return document.activeElement instanceof HTMLElement ? document.activeElement : null;
}

function focusWithoutScroll(element: HTMLElement): void {
  element.focus({ preventScroll: true });
}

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

/** Escape and Tab go to the dialog on top; one without an Escape action keeps Escape from the ones below. */
function onKeyDown(event: KeyboardEvent): void {
  const top = stack[stack.length - 1];
  if (!top) return;
  if (event.key === 'Escape') {
    top.onEscape.current?.();
  } else if (event.key === 'Tab') {
    event.preventDefault();
    moveFocus(top.dialog, event.shiftKey ? -1 : 1);
  }
}

function enterStack(entry: StackedDialog): void {
  if (stack.length === 0) {
    pageFocus = focusedElement();
    window.addEventListener('keydown', onKeyDown);
  }
  const above = stack.findIndex((other) => isDrawnBelow(entry, other));
  if (above !== -1) {
    // Opened beneath the dialog on top: the user keeps working in the one they see.
    stack.splice(above, 0, entry);
    return;
  }
  const covered = stack[stack.length - 1];
  if (covered) {
    const focused = focusedElement();
    covered.resumeAt = focused && covered.dialog.contains(focused) ? focused : null;
  }
  stack.push(entry);
  if (!entry.dialog.contains(document.activeElement)) focusWithoutScroll(entry.dialog);
}

function leaveStack(entry: StackedDialog): void {
  const index = stack.indexOf(entry);
  const wasTop = index === stack.length - 1;
  stack.splice(index, 1);
  if (stack.length === 0) {
    window.removeEventListener('keydown', onKeyDown);
    const returnTo = pageFocus;
    pageFocus = null;
    if (returnTo?.isConnected) focusWithoutScroll(returnTo);
    return;
  }
  if (!wasTop) return;
  const top = stack[stack.length - 1];
  const resumeAt = top.resumeAt?.isConnected && top.dialog.contains(top.resumeAt) ? top.resumeAt : null;
  focusWithoutScroll(resumeAt ?? top.dialog);
}

/**
 * While `open`, the dialog in `dialogRef` (focusable itself, tabIndex -1) stands in the stack of
 * open dialogs at its `layer`. While it is the one drawn on top it holds the keyboard: it takes
 * the focus, Tab and Shift+Tab go round its own controls, and Escape calls `onEscape` (with
 * null, Escape does nothing). When it closes, the dialog now on top gets the focus back where
 * it was; after the last one, the page gets it back where it was before the first.
 */
export function useDialogStack(
  open: boolean,
  dialogRef: RefObject<HTMLElement | null>,
  layer: DialogLayer,
  onEscape: (() => void) | null,
): void {
  const onEscapeRef = useRef(onEscape);
  onEscapeRef.current = onEscape;

  useEffect(() => {
    const dialog = dialogRef.current;
    if (!open || !dialog) return undefined;
    const entry: StackedDialog = { rank: LAYER_RANK[layer], dialog, onEscape: onEscapeRef, resumeAt: null };
    enterStack(entry);
    return () => leaveStack(entry);
  }, [open, dialogRef, layer]);
}
