import { useEffect, useRef, useState, type RefObject } from 'react';
import { translate } from '../i18n/translate';
import { MpvAdapter } from '../player/MpvAdapter';
import { errorMessage, isShell } from '../shell/shell';
import { WorkspaceStore } from '../store/workspaceStore';

export interface PlayerStart {
  adapter: MpvAdapter | null;
  /** The current adapter for callbacks that run later than the render that made them. */
  adapterRef: RefObject<MpvAdapter | null>;
  /** True once the player started; never false again. */
  playerReady: boolean;
  /** The message of a failed start, shown in the banner until the page is reloaded. */
  initError: string | null;
}

function feedStore(adapter: MpvAdapter, showToast: (message: string) => void): void {
  const store = WorkspaceStore.getState();
  adapter.onTimeUpdate(store.setTime);
  adapter.onPlaybackChange(store.setPlaying);
  adapter.onDurationChange(store.setDuration);
  adapter.onFrameRateChange(store.setFps);
  adapter.onFrameTimesChange(store.setFrameTimes);
  adapter.onError(showToast);
}

let earlyStart: Promise<MpvAdapter> | null = null;

/**
 * Starts the player before the root's first render, so that its start-up calls go while the
 * page renders and paints for the first time; the root's start then takes that player.
 */
export function startPlayerEarly(): void {
  if (!isShell() || earlyStart !== null) return;
  earlyStart = MpvAdapter.create();
  // Its failure is reported by the root's start, which may attach only later.
  earlyStart.catch(() => undefined);
}

function takePlayerStart(): Promise<MpvAdapter> {
  const started = earlyStart ?? MpvAdapter.create();
  earlyStart = null;
  return started;
}

/** Starts the player once when the root mounts; outside the shell it only says that it cannot. */
export function usePlayerStart(showToast: (message: string) => void): PlayerStart {
  const [adapter, setAdapter] = useState<MpvAdapter | null>(null);
  const [initError, setInitError] = useState<string | null>(null);
  const adapterRef = useRef<MpvAdapter | null>(null);
  const showToastRef = useRef(showToast);
  showToastRef.current = showToast;

  useEffect(() => {
    if (!isShell()) {
      showToastRef.current(translate('browserPreview'));
      return undefined;
    }
    let mounted = true;
    let started: MpvAdapter | null = null;
    takePlayerStart().then(
      (created) => {
        if (!mounted) {
          void created.dispose();
          return;
        }
        started = created;
        feedStore(created, (message) => showToastRef.current(message));
        adapterRef.current = created;
        setAdapter(created);
      },
      (failure: unknown) => {
        if (!mounted) return;
        const message = translate('playerInitFailed', { error: errorMessage(failure) });
        setInitError(message);
        showToastRef.current(message);
      },
    );
    return () => {
      mounted = false;
      adapterRef.current = null;
      void started?.dispose();
    };
  }, []);

  return { adapter, adapterRef, playerReady: adapter !== null, initError };
}
