import { useEffect, useRef } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { errorMessage } from '../shell/shell';
import type { Mark } from './marks';
import type { MarksStore } from './marksStore';
import { WorkspaceStore, type VideoStatus } from './workspaceStore';

export const AUTOSAVE_DELAY_MS = 350;

/** The text the autosave compares: compact JSON, fields in their order. */
export function marksJson(marks: readonly Mark[]): string {
  return JSON.stringify(marks);
}

export interface AutosaveInput {
  videoPath: string | null;
  status: VideoStatus;
  /** The video whose marks the last successful open loaded. */
  loadedPath: string | null;
  marks: Mark[];
  marksStore: MarksStore;
}

interface Save {
  videoPath: string;
  marks: Mark[];
  json: string;
  marksStore: MarksStore;
  onFailure: (error: string) => void;
}

/**
 * Writes a video's marks 350 ms after their last change. A save still waiting
 * in its delay is written at once, with the path and list it captured, when
 * the autosave is disarmed (another video starts loading) or flushed (the
 * window closes), so an edit made just before either is not lost.
 */
export class MarksAutosave {
  private savedMarksJson = '';
  private waiting: (Save & { timer: ReturnType<typeof setTimeout> }) | null = null;

  /** The open flow's snapshot: empty when a load starts, the loaded marks' JSON once it is ready. */
  setSnapshot(json: string): void {
    this.savedMarksJson = json;
  }

  /**
   * The marks' timecodes were counted again by the video's real frame times, which come after its
   * marks have loaded: that is no edit, and the stored document keeps its timecodes until the
   * next one. Marks that differed from the snapshot before still differ after.
   */
  relabel(before: readonly Mark[], after: readonly Mark[]): void {
    if (marksJson(before) === this.savedMarksJson) this.savedMarksJson = marksJson(after);
  }

  update(input: AutosaveInput, onFailure: (error: string) => void): void {
    const { videoPath, status, loadedPath, marks, marksStore } = input;
    const armed = videoPath !== null && status === 'ready' && loadedPath === videoPath;
    if (this.waiting) {
      const sameTarget = armed && this.waiting.videoPath === videoPath && this.waiting.marksStore === marksStore;
      if (sameTarget) this.cancel();
      else void this.flush();
    }
    if (!armed) return;
    const json = marksJson(marks);
    if (json === this.savedMarksJson) return;
    const save: Save = { videoPath, marks, json, marksStore, onFailure };
    this.waiting = { ...save, timer: setTimeout(() => void this.write(save), AUTOSAVE_DELAY_MS) };
  }

  /** Writes a save still waiting in its delay; resolves when that save has finished. */
  flush(): Promise<void> {
    const waiting = this.waiting;
    if (!waiting) return Promise.resolve();
    clearTimeout(waiting.timer);
    return this.write(waiting);
  }

  private cancel(): void {
    if (!this.waiting) return;
    clearTimeout(this.waiting.timer);
    this.waiting = null;
  }

  private async write(save: Save): Promise<void> {
    this.waiting = null;
    this.savedMarksJson = save.json;
    try {
      await save.marksStore.save(save.videoPath, save.marks);
    } catch (failure) {
      // A later save, or another video's snapshot, has taken over the snapshot meanwhile.
      if (this.savedMarksJson === save.json) this.savedMarksJson = '';
      save.onFailure(errorMessage(failure));
    }
  }
}

export interface MarksAutosaveOptions {
  autosave: MarksAutosave;
  loadedPath: string | null;
  marksStore: MarksStore;
  /** Shows a message to the user (the root's toast). */
  showMessage: (message: string) => void;
}

/** The root's autosave effect over the workspace store's marks. */
export function useMarksAutosave({ autosave, loadedPath, marksStore, showMessage }: MarksAutosaveOptions): void {
  const { t } = useI18n();
  const marks = WorkspaceStore((state) => state.marks);
  const videoPath = WorkspaceStore((state) => state.videoPath);
  const status = WorkspaceStore((state) => state.status);
  const showMessageRef = useRef(showMessage);

  useEffect(() => {
    showMessageRef.current = showMessage;
  }, [showMessage]);

  useEffect(() => {
    autosave.update({ videoPath, status, loadedPath, marks, marksStore }, (error) =>
      showMessageRef.current(t('saveFailed', { error })),
    );
  }, [autosave, marks, videoPath, status, loadedPath, marksStore, t]);

  useEffect(
    () =>
      WorkspaceStore.subscribe((state, previous) => {
        if (state.frameTimes !== previous.frameTimes && state.marks !== previous.marks) {
          autosave.relabel(previous.marks, state.marks);
        }
      }),
    [autosave],
  );

  useEffect(
    () => () => {
      void autosave.flush();
    },
    [autosave],
  );
}
