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

const bigEndian = (value: number) => [value >>> 24, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff];

/** A PNG data URL whose header gives `width` × `height`; its pixels are left out. */
export function pngDataUrl(width: number, height: number): string {
  const header = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...bigEndian(13), 0x49, 0x48, 0x44, 0x52];
  const bytes = [...header, ...bigEndian(width), ...bigEndian(height), 8, 6, 0, 0, 0, 0, 0, 0, 0];
  return `data:image/png;base64,${btoa(String.fromCharCode(...bytes))}`;
}

/**
 * Gives every canvas its own recording context and makes `toDataURL` answer, as
 * a browser does, a PNG of the canvas size, or "data:," for an empty canvas.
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
    if (this.width === 0 || this.height === 0) return 'data:,';
    return type === 'image/png' ? pngDataUrl(this.width, this.height) : `data:${type};base64,AAAA`;
  });
  return { contextOf, created };
}
