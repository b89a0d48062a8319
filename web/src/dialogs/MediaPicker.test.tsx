import { act, fireEvent, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { MediaPicker, type MediaPickerProps } from './MediaPicker';
import type { FolderListing } from '../store/records';
import { deferred, renderInEnglish } from '../test/testSupport';

const HOME: FolderListing = {
  path: '/home/u',
  parent: '/home',
  entries: [
    { name: 'clips', path: '/home/u/clips', isDir: true },
    { name: 'a.mp4', path: '/home/u/a.mp4', isDir: false },
  ],
};
const CLIPS: FolderListing = {
  path: '/home/u/clips',
  parent: '/home/u',
  entries: [{ name: 'b.mkv', path: '/home/u/clips/b.mkv', isDir: false }],
};
const ROOT: FolderListing = { path: '/', parent: null, entries: [{ name: 'home', path: '/home', isDir: true }] };
const FOLDERS: Record<string, FolderListing> = { '<home>': HOME, '/home/u': HOME, '/home/u/clips': CLIPS, '/': ROOT };

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
  shell.reply('list_videos', ({ path }) => {
    const listing = FOLDERS[(path as string | null) ?? '<home>'];
    if (!listing) throw `读取目录失败：${String(path)}`;
    return listing;
  });
});

async function mount(overrides: Partial<MediaPickerProps> = {}) {
  const order: string[] = [];
  const props: MediaPickerProps = {
    open: true,
    initialPath: null,
    onClose: vi.fn(() => order.push('close')),
    onSelect: vi.fn((path: string) => order.push(`select ${path}`)),
    ...overrides,
  };
  const view = renderInEnglish(<MediaPicker {...props} />);
  await act(async () => undefined);
  const rerender = async (next: Partial<MediaPickerProps>) => {
    Object.assign(props, next);
    view.rerender(<MediaPicker {...props} />);
    await act(async () => undefined);
  };
  return { ...view, props, order, rerender };
}

const listed = () => shell.commandsNamed('list_videos').map((call) => call.args.path);
const logLines = () => shell.commandsNamed('frontend_log').map((call) => call.args.message);
const entryTexts = (container: HTMLElement) =>
  [...container.querySelectorAll('.picker-entry')].map((entry) => entry.textContent);
const body = (container: HTMLElement) => container.querySelector('.picker-body')!;

