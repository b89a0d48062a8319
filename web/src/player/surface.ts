import { invoke, isShell } from '../shell/shell';

/** One line into the native log, prefixed there with "[frontend] "; never awaited. */
export function frontendLog(message: string): void {
  if (!isShell()) return;
  invoke('frontend_log', { message }).catch(() => undefined);
}

export type VideoSurfaceId = number | string;

export async function getVideoSurfaceId(): Promise<VideoSurfaceId | null> {
  if (!isShell()) return null;
  try {
    return (await invoke<VideoSurfaceId | null>('video_surface_id')) ?? null;
  } catch {
    return null;
  }
}

export interface SurfaceRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Reports the stage in physical pixels of the window. */
export function reportVideoSurfaceRect(rect: SurfaceRect, visible: boolean): void {
  if (!isShell()) return;
  invoke('video_surface_rect', {
    x: Math.round(rect.x),
    y: Math.round(rect.y),
    width: Math.max(1, Math.round(rect.width)),
    height: Math.max(1, Math.round(rect.height)),
    visible,
  }).catch(() => undefined);
}

export function mapVideoSurface(element: Element | null | undefined): void {
  if (!element || !isShell()) return;
  const box = element.getBoundingClientRect();
  const ratio = window.devicePixelRatio || 1;
  reportVideoSurfaceRect(
    { x: box.left * ratio, y: box.top * ratio, width: box.width * ratio, height: box.height * ratio },
    true,
  );
}
