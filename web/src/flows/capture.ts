import { translate } from '../i18n/translate';
import type { MpvAdapter } from '../player/MpvAdapter';
import { errorMessage, invoke } from '../shell/shell';
import type { Mark } from '../store/marks';
import { WorkspaceStore } from '../store/workspaceStore';

/** The player writes the frame beside the final screenshot under this suffix; the native side encrypts it from there. */
export const INCOMING_SUFFIX = '.incoming.png';

export type ScreenshotTaker = Pick<MpvAdapter, 'screenshot' | 'whenStill'>;

/**
 * Stores the frame shown now as the mark's screenshot and gives its final path.
 * A capture that fails after the player may have written the temporary file
 * always asks for that file's removal; the mark keeps what it had.
 */
export async function captureScreenshot(
  adapter: ScreenshotTaker | null,
  markId: string,
  videoPath: string,
): Promise<string> {
  if (!adapter) throw translate('notReady');
  const target = await invoke<string>('screenshot_path', { videoPath, markId });
  const temporary = `${target}${INCOMING_SUFFIX}`;
  try {
    await adapter.screenshot(temporary);
    await invoke('finalize_screenshot', { source: temporary, target });
  } catch (failure) {
    await invoke('discard_screenshot_temp', { path: temporary }).catch(() => undefined);
    throw errorMessage(failure);
  }
  WorkspaceStore.getState().updateMarkScreenshot(markId, target);
  return target;
}

export interface MarkFlowContext {
  adapter: ScreenshotTaker | null;
  notify: (message: string) => void;
}

const screenshotFailed = (failure: unknown) => translate('screenshotFailed', { error: errorMessage(failure) });

/**
 * A new mark at the current time, then its screenshot; the mark stays when the
 * capture fails. Asked for during a burst of steps, it waits for the steps
 * asked for before it and keeps the picture still until the frame is captured,
 * so the mark's time, number and picture describe one frame. Whether a video
 * is ready is judged when the mark is asked for: one asked for while a video
 * loads would otherwise wait for the load and land on the new video.
 */
export async function addMarkWithScreenshot(context: MarkFlowContext): Promise<void> {
  if (WorkspaceStore.getState().status !== 'ready') {
    context.notify(translate('addMarkFirst'));
    return;
  }
  if (context.adapter) await context.adapter.whenStill(() => addMarkAndCapture(context));
  else await addMarkAndCapture(context);
}

async function addMarkAndCapture({ adapter, notify }: MarkFlowContext): Promise<void> {
  const { videoPath, addMark } = WorkspaceStore.getState();
  const mark = addMark();
  if (!mark) {
    notify(translate('addMarkFirst'));
    return;
  }
  if (!videoPath) return;
  try {
    await captureScreenshot(adapter, mark.id, videoPath);
  } catch (failure) {
    notify(screenshotFailed(failure));
  }
}

/**
 * The mark with a screenshot to annotate: its own, or the frame shown now when
 * it has none (the player is not moved to the mark's time). Null when there is
 * nothing to open.
 */
export async function screenshotToAnnotate(mark: Mark, { adapter, notify }: MarkFlowContext): Promise<Mark | null> {
  if (mark.screenshot) return { ...mark };
  const { videoPath } = WorkspaceStore.getState();
  if (!videoPath) return null;
  try {
    const screenshot = await captureScreenshot(adapter, mark.id, videoPath);
    return { ...mark, screenshot };
  } catch (failure) {
    notify(screenshotFailed(failure));
    return null;
  }
}

/**
 * The annotated image already replaced the file in place; setting the same path
 * again leaves the notes document as it was.
 */
export function screenshotSaved(mark: Mark): void {
  if (mark.screenshot) WorkspaceStore.getState().updateMarkScreenshot(mark.id, mark.screenshot);
}
