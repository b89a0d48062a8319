import { useEffect, useRef } from 'react';
import { handleBeforeClose, isShell } from './shell';

/** While mounted, the window's close waits for `finishPendingWork` (at most the shell's 1 s). */
export function useBeforeClose(finishPendingWork: () => Promise<void>): void {
  const workRef = useRef(finishPendingWork);

  useEffect(() => {
    workRef.current = finishPendingWork;
  }, [finishPendingWork]);

  useEffect(() => {
    if (!isShell()) return undefined;
    let mounted = true;
    let unlisten: (() => void) | null = null;
    handleBeforeClose(() => workRef.current())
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
}
