import { invoke, isShell } from '../shell/shell';
import { readStored, writeStored } from '../storage/localStore';
import type { Mark } from './marks';

/** The page's access to a video's stored marks. */
export interface MarksStore {
  /** The stored marks as JSON, for the caller to clean. */
  load(videoPath: string): Promise<unknown>;
  save(videoPath: string, marks: Mark[]): Promise<void>;
}

/** Inside the application: encrypted documents on the native side. */
export class NativeMarksStore implements MarksStore {
  load(videoPath: string): Promise<unknown> {
    return invoke('load_marks', { videoPath });
  }

  async save(videoPath: string, marks: Mark[]): Promise<void> {
    await invoke('save_marks', { videoPath, marks });
  }
}

export function marksStorageKey(videoPath: string): string {
  return `kestrino:marks:${videoPath}`;
}

/** In a plain browser: the page's local storage. */
export class BrowserMarksStore implements MarksStore {
  async load(videoPath: string): Promise<unknown> {
    const text = readStored(marksStorageKey(videoPath));
    if (!text) return [];
    try {
      const value: unknown = JSON.parse(text);
      return Array.isArray(value) ? value : [];
    } catch {
      return [];
    }
  }

  async save(videoPath: string, marks: Mark[]): Promise<void> {
    writeStored(marksStorageKey(videoPath), JSON.stringify(marks));
  }
}

export function createMarksStore(): MarksStore {
  return isShell() ? new NativeMarksStore() : new BrowserMarksStore();
}
