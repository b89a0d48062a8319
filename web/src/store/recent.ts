import type { RecentEntry } from './records';
import { readStored, writeStoredQuietly } from '../storage/localStore';

export const RECENT_STORAGE_KEY = 'kestrino.recent';
export const RECENT_LIMIT = 12;

/** The last piece of the path (backslashes read as "/"), ignoring trailing slashes; the path itself when none is left. */
export function recentEntryName(path: string): string {
  const last = path.replace(/\\/g, '/').replace(/\/+$/, '').split('/').pop() ?? '';
  return last === '' ? path : last;
}

function isRecentEntry(value: unknown): value is RecentEntry {
  if (value === null || typeof value !== 'object') return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.path === 'string' &&
    typeof entry.name === 'string' &&
    typeof entry.isDir === 'boolean' &&
    typeof entry.openedAt === 'number'
  );
}

/** The stored list, newest first; anything unreadable reads as no entries. */
export function readRecent(): RecentEntry[] {
  const text = readStored(RECENT_STORAGE_KEY);
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return value.filter(isRecentEntry).slice(0, RECENT_LIMIT);
  } catch {
    return [];
  }
}

export function writeRecent(entries: readonly RecentEntry[]): void {
  writeStoredQuietly(RECENT_STORAGE_KEY, JSON.stringify(entries.slice(0, RECENT_LIMIT)));
}

/** Puts the path at the front; the same text opened earlier moves rather than repeats. */
export function addRecent(path: string, isDir: boolean, now = Date.now()): void {
  const entry: RecentEntry = { path, name: recentEntryName(path), isDir, openedAt: now };
  writeRecent([entry, ...readRecent().filter((stored) => stored.path !== path)]);
}

export function removeRecent(path: string): void {
  writeRecent(readRecent().filter((entry) => entry.path !== path));
}

export function clearRecentList(): void {
  writeRecent([]);
}
