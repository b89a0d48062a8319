import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLanguage } from '../i18n/translate';
import { createMark } from '../store/marks';
import { initialWorkspaceState, WorkspaceStore } from '../store/workspaceStore';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { EXPORT_DIR_KEY } from './exportDir';
import { chooseExportDir, exportNotes } from './exportNotes';
import { useExportFlow } from './useExportFlow';

const VIDEO = 'D:\\Videos\\Clip.Final.mkv';
let shell: FakeShell;
let messages: string[];
const notify = (message: string) => messages.push(message);
const store = () => WorkspaceStore.getState();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2024, 2, 9, 14, 5, 7));
  setCurrentLanguage('en');
  shell = installFakeShell();
  messages = [];
  WorkspaceStore.setState(initialWorkspaceState);
});

afterEach(() => {
  vi.useRealTimers();
});

function videoWithMarks(count: number): void {
  store().setVideoLoading(VIDEO);
  store().setVideoReady(60, 25);
  store().setMarks(Array.from({ length: count }, (_, index) => createMark(10 - index, 25, `note ${index}`)));
}

const exportCalls = () => shell.calls.filter((call) => call.cmd === 'export_markdown' || call.cmd === 'export_pdf');

describe('exportNotes', () => {
  it.each([
    ['no video', () => undefined],
    ['no marks', () => videoWithMarks(0)],
  ])('with %s asks nothing and says so', async (_case, arrange) => {
    arrange();
    await exportNotes('markdown', notify);
    expect(messages).toEqual(['There are no marks to export.']);
    expect(shell.calls).toEqual([]);
  });

  it.each([
    ['markdown', 'md', 'export_markdown'],
    ['pdf', 'pdf', 'export_pdf'],
  ] as const)('as %s asks the save dialog and writes there', async (kind, extension, command) => {
    videoWithMarks(2);
    const marks = store().marks;
    shell.reply('pick_save_path', () => ({ available: true, path: `E:\\out\\x.${extension}`, error: null }));
    await exportNotes(kind, notify);
    expect(shell.calls.map((call) => call.cmd)).toEqual(['pick_save_path', command]);
    expect(shell.calls[0].args).toEqual({ defaultName: `Clip.Final-notes.${extension}`, kind });
    expect(shell.calls[1].args).toEqual({ videoPath: VIDEO, marks, target: `E:\\out\\x.${extension}` });
    expect(marks.map((mark) => mark.timestamp)).toEqual([9, 10]);
    expect(messages).toEqual([`Exported to E:\\out\\x.${extension}`]);
  });

  it('writes into an existing export folder under a free name, without a dialog', async () => {
    videoWithMarks(1);
    window.localStorage.setItem(EXPORT_DIR_KEY, '/home/u/Exports/');
    shell.reply('path_is_dir', ({ path }) => path === '/home/u/Exports/');
    shell.reply('file_exists', ({ path }) => path === '/home/u/Exports/Clip.Final-notes.md');
    await exportNotes('markdown', notify);
    expect(shell.commandsNamed('pick_save_path')).toEqual([]);
    expect(exportCalls()[0].args.target).toBe('/home/u/Exports/Clip.Final-notes-20240309-140507.md');
    expect(messages).toEqual(['Exported to /home/u/Exports/Clip.Final-notes-20240309-140507.md']);
  });

  it.each([
    ['no longer exists', () => false],
    [
      'cannot be tested',
      () => {
        throw 'boom';
      },
    ],
  ])('opens the save dialog when the export folder %s', async (_case, answer) => {
    videoWithMarks(1);
    window.localStorage.setItem(EXPORT_DIR_KEY, '/gone');
    shell.reply('path_is_dir', answer);
    shell.reply('pick_save_path', () => ({ available: true, path: '/picked.md', error: null }));
    await exportNotes('markdown', notify);
    expect(exportCalls()[0].args.target).toBe('/picked.md');
  });

  it.each([
    ['cancelled', { available: true, path: null, error: null }, []],
    ['not offered', { available: false, path: null, error: null }, []],
    ['answering an error', { available: true, path: null, error: 'no dialog' }, ['Could not choose an export path.']],
  ])('stops with the save dialog %s', async (_case, answer, expected) => {
    videoWithMarks(1);
    shell.reply('pick_save_path', () => answer);
    await exportNotes('pdf', notify);
    expect(exportCalls()).toEqual([]);
    expect(messages).toEqual(expected);
  });

  it.each([
    ['the save-dialog call', 'pick_save_path', '对话框线程失败'],
    ['the export', 'export_pdf', '写入 PDF 失败：磁盘已满'],
  ])('reports a failure of %s with its message unchanged', async (_case, command, error) => {
    videoWithMarks(1);
    shell.reply('pick_save_path', () => ({ available: true, path: '/x.pdf', error: null }));
    shell.reply(command, () => {
      throw error;
    });
    await exportNotes('pdf', notify);
    expect(messages).toEqual([`Export failed: ${error}`]);
  });

  it('exports the marks as they stood when it began', async () => {
    videoWithMarks(1);
    const before = store().marks;
    shell.reply('pick_save_path', () => {
      store().updateMarkNote(before[0].id, 'edited meanwhile');
      return { available: true, path: '/x.md', error: null };
    });
    await exportNotes('markdown', notify);
    expect(exportCalls()[0].args.marks).toEqual(before);
  });
});

