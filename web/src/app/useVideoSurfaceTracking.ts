import { useEffect } from 'react';
import { reportVideoSurfaceRect } from '../player/surface';
import { invoke, isShell, windowLabel } from '../shell/shell';

export const LATE_REPORT_MS = 250;

/** Fractions of the window that the picture leaves free on each side. */
export interface VideoMargins {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// Layout arithmetic leaves edges a hair off whole pixels (57.99999…); that is not a fraction to round over.
const EDGE_TOLERANCE = 1e-6;

/**
 * The margins that letterbox the picture inside `box` (CSS pixels) of a `width` × `height`
 * window at `ratio` device pixels per CSS pixel: the box's edges moved inwards to whole device
 * pixels, so that no row of the picture lies under a bar that partly covers a pixel. libmpv turns
 * each fraction back into whole pixels by dropping what is below one; half a pixel more makes
 * that land on the intended pixel whichever way the fraction was rounded on its way.
 */
export function videoMarginsFor(box: Box, width: number, height: number, ratio: number): VideoMargins {
  const windowWidth = width * ratio;
  const windowHeight = height * ratio;
  const from = (edge: number) => Math.max(0, Math.ceil(edge * ratio - EDGE_TOLERANCE));
  const to = (edge: number, size: number) => Math.max(0, size - Math.floor(edge * ratio + EDGE_TOLERANCE));
  const share = (pixels: number, size: number) => (pixels <= 0 ? 0 : Math.min(1, (pixels + 0.5) / size));
  return {
    left: share(from(box.left), windowWidth),
    right: share(to(box.right, windowWidth), windowWidth),
    top: share(from(box.top), windowHeight),
    bottom: share(to(box.bottom, windowHeight), windowHeight),
  };
}

/** Keeps the picture inside the stage; the call fails harmlessly while no player exists. */
function placePicture(margins: VideoMargins): void {
  invoke('libmpv|set_video_margin_ratio', { windowLabel: windowLabel(), ratio: margins }).catch(() => undefined);
}

/**
 * Tells the native side where the stage is and whether the video may show:
 * at once, once per animation frame during any burst of size changes of the
 * stage or the window, and once more 250 ms after install (late layout).
 * Once the player runs, each report also places the picture in the stage, so
 * that neither the top bar nor the controls nor the marks column hide any of it.
 */
export function useVideoSurfaceTracking(stage: HTMLElement | null, visible: boolean, playerReady: boolean): void {
  useEffect(() => {
    if (!stage) return undefined;
    let tornDown = false;
    let frame: number | null = null;
    let placed = '';

    const report = () => {
      if (tornDown) return;
      const box = stage.getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      reportVideoSurfaceRect(
        { x: box.left * ratio, y: box.top * ratio, width: box.width * ratio, height: box.height * ratio },
        visible,
      );
      if (!playerReady || !isShell()) return;
      const margins = videoMarginsFor(
        { left: box.left, top: box.top, right: box.left + box.width, bottom: box.top + box.height },
        window.innerWidth,
        window.innerHeight,
        ratio,
      );
      const key = JSON.stringify(margins);
      if (key === placed) return;
      placed = key;
      placePicture(margins);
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
  }, [stage, visible, playerReady]);
}
