import { act, fireEvent, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ScreenshotEditor } from '../editor/ScreenshotEditor';
import { installFakeShell } from '../test/fakeShell';
import { stubCanvas } from '../test/recordingContext';
import { renderInEnglish } from '../test/testSupport';
import { AnnouncementsDialog } from './AnnouncementsDialog';
import { MediaPicker } from './MediaPicker';
import { RecentDialog } from './RecentDialog';
import { SettingsDialog } from './SettingsDialog';

beforeEach(() => {
  const shell = installFakeShell();
  shell.reply('list_videos', () => ({
    path: '/home/u',
    parent: '/home',
    entries: [
      { name: 'clips', path: '/home/u/clips', isDir: true },
      { name: 'a.mp4', path: '/home/u/a.mp4', isDir: false },
    ],
  }));
  shell.reply('read_image', () => 'data:image/png;base64,AAAA');
  stubCanvas();
  window.localStorage.setItem(
    'kestrino.recent',
    JSON.stringify([{ path: '/v/a.mp4', name: 'a.mp4', isDir: false, openedAt: 1 }]),
  );
});

type Dialog = (open: boolean, onClose: () => void) => ReactElement;

const dialogs: Array<[string, Dialog, { escapeCloses: boolean }]> = [
  [
    'SettingsDialog',
    (open, onClose) => (
      <SettingsDialog
        open={open}
        onClose={onClose}
        theme="dark"
        onThemeChange={vi.fn()}
        exportDir="/out"
        onPickExportDir={vi.fn()}
        onClearExportDir={vi.fn()}
      />
    ),
    { escapeCloses: true },
  ],
  ['RecentDialog', (open, onClose) => <RecentDialog open={open} onClose={onClose} onSelect={vi.fn()} />, { escapeCloses: true }],
  [
    'MediaPicker',
    (open, onClose) => <MediaPicker open={open} initialPath={null} onClose={onClose} onSelect={vi.fn()} />,
    { escapeCloses: true },
  ],
  [
    'ScreenshotEditor',
    (open, onClose) => <ScreenshotEditor open={open} path="/data/shot.png" onClose={onClose} onSaved={vi.fn()} />,
    { escapeCloses: true },
  ],
  [
    // Announcements are dismissed only through their close button.
    'AnnouncementsDialog',
    (open, onClose) => (
      <AnnouncementsDialog announcements={open ? [{ id: 1, title: 'News', body: '', level: 'info' }] : []} onClose={onClose} />
    ),
    { escapeCloses: false },
  ],
];

function Scene({ dialog, open, onClose }: { dialog: Dialog; open: boolean; onClose: () => void }) {
  return (
    <>
      <button type="button">before</button>
      {dialog(open, onClose)}
      <button type="button">after</button>
    </>
  );
}

/** A key pressed where the focus is, as the keyboard delivers it. */
function press(key: string, shiftKey = false) {
  fireEvent.keyDown(document.activeElement ?? document.body, { key, shiftKey });
}

/** The elements the focus visits on `presses` presses of Tab (or Shift+Tab). */
function tabWalk(presses: number, shiftKey = false): Element[] {
  const visited: Element[] = [];
  for (let n = 0; n < presses; n += 1) {
    press('Tab', shiftKey);
    visited.push(document.activeElement!);
  }
  return visited;
}

describe.each(dialogs)('%s keeps the focus while open', (_name, dialog, { escapeCloses }) => {
  it('takes the focus, cycles Tab and Shift+Tab inside, and gives the focus back when it closes', async () => {
    const onClose = vi.fn();
    const view = renderInEnglish(<Scene dialog={dialog} open={false} onClose={onClose} />);
    const before = screen.getByRole('button', { name: 'before' });
    before.focus();

    view.rerender(<Scene dialog={dialog} open onClose={onClose} />);
    await act(async () => undefined);
    const shown = screen.getByRole('dialog');
    expect(shown.contains(document.activeElement)).toBe(true);

    const enabled = [...shown.querySelectorAll('button, input')].filter((element) => !element.matches(':disabled'));
    const rounds = enabled.length;
    // Tab visits every control in page order and starts over at the first after the last.
    const forward = tabWalk(rounds * 2 + 1);
    expect(forward.slice(0, rounds)).toEqual(enabled);
    expect(forward.slice(rounds)).toEqual([...enabled, enabled[0]]);
    // Shift+Tab from the first goes to the last and walks back.
    expect(tabWalk(rounds + 1, true)).toEqual([...[...enabled].reverse(), enabled[rounds - 1]]);

    press('Escape');
    expect(onClose).toHaveBeenCalledTimes(escapeCloses ? 1 : 0);

    view.rerender(<Scene dialog={dialog} open={false} onClose={onClose} />);
    await act(async () => undefined);
    expect(document.activeElement).toBe(before);
  });
});

