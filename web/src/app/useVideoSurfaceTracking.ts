import { useEffect } from 'react';
import { reportVideoSurfaceRect } from '../player/surface';

export const LATE_REPORT_MS = 250;

/**
 * Tells the native side where the stage is and whether the video may show:
 * at once, once per animation frame during any burst of size changes of the
 * stage or the window, and once more 250 ms after install (late layout).
 */
export function useVideoSurfaceTracking(stage: HTMLElement | null, visible: boolean): void {
  useEffect(() => {
    if (!stage) return undefined;
    let tornDown = false;
    let frame: number | null = null;

    const report = () => {
      if (tornDown) return;
      const box = stage.getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      reportVideoSurfaceRect(
        { x: box.left * ratio, y: box.top * ratio, width: box.width * ratio, height: box.height * ratio },
        visible,
      );
    };
    const schedule = () => {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        frame = null;
        report();
      });
    };

    report();
    const observer = new ResizeObserver(schedule);
    observer.observe(stage);
    window.addEventListener('resize', schedule);
    const lateReport = setTimeout(schedule, LATE_REPORT_MS);

    return () => {
      tornDown = true;
      if (frame !== null) cancelAnimationFrame(frame);
      clearTimeout(lateReport);
      observer.disconnect();
      window.removeEventListener('resize', schedule);
    };
  }, [stage, visible]);
}
