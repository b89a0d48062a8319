import { useEffect, useRef, type RefObject } from 'react';

/**
 * While `open`, a mousedown in the document outside `wrapper` (the menu's
 * trigger and popup together) or an Escape key folds the menu through `fold`.
 * The listeners exist only while the menu is open.
 */
export function usePopupDismiss(open: boolean, wrapper: RefObject<HTMLElement | null>, fold: () => void): void {
  const foldRef = useRef(fold);

  useEffect(() => {
    foldRef.current = fold;
  }, [fold]);

  useEffect(() => {
    if (!open) return undefined;
    const onMouseDown = (event: MouseEvent) => {
      const element = wrapper.current;
      if (element && event.target instanceof Node && element.contains(event.target)) return;
      foldRef.current();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') foldRef.current();
    };
    document.addEventListener('mousedown', onMouseDown);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('mousedown', onMouseDown);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, [open, wrapper]);
}
