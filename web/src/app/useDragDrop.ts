import { useEffect, useRef, useState } from 'react';
import { isShell, listen } from '../shell/shell';

export const DRAG_DROP_EVENT = 'drag-drop';

/** The shell's notification about files dragged over the window; paths are absolute. */
export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: { x: number; y: number } }
  | { type: 'over'; position: { x: number; y: number } }
  | { type: 'drop'; paths: string[]; position: { x: number; y: number } }
  | { type: 'leave' };

/**
 * Follows drags over the window (inside the shell only) and hands the first
 * dropped path to `onDrop`. Answers whether a drag is over the window.
 */
export function useDragDrop(onDrop: (path: string) => void): boolean {
  const [dragging, setDragging] = useState(false);
  const onDropRef = useRef(onDrop);
  onDropRef.current = onDrop;

  useEffect(() => {
    if (!isShell()) return undefined;
    let mounted = true;
    let unlisten: (() => void) | null = null;
    const handle = (event: DragDropEvent) => {
      const over = event?.type === 'enter' || event?.type === 'over';
      setDragging(over);
      if (event?.type !== 'drop') return;
      const first = event.paths?.[0];
      if (first) onDropRef.current(first);
    };
    listen<DragDropEvent>(DRAG_DROP_EVENT, handle)
      .then((stop) => {
        if (mounted) unlisten = stop;
        else stop();
      })
      .catch(() => undefined);
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);

  return dragging;
}