describe('chooseExportDir', () => {
  const choose = async (answer: () => unknown) => {
    shell.reply('pick_folder', answer);
    const chosen: string[] = [];
    const openExportPicker = vi.fn();
    await chooseExportDir({ notify, openExportPicker, setExportDir: (folder) => chosen.push(folder) });
    return { chosen, openExportPicker };
  };

  it('takes the folder the native dialog answers', async () => {
    const { chosen, openExportPicker } = await choose(() => ({ available: true, path: '/out', error: null }));
    expect(chosen).toEqual(['/out']);
    expect(openExportPicker).not.toHaveBeenCalled();
  });

  it('opens the in-app picker when no native dialog is offered', async () => {
    const { chosen, openExportPicker } = await choose(() => ({ available: false, path: null, error: null }));
    expect(openExportPicker).toHaveBeenCalledOnce();
    expect(chosen).toEqual([]);
  });

  it.each([
    ['a cancelled dialog', () => ({ available: true, path: null, error: null }), []],
    ['an answered error', () => ({ available: true, path: null, error: '选择失败' }), ['Failed to open: 选择失败']],
    [
      'a failed call',
      () => {
        throw '线程失败';
      },
      ['Failed to open: 线程失败'],
    ],
  ])('after %s keeps the folder', async (_case, answer, expected) => {
    const { chosen } = await choose(answer);
    expect(chosen).toEqual([]);
    expect(messages).toEqual(expected);
  });
});

describe('useExportFlow', () => {
  it('mirrors the stored folder from mount and stores every change', async () => {
    window.localStorage.setItem(EXPORT_DIR_KEY, '/first');
    const openExportPicker = vi.fn();
    const { result } = renderHook(() => useExportFlow({ notify, openExportPicker }));
    expect(result.current.exportDir).toBe('/first');

    shell.reply('pick_folder', () => ({ available: true, path: 'D:\\Exports\\', error: null }));
    await act(() => result.current.chooseExportDir());
    expect(result.current.exportDir).toBe('D:\\Exports\\');
    expect(window.localStorage.getItem(EXPORT_DIR_KEY)).toBe('D:\\Exports\\');

    act(() => result.current.setExportDir(null));
    expect(result.current.exportDir).toBeNull();
    expect(window.localStorage.getItem(EXPORT_DIR_KEY)).toBeNull();

    act(() => result.current.setExportDir('   '));
    expect(result.current.exportDir).toBeNull();
  });

  it('keeps its callbacks across renders and reaches the latest toast', async () => {
    const first: string[] = [];
    const second: string[] = [];
    const { result, rerender } = renderHook(({ sink }) => useExportFlow({ notify: (m) => sink.push(m), openExportPicker: vi.fn() }), {
      initialProps: { sink: first },
    });
    const { exportNotes: before, chooseExportDir: chooseBefore } = result.current;
    rerender({ sink: second });
    expect(result.current.exportNotes).toBe(before);
    expect(result.current.chooseExportDir).toBe(chooseBefore);
    await act(() => result.current.exportNotes('pdf'));
    expect([first, second]).toEqual([[], ['There are no marks to export.']]);
  });
});
