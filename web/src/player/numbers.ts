// Guards for numbers that arrive from outside the page's types: player properties, native answers.

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** `low` for anything but a finite number, else the value kept within [low, high]. */
export function clampFinite(value: unknown, low: number, high: number): number {
  if (!isFiniteNumber(value)) return low;
  return Math.min(high, Math.max(low, value));
}
