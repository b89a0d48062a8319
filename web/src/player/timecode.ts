// Frame and timecode math shared by the adapter, the store and the views.
// Every nearest-integer step takes halves upwards (312.5 gives 313).

export const DEFAULT_FPS = 25;
const MIN_FPS = 1;
const MAX_FPS = 240;

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function effectiveFps(fps?: unknown): number {
  if (!isFiniteNumber(fps) || fps <= 0) return DEFAULT_FPS;
  return Math.min(MAX_FPS, Math.max(MIN_FPS, fps));
}

export function integerFps(fps?: unknown): number {
  return Math.max(1, Math.round(effectiveFps(fps)));
}

export function sanitizeTime(t?: unknown): number {
  return isFiniteNumber(t) && t >= 0 ? t : 0;
}

export function frameIndexAt(t?: unknown, fps?: unknown): number {
  return Math.round(sanitizeTime(t) * effectiveFps(fps));
}

export function frameDuration(fps?: unknown): number {
  return 1 / effectiveFps(fps);
}

export function padNumber(n: number, width: number): string {
  return String(Math.max(0, n)).padStart(width, '0');
}

function clockFields(seconds: number): string[] {
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  return [hours, minutes, seconds % 60].map((field) => padNumber(field, 2));
}

/** HH:MM:SS:FF — frames counted at the real rate, numbered within each second by the integer rate. */
export function formatLiveTimecode(t?: unknown, fps?: unknown): string {
  const frames = frameIndexAt(t, fps);
  const perSecond = integerFps(fps);
  const seconds = Math.floor(frames / perSecond);
  return [...clockFields(seconds), padNumber(frames % perSecond, 2)].join(':');
}

/** HH:MM:SS */
export function formatClock(t?: unknown): string {
  return clockFields(Math.floor(sanitizeTime(t))).join(':');
}

/** HH:MM:SS #N */
export function formatMarkTimecode(t?: unknown, fps?: unknown): string {
  return `${formatClock(t)} #${frameIndexAt(t, fps)}`;
}

/**
 * The start of the frame whose display interval holds `t`, never past the last
 * frame of a known duration. A time that falls a hair short of a frame's start
 * (floating-point error, or a container that rounds its timestamps to the
 * millisecond) counts as that frame: libmpv accepts a frame up to 5 ms early.
 */
export function frameStartTime(t: unknown, fps: unknown, duration = 0): number {
  const rate = effectiveFps(fps);
  const tolerance = Math.min(0.001, 0.1 / rate) * rate;
  let index = Math.floor(sanitizeTime(t) * rate + tolerance);
  if (duration > 0) {
    const lastIndex = Math.max(0, Math.ceil(duration * rate - tolerance) - 1);
    index = Math.min(index, lastIndex);
  }
  return index / rate;
}
