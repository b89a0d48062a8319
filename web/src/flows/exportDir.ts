import { readStored, writeStoredQuietly } from '../storage/localStore';

export const EXPORT_DIR_KEY = 'kestrino.exportDir';

const isBlank = (value: string | null | undefined): boolean => value == null || value.trim() === '';

/** The stored export folder, exactly as chosen; null when nothing but white space is stored. */
export function readExportDir(): string | null {
  const stored = readStored(EXPORT_DIR_KEY);
  return isBlank(stored) ? null : stored;
}

/** Stores a folder unchanged; null or a blank value forgets it. Storage errors are ignored. */
export function writeExportDir(value: string | null): void {
  if (value !== null && !isBlank(value)) {
    writeStoredQuietly(EXPORT_DIR_KEY, value);
    return;
  }
  try {
    window.localStorage.removeItem(EXPORT_DIR_KEY);
  } catch {
    // An unwritable storage keeps its old value; the running page already forgot it.
  }
}

/** What the page keeps for a chosen value: a blank choice means no folder. */
export function exportDirValue(value: string | null): string | null {
  return value === null || isBlank(value) ? null : value;
}
