import { useCallback, useRef } from 'react';
import type { MpvAdapter } from '../player/MpvAdapter';
import type { Mark } from '../store/marks';
import { addMarkWithScreenshot, screenshotSaved, screenshotToAnnotate, type MarkFlowContext } from './capture';

export interface MarkFlowDeps {
  /** The current player, read at the moment a flow runs. */
  getAdapter: () => MpvAdapter | null;
  /** Shows one message in the root's toast. */
  notify: (message: string) => void;
  /** Opens the screenshot editor on a copy of the mark whose `screenshot` is set (the root's `editingMark`). */
  openEditor: (mark: Mark) => void;
}

export interface MarkFlows {
  /** The M key and the footer's mark button. */
  addMarkWithScreenshot: () => Promise<void>;
  /** The annotate button of a mark. */
  annotateMark: (mark: Mark) => Promise<void>;
  /** The editor's `onSaved` for the mark being edited. */
  screenshotSaved: (mark: Mark) => void;
}

/** The capture and annotation flows as callbacks that keep their identity across renders. */
export function useMarkFlows(deps: MarkFlowDeps): MarkFlows {
  const depsRef = useRef(deps);
  depsRef.current = deps;

  const context = (): MarkFlowContext => ({
    adapter: depsRef.current.getAdapter(),
    notify: (message) => depsRef.current.notify(message),
  });

  const addMark = useCallback(() => addMarkWithScreenshot(context()), []);

  const annotateMark = useCallback(async (mark: Mark) => {
    const editing = await screenshotToAnnotate(mark, context());
    if (editing) depsRef.current.openEditor(editing);
  }, []);

  return { addMarkWithScreenshot: addMark, annotateMark, screenshotSaved };
}
