import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLanguage } from '../i18n/translate';
import type { MpvAdapter } from '../player/MpvAdapter';
import { createMark, type Mark } from '../store/marks';
import { initialWorkspaceState, WorkspaceStore } from '../store/workspaceStore';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { useMarkFlows, type MarkFlowDeps } from './useMarkFlows';

let shell: FakeShell;

beforeEach(() => {
  setCurrentLanguage('en');
  shell = installFakeShell();
  shell.reply('screenshot_path', ({ markId }) => `/shots/${String(markId)}.png`);
  WorkspaceStore.setState(initialWorkspaceState);
  WorkspaceStore.getState().setVideoLoading('/v/clip.mp4');
  WorkspaceStore.getState().setVideoReady(10, 25);
});

/** A player whose capture always succeeds at once. */
const player = () =>
  ({ screenshot: vi.fn(async () => undefined), whenStill: <T>(task: () => Promise<T>) => task() }) as unknown as MpvAdapter;

function mountFlows(initial: Partial<MarkFlowDeps> = {}) {
  const deps: MarkFlowDeps = { getAdapter: () => null, notify: vi.fn(), openEditor: vi.fn(), ...initial };
  return { deps, ...renderHook((props: MarkFlowDeps) => useMarkFlows(props), { initialProps: deps }) };
}

describe('useMarkFlows', () => {
  it('opens the editor on a copy of a mark that has its screenshot', async () => {
    const mark: Mark = { ...createMark(1, 25), screenshot: '/shots/a.png' };
    const { result, deps } = mountFlows();
    await act(() => result.current.annotateMark(mark));
    expect(deps.openEditor).toHaveBeenCalledWith(mark);
    expect(vi.mocked(deps.openEditor).mock.calls[0][0]).not.toBe(mark);
    expect(shell.calls).toEqual([]);
  });

  it('reads the player and the callbacks of the latest render when a flow runs', async () => {
    const { result, rerender } = mountFlows();
    const { addMarkWithScreenshot, annotateMark } = result.current;
    const adapter = player();
    const openEditor = vi.fn();
    rerender({ getAdapter: () => adapter, notify: vi.fn(), openEditor });
    expect(result.current.addMarkWithScreenshot).toBe(addMarkWithScreenshot);
    expect(result.current.annotateMark).toBe(annotateMark);

    await act(() => result.current.addMarkWithScreenshot());
    const [mark] = WorkspaceStore.getState().marks;
    expect(adapter.screenshot).toHaveBeenCalledWith(`/shots/${mark.id}.png.incoming.png`);
    expect(mark.screenshot).toBe(`/shots/${mark.id}.png`);

    await act(() => result.current.annotateMark({ ...mark }));
    expect(openEditor).toHaveBeenCalledWith(mark);
  });

  it('shows a capture failure and opens nothing', async () => {
    const { result, deps } = mountFlows();
    const mark = createMark(1, 25);
    await act(() => result.current.annotateMark(mark));
    expect(deps.notify).toHaveBeenCalledWith('Screenshot failed: Player is not ready yet.');
    expect(deps.openEditor).not.toHaveBeenCalled();
  });
});
