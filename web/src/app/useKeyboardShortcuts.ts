import { useEffect } from 'react';
import type { MpvAdapter } from '../player/MpvAdapter';
import { WorkspaceStore } from '../store/workspaceStore';
import { POINTER_PRESSED } from '../views/ControlsFooter';

const SEEK_JUMP_SECONDS = 10;
const SHIFT_STEP_FRAMES = 5;

/**
 * Keys typed into a text field, a slider, a select or editable content belong to it. A slider
 * under a pointer press is the exception: its click leaves the keys to the player, and a key can
 * reach the page before the release that takes the focus from the slider.
 */
function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLInputElement && target.type === 'range' && target.hasAttribute(POINTER_PRESSED)) return false;
  if (['TEXTAREA', 'INPUT', 'SELECT'].includes(target.tagName)) return true;
  const editable = target.closest('[contenteditable]');
  return editable !== null && editable.getAttribute('contenteditable') !== 'false';
}

/** The player action of a key without Ctrl, Meta or Alt; undefined for keys that are not shortcuts. */
function playerAction(event: KeyboardEvent, adapter: MpvAdapter): (() => void) | undefined {
  const steps = event.shiftKey ? SHIFT_STEP_FRAMES : 1;
  switch (event.code) {
    case 'Space':
    case 'KeyK':
      return () => adapter.toggle();
    case 'ArrowLeft':
      return () => adapter.stepFrame(-steps);
    case 'ArrowRight':
      return () => adapter.stepFrame(steps);
    case 'KeyJ':
      return () => adapter.seek(Math.max(0, adapter.getTime() - SEEK_JUMP_SECONDS));
    case 'KeyL':
      return () => adapter.seek(adapter.getTime() + SEEK_JUMP_SECONDS);
    default:
      return undefined;
  }
}

const PLAYER_KEYS = new Set(['Space', 'KeyK', 'ArrowLeft', 'ArrowRight', 'KeyJ', 'KeyL']);

export interface KeyboardShortcutsOptions {
  adapter: MpvAdapter | null;
  addMarkWithScreenshot: () => void;
  openVideoFile: () => void;
}

/** The page's keys, on one window listener. */
export function useKeyboardShortcuts({ adapter, addMarkWithScreenshot, openVideoFile }: KeyboardShortcutsOptions): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (isTypingTarget(event.target)) return;
      if ((event.ctrlKey || event.metaKey) && (event.key ?? '').toLowerCase() === 'o') {
        event.preventDefault();
        openVideoFile();
        return;
      }
      if (event.ctrlKey || event.metaKey || event.altKey) return;
      if (event.code === 'KeyM') {
        event.preventDefault();
        addMarkWithScreenshot();
        return;
      }
      if (!PLAYER_KEYS.has(event.code)) return;
      // Without a player the key is still taken, so that Space never scrolls or clicks. The keys
      // act only when the footer's controls would: pressed while a video loads, they were meant
      // for the picture of the video before, and would move the new one as soon as it is ready.
      event.preventDefault();
      if (adapter && WorkspaceStore.getState().status === 'ready') playerAction(event, adapter)?.();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [adapter, addMarkWithScreenshot, openVideoFile]);
}