describe('stacked dialogs', () => {
  it('keeps the focus in the picker opened over the settings, then gives it back to the settings', async () => {
    const closePicker = vi.fn();
    const closeSettings = vi.fn();
    const scene = (pickerOpen: boolean) => (
      <>
        {dialogs[0][1](true, closeSettings)}
        <MediaPicker open={pickerOpen} initialPath={null} mode="directory" onClose={closePicker} onSelect={vi.fn()} />
      </>
    );
    const view = renderInEnglish(scene(false));
    await act(async () => undefined);
    const choose = screen.getByRole('button', { name: 'Choose folder' });
    choose.focus();

    view.rerender(scene(true));
    await act(async () => undefined);
    const picker = screen.getByRole('dialog', { name: 'Open folder' });
    expect(picker.contains(document.activeElement)).toBe(true);
    expect(tabWalk(12).every((element) => picker.contains(element))).toBe(true);
    press('Escape');
    expect([closePicker.mock.calls.length, closeSettings.mock.calls.length]).toEqual([1, 0]);

    view.rerender(scene(false));
    await act(async () => undefined);
    expect(document.activeElement).toBe(choose);
  });
});

interface Open {
  settings?: boolean;
  editor?: boolean;
  news?: boolean;
}

/** The dialogs in the order the application draws them; each close is recorded, not acted on. */
function Workspace({ open, closed }: { open: Open; closed: string[] }) {
  const close = (name: string) => () => closed.push(name);
  return (
    <>
      <button type="button">before</button>
      {dialogs[0][1](open.settings ?? false, close('settings'))}
      {dialogs[3][1](open.editor ?? false, close('editor'))}
      {dialogs[4][1](open.news ?? false, close('news'))}
    </>
  );
}

describe('dialogs opening under one another', () => {
  async function workspace(open: Open) {
    const closed: string[] = [];
    const view = renderInEnglish(<Workspace open={open} closed={closed} />);
    await act(async () => undefined);
    const show = async (next: Open) => {
      view.rerender(<Workspace open={next} closed={closed} />);
      await act(async () => undefined);
    };
    return { closed, show };
  }
  const news = () => screen.getByRole('dialog', { name: 'Announcements' });

  it('gives Escape and the focus to the announcements drawn over the settings, then back', async () => {
    const { closed, show } = await workspace({ settings: true });
    const choose = screen.getByRole('button', { name: 'Choose folder' });
    choose.focus();

    await show({ settings: true, news: true });
    expect(news().contains(document.activeElement)).toBe(true);
    expect(tabWalk(4).every((element) => news().contains(element))).toBe(true);
    // Escape does not dismiss the announcements, nor reach the settings beneath them.
    press('Escape');
    expect(closed).toEqual([]);

    await show({ settings: true });
    expect(document.activeElement).toBe(choose);
    press('Escape');
    expect(closed).toEqual(['settings']);
  });

  it('keeps the focus in the editor over announcements that arrive, and hands it to them when it closes', async () => {
    const { closed, show } = await workspace({});
    const before = screen.getByRole('button', { name: 'before' });
    before.focus();
    await show({ editor: true });
    const editor = document.querySelector('.editor')!;
    const cancel = editor.querySelector<HTMLElement>('.editor-footer .button')!;
    cancel.focus();

    await show({ editor: true, news: true });
    expect(document.activeElement).toBe(cancel);
    expect(tabWalk(20).every((element) => editor.contains(element))).toBe(true);
    press('Escape');
    expect(closed).toEqual(['editor']);

    await show({ news: true });
    expect(news().contains(document.activeElement)).toBe(true);
    expect(tabWalk(3).every((element) => news().contains(element))).toBe(true);
    press('Escape');
    expect(closed).toEqual(['editor']);

    await show({});
    expect(document.activeElement).toBe(before);
  });
});
