import { vi } from 'vitest';

export type CanvasCall = [string, ...unknown[]];

const METHODS = [
  'beginPath',
  'moveTo',
  'lineTo',
  'closePath',
  'rect',
  'ellipse',
  'stroke',
  'fill',
  'clearRect',
  'drawImage',
] as const;

/**
 * A 2D context for tests (jsdom has no canvas): records every drawing call
 * and every style assignment in order, so a drawing can be compared call by call.
 */
export class RecordingContext {
  readonly calls: CanvasCall[] = [];
  [method: string]: unknown;

  constructor() {
    for (const method of METHODS) {
      this[method] = (...args: unknown[]) => {
        this.calls.push([method, ...args.map((arg) => (arg instanceof HTMLElement ? arg.tagName : arg))]);
      };
    }
    for (const style of ['strokeStyle', 'fillStyle', 'lineWidth', 'lineCap', 'lineJoin']) {
      Object.defineProperty(this, style, {
        set: (value: unknown) => this.calls.push([`${style}=`, value]),
      });
    }
  }

  /** The calls with the pixel arguments rounded, so that float noise does not matter. */
  rounded(digits = 6): CanvasCall[] {
    return this.calls.map(([name, ...args]) => [
      name,
      ...args.map((arg) => (typeof arg === 'number' ? Number(arg.toFixed(digits)) : arg)),
    ]);
  }
}

export function asContext(recording: RecordingContext): CanvasRenderingContext2D {
  return recording as unknown as CanvasRenderingContext2D;
}

/**
 * Gives every canvas its own recording context and makes `toDataURL` answer a
 * text naming the canvas size and type.
 */
export function stubCanvas(): { contextOf: (canvas: HTMLCanvasElement) => RecordingContext; created: HTMLCanvasElement[] } {
  const contexts = new Map<HTMLCanvasElement, RecordingContext>();
  const created: HTMLCanvasElement[] = [];
  const contextOf = (canvas: HTMLCanvasElement) => {
    let context = contexts.get(canvas);
    if (!context) {
      context = new RecordingContext();
      contexts.set(canvas, context);
      created.push(canvas);
    }
    return context;
  };
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    return asContext(contextOf(this));
  } as unknown as HTMLCanvasElement['getContext']);
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(function (this: HTMLCanvasElement, type?: string) {
    return `data:${type};base64,${this.width}x${this.height}`;
  });
  return { contextOf, created };
}
