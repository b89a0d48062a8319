import type { FrameTimes } from '../player/frameTimes';
import { formatMarkTimecode, sanitizeTime } from '../player/timecode';

/** A note pinned to a moment of the video; fields always in this order. */
export interface Mark {
  id: string;
  timestamp: number;
  timecode: string;
  note: string;
  screenshot?: string;
}

let markIdCounter = 0;

/** `frames`: the video's real frame times when known (the mark's number is then the frame's own). */
export function createMark(
  t: unknown,
  fps: unknown,
  note = '',
  now = Date.now(),
  frames: FrameTimes | null = null,
): Mark {
  const timestamp = sanitizeTime(t);
  markIdCounter = (markIdCounter + 1) % 1_000_000;
  return {
    id: `mark-${now.toString(36)}-${markIdCounter.toString(36)}`,
    timestamp,
    timecode: formatMarkTimecode(timestamp, fps, frames),
    note,
  };
}

export function sortMarks(marks: readonly Mark[]): Mark[] {
  return [...marks].sort((a, b) => a.timestamp - b.timestamp || a.id.localeCompare(b.id));
}

export function withTimecodes(marks: readonly Mark[], fps: unknown, frames: FrameTimes | null = null): Mark[] {
  return marks.map((mark) => ({ ...mark, timecode: formatMarkTimecode(mark.timestamp, fps, frames) }));
}

/** Converts a stored timestamp the way the page's script converts a value to a number. */
function toNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string') return Number(value);
  if (value === null || value === false) return 0;
  if (value === true) return 1;
  return Number.NaN;
}

/** Cleans marks read from storage: drops what cannot be a mark, repairs the rest, orders them. */
export function sanitizeMarks(value: unknown, fps: unknown, frames: FrameTimes | null = null): Mark[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const marks: Mark[] = [];
  for (const element of value) {
    if (element === null || typeof element !== 'object') continue;
    const record = element as Record<string, unknown>;
    const timestamp = toNumber(record.timestamp);
    if (!Number.isFinite(timestamp) || timestamp < 0) continue;
    const id = typeof record.id === 'string' && record.id !== '' ? record.id : createMark(timestamp, fps).id;
    if (seen.has(id)) continue;
    seen.add(id);
    const mark: Mark = {
      id,
      timestamp,
      timecode: formatMarkTimecode(timestamp, fps, frames),
      note: typeof record.note === 'string' ? record.note : '',
    };
    if (typeof record.screenshot === 'string' && record.screenshot !== '') mark.screenshot = record.screenshot;
    marks.push(mark);
  }
  return sortMarks(marks);
}
