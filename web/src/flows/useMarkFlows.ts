import type { MpvAdapter } from '../player/MpvAdapter';
import type { Mark } from '../store/marks';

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

export function useMarkFlows(_deps: MarkFlowDeps): MarkFlows {
  return {
    addMarkWithScreenshot: async () => undefined,
    annotateMark: async () => undefined,
    screenshotSaved: () => undefined,
  };
}
