// Page-side client of the native shell's API (docs/shell-api.md). A plain
// browser has no `window.__KESTRINO__`; every call then fails with a message.

export interface KestrinoShell {
  windowLabel: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => unknown>;
  version(): Promise<string>;
}

declare global {
  interface Window {
    __KESTRINO__?: KestrinoShell;
  }
}

const DEFAULT_WINDOW_LABEL = 'main';

let unavailableMessage = (): string => 'The Kestrino desktop app is not available';

/**
 * Words the failure of every call made in a plain browser. The page passes its translation, asked
 * anew at each failure so that it follows the language of the moment.
 */
export function setUnavailableMessage(message: () => string): void {
  unavailableMessage = message;
}

function currentShell(): KestrinoShell | undefined {
  return typeof window === 'undefined' ? undefined : window.__KESTRINO__;
}

export function isShell(): boolean {
  return currentShell() != null;
}

/** The text of a failure, whether it arrived as a message string or an Error. */
export function errorMessage(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  if (failure !== null && typeof failure === 'object' && 'message' in failure) {
    const { message } = failure as { message: unknown };
    if (typeof message === 'string') return message;
  }
  return String(failure);
}

export function windowLabel(): string {
  return currentShell()?.windowLabel ?? DEFAULT_WINDOW_LABEL;
}

/** One call to the native side; rejects with the error's message string. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = currentShell();
  if (!shell) throw unavailableMessage();
  try {
    return (await shell.invoke(cmd, args)) as T;
  } catch (failure) {
    throw errorMessage(failure);
  }
}

/** Subscribes to a native event; resolves with the function that unsubscribes. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const shell = currentShell();
  if (!shell) throw unavailableMessage();
  try {
    const unlisten = await shell.listen(event, (payload) => handler(payload as T));
    return () => {
      try {
        void Promise.resolve(unlisten()).catch(() => undefined);
      } catch {
        // Unsubscribing is best effort: the page is leaving that listener anyway.
      }
    };
  } catch (failure) {
    throw errorMessage(failure);
  }
}

export async function version(): Promise<string> {
  const shell = currentShell();
  if (!shell) throw unavailableMessage();
  try {
    return await shell.version();
  } catch (failure) {
    throw errorMessage(failure);
  }
}

export const BEFORE_CLOSE_EVENT = 'before-close';
export const CLOSE_READY = 'shell|close_ready';

/**
 * Answers the window's close request once `finishPendingWork` has settled, so
 * that a marks save still waiting in its delay reaches the native side first.
 */
export function handleBeforeClose(finishPendingWork: () => Promise<void>): Promise<() => void> {
  return listen(BEFORE_CLOSE_EVENT, () => {
    void finishPendingWork()
      .catch(() => undefined)
      .then(() => invoke(CLOSE_READY))
      .catch(() => undefined);
  });
}