describe('MediaPicker', () => {
  it('renders nothing and lists nothing while closed', async () => {
    const { container } = await mount({ open: false });
    expect(container.innerHTML).toBe('');
    expect(shell.calls).toEqual([]);
  });

  it('lists the home folder when opened without a path, and logs the listing', async () => {
    const { container } = await mount();
    expect(listed()).toEqual([null]);
    expect(logLines()).toEqual(['picker: opened', 'picker: list_videos path=<home>', 'picker: listed 2 entries from /home/u']);
    const picker = screen.getByRole('dialog', { name: 'Open video' });
    expect(picker.className).toBe('picker');
    expect(picker.parentElement?.className).toBe('picker-backdrop');
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Open video');
    expect(container.querySelector('.picker-subtitle')?.textContent).toBe('Choose an MP4 / MKV / MOV / AVI / WebM file');
    expect(container.querySelector('.picker-header .button--ghost')?.getAttribute('title')).toBe('Cancel (Esc)');
    const path = container.querySelector('.picker-path')!;
    expect([path.textContent, path.getAttribute('title')]).toEqual(['/home/u', '/home/u']);
    expect(entryTexts(container)).toEqual(['clipsFolder', 'a.mp4Video']);
    expect([...container.querySelectorAll('.picker-entry svg')].map((icon) => icon.getAttribute('class'))).toEqual([
      'picker-icon picker-icon--folder',
      'picker-icon',
    ]);
    expect(screen.queryByRole('button', { name: 'Open folder' })).toBeNull();
  });

  it('lists the given folder first', async () => {
    await mount({ initialPath: '/home/u/clips' });
    expect(listed()).toEqual(['/home/u/clips']);
  });

  it('shows the loading line while the folder is read, with "…" as the path', async () => {
    const pending = deferred<FolderListing>();
    shell.reply('list_videos', () => pending.promise);
    const { container } = await mount();
    expect(body(container).textContent).toBe('Reading folder…');
    expect(container.querySelector('.picker-path')?.textContent).toBe('…');
    expect((container.querySelector('.picker-pathbar .button--icon') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => pending.resolve(HOME));
    expect(entryTexts(container)).toHaveLength(2);
  });

  it('navigates into a folder, up to its parent and home', async () => {
    const { container, props } = await mount();
    fireEvent.click(screen.getByText('clips'));
    await act(async () => undefined);
    expect(entryTexts(container)).toEqual(['b.mkvVideo']);
    fireEvent.click(screen.getByTitle('Up'));
    await act(async () => undefined);
    fireEvent.click(screen.getByTitle('Home'));
    await act(async () => undefined);
    expect(listed()).toEqual([null, '/home/u/clips', '/home/u', null]);
    expect(props.onSelect).not.toHaveBeenCalled();
  });

  it('disables Up at the top of a drive', async () => {
    await mount({ initialPath: '/' });
    expect((screen.getByTitle('Up') as HTMLButtonElement).disabled).toBe(true);
  });

  it('chooses a video file, then closes', async () => {
    const { order } = await mount();
    fireEvent.click(screen.getByText('a.mp4'));
    expect(order).toEqual(['select /home/u/a.mp4', 'close']);
  });

  it('shows "no videos" only for a listing without any entry', async () => {
    shell.reply('list_videos', () => ({ path: '/empty', parent: '/', entries: [] }));
    const { container } = await mount();
    expect(body(container).textContent).toBe('No video files in this folder.');
    expect(container.querySelector('.picker-status')).not.toBeNull();
  });

  describe('in directory mode', () => {
    it('lists only folders and chooses the folder shown', async () => {
      const { container, order } = await mount({ mode: 'directory' });
      expect(screen.getByRole('dialog', { name: 'Open folder' })).toBeTruthy();
      expect(container.querySelector('.picker-subtitle')?.textContent).toBe('Videos');
      expect(entryTexts(container)).toEqual(['clipsFolder']);
      fireEvent.click(screen.getByText('clips'));
      await act(async () => undefined);
      expect(order).toEqual([]);
      expect(body(container).textContent).toBe('');
      expect(container.querySelector('.picker-list')).not.toBeNull();
      const openFolder = within(container.querySelector('.picker-pathbar') as HTMLElement).getByRole('button', {
        name: 'Open folder',
      });
      expect(openFolder.className).toBe('button button--primary button--compact');
      fireEvent.click(openFolder);
      expect(order).toEqual(['select /home/u/clips', 'close']);
    });

    it('cannot choose before the first listing arrives', async () => {
      shell.reply('list_videos', () => deferred<FolderListing>().promise);
      const { container } = await mount({ mode: 'directory' });
      const openFolder = container.querySelector('.picker-pathbar .button--primary') as HTMLButtonElement;
      expect(openFolder.disabled).toBe(true);
    });
  });

  it('shows a listing error unchanged with a way back home that clears it', async () => {
    const { container } = await mount({ initialPath: '/gone' });
    const status = container.querySelector('.picker-status--error')!;
    expect(status.textContent).toBe('读取目录失败：/goneBack to home');
    expect(logLines()).toContain('picker: list_videos failed: 读取目录失败：/gone');
    fireEvent.click(screen.getByRole('button', { name: 'Back to home' }));
    await act(async () => undefined);
    expect(container.querySelector('.picker-status--error')).toBeNull();
    expect(entryTexts(container)).toHaveLength(2);
  });

  it('forgets the listing at every opening and lists the new initial path', async () => {
    const pending = deferred<FolderListing>();
    const { container, rerender } = await mount();
    await rerender({ open: false });
    shell.reply('list_videos', () => pending.promise);
    await rerender({ open: true, initialPath: '/home/u/clips' });
    expect(container.querySelector('.picker-path')?.textContent).toBe('…');
    expect(entryTexts(container)).toEqual([]);
    await act(async () => pending.resolve(CLIPS));
    await rerender({ initialPath: '/' });
    expect(listed()).toEqual([null, '/home/u/clips', '/']);
    expect(logLines().filter((line) => line === 'picker: opened')).toHaveLength(3);
  });

  describe('with listings that overlap', () => {
    /** Every listing waits until the test answers it, so answers can come in any order. */
    function pendingListings() {
      const pending = new Map<string, ReturnType<typeof deferred<FolderListing>>>();
      shell.reply('list_videos', ({ path }) => {
        const answer = deferred<FolderListing>();
        pending.set((path as string | null) ?? '<home>', answer);
        return answer.promise;
      });
      return (path: string, outcome: FolderListing | string) =>
        act(async () => {
          const answer = pending.get(path)!;
          if (typeof outcome === 'string') answer.reject(outcome);
          else answer.resolve(outcome);
        });
    }

    const navigateHomeThenUp = async (mode: MediaPickerProps['mode'], answer: ReturnType<typeof pendingListings>) => {
      const view = await mount({ mode, initialPath: '/home/u/clips' });
      await answer('/home/u/clips', CLIPS);
      fireEvent.click(screen.getByTitle('Home'));
      fireEvent.click(screen.getByTitle('Up'));
      return view;
    };
    const shownPath = (container: HTMLElement) => container.querySelector('.picker-path')?.textContent;

    it('keeps loading while an older answer arrives first, and shows the newest', async () => {
      const answer = pendingListings();
      const { container } = await navigateHomeThenUp('video', answer);
      await answer('<home>', ROOT);
      expect([shownPath(container), body(container).textContent]).toEqual(['/home/u/clips', 'Reading folder…']);
      await answer('/home/u', HOME);
      expect([shownPath(container), entryTexts(container)]).toEqual(['/home/u', ['clipsFolder', 'a.mp4Video']]);
    });

    it.each([
      ['a late listing', ROOT],
      ['a late failure', '读取目录失败：/home/u'],
    ])('ignores %s of an older request', async (_case, lateOutcome) => {
      const answer = pendingListings();
      const { container } = await navigateHomeThenUp('video', answer);
      await answer('/home/u', HOME);
      await answer('<home>', lateOutcome);
      expect([shownPath(container), entryTexts(container)]).toEqual(['/home/u', ['clipsFolder', 'a.mp4Video']]);
      expect(container.querySelector('.picker-status--error')).toBeNull();
    });

    it('chooses only the folder of the newest answer', async () => {
      const answer = pendingListings();
      const { container, order } = await navigateHomeThenUp('directory', answer);
      const openFolder = container.querySelector('.picker-pathbar .button--primary') as HTMLButtonElement;
      await answer('<home>', ROOT);
      expect(openFolder.disabled).toBe(true);
      await answer('/home/u', HOME);
      fireEvent.click(openFolder);
      expect(order).toEqual(['select /home/u', 'close']);
    });

    it('cannot choose the folder shown while another is being read', async () => {
      const answer = pendingListings();
      const { container, order } = await mount({ mode: 'directory', initialPath: '/home/u/clips' });
      await answer('/home/u/clips', CLIPS);
      fireEvent.click(screen.getByTitle('Up'));
      const openFolder = container.querySelector('.picker-pathbar .button--primary') as HTMLButtonElement;
      expect(openFolder.disabled).toBe(true);
      fireEvent.click(openFolder);
      expect(order).toEqual([]);
      await answer('/home/u', HOME);
      fireEvent.click(openFolder);
      expect(order).toEqual(['select /home/u', 'close']);
    });

    it('drops the answer of an earlier opening', async () => {
      const answer = pendingListings();
      const { container, rerender } = await mount({ initialPath: '/home/u/clips' });
      await rerender({ open: false });
      await rerender({ open: true, initialPath: '/' });
      await answer('/', ROOT);
      await answer('/home/u/clips', CLIPS);
      expect(container.querySelector('.picker-path')?.textContent).toBe('/');
    });
  });

  it('keeps the focus while entering a folder by keyboard, and puts it on the first entry once listed', async () => {
    const pending = deferred<FolderListing>();
    await mount();
    const picker = screen.getByRole('dialog');
    const clips = screen.getByRole('button', { name: /^clips/ });
    clips.focus();
    shell.reply('list_videos', () => pending.promise);
    // Enter on a focused button is its click.
    fireEvent.click(clips);
    expect(body(picker).textContent).toBe('Reading folder…');
    expect(picker.contains(document.activeElement)).toBe(true);
    await act(async () => pending.resolve(CLIPS));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: /^b\.mkv/ }));
  });

  it('closes on Escape and on a mousedown on the backdrop itself, not inside', async () => {
    const { container, props } = await mount();
    fireEvent.mouseDown(container.querySelector('.picker')!);
    fireEvent.mouseDown(container.querySelector('.picker-entry')!);
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(container.querySelector('.picker-backdrop')!);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(screen.getByTitle('Cancel (Esc)'));
    expect(props.onClose).toHaveBeenCalledTimes(3);
  });
});
