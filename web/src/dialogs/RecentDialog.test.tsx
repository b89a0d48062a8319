import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { addRecent, readRecent, RECENT_STORAGE_KEY } from '../store/recent';
import { RecentDialog, type RecentDialogProps } from './RecentDialog';
import { renderInEnglish } from '../test/testSupport';

function mount(overrides: Partial<RecentDialogProps> = {}) {
  const order: string[] = [];
  const props: RecentDialogProps = {
    open: true,
    onClose: vi.fn(() => order.push('close')),
    onSelect: vi.fn((entry) => order.push(`select ${entry.path}`)),
    ...overrides,
  };
  const view = renderInEnglish(<RecentDialog {...props} />);
  const rerender = (next: Partial<RecentDialogProps>) => {
    Object.assign(props, next);
    view.rerender(<RecentDialog {...props} />);
  };
  return { ...view, props, order, rerender };
}

const rows = (container: HTMLElement) => [...container.querySelectorAll('.recent-item')];
const clearButton = () => screen.getByRole('button', { name: 'Clear' }) as HTMLButtonElement;

describe('RecentDialog', () => {
  it('renders nothing while closed', () => {
    expect(mount({ open: false }).container.innerHTML).toBe('');
  });

  it('lists the stored entries newest first with their kind and icon', () => {
    addRecent('/v/a.mp4', false, 1);
    addRecent('D:\\Films\\', true, 2);
    const { container } = mount();
    const dialog = screen.getByRole('dialog', { name: 'Recent' });
    expect(dialog.className).toBe('modal recent-dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(rows(container).map((row) => row.querySelector('.recent-open')?.textContent)).toEqual([
      'FilmsD:\\Films\\Folder',
      'a.mp4/v/a.mp4Video',
    ]);
    expect(rows(container)[0].querySelector('svg')?.getAttribute('class')).toBe('picker-icon picker-icon--folder');
    expect(rows(container)[0].querySelector('.recent-remove')?.getAttribute('title')).toBe('Delete');
    expect(container.querySelector('.modal-close')?.getAttribute('title')).toBe('Close (Esc)');
    expect(clearButton().disabled).toBe(false);
  });

  it('chooses an entry, then closes', () => {
    addRecent('/v/a.mp4', false, 1);
    const { order } = mount();
    fireEvent.click(screen.getByText('a.mp4'));
    expect(order).toEqual(['select /v/a.mp4', 'close']);
  });

  it('removes an entry from storage and shows the empty line after the last one', () => {
    addRecent('/v/a.mp4', false, 1);
    addRecent('/v/b.mp4', false, 2);
    const { container } = mount();
    fireEvent.click(rows(container)[0].querySelector('.recent-remove')!);
    expect(readRecent().map((entry) => entry.path)).toEqual(['/v/a.mp4']);
    expect(rows(container)).toHaveLength(1);
    fireEvent.click(rows(container)[0].querySelector('.recent-remove')!);
    expect(container.querySelector('.modal-empty')?.textContent).toBe('No recent videos or folders yet.');
    expect(clearButton().disabled).toBe(true);
  });

  it('clears the stored list', () => {
    addRecent('/v/a.mp4', false, 1);
    const { container } = mount();
    fireEvent.click(clearButton());
    expect(readRecent()).toEqual([]);
    expect(rows(container)).toHaveLength(0);
  });

  it('reads the list again at every opening but not while open', () => {
    const { container, rerender } = mount();
    expect(rows(container)).toHaveLength(0);
    addRecent('/v/a.mp4', false, 1);
    rerender({});
    expect(rows(container)).toHaveLength(0);
    rerender({ open: false });
    rerender({ open: true });
    expect(rows(container)).toHaveLength(1);
  });

  it('shows an unreadable list as empty', () => {
    window.localStorage.setItem(RECENT_STORAGE_KEY, '{not json');
    const { container } = mount();
    expect(container.querySelector('.modal-empty')).not.toBeNull();
  });

  it('shows a hand-edited list that repeats a path without mixing up its rows', () => {
    const entry = { path: '/v/a.mp4', name: 'a.mp4', isDir: false, openedAt: 1 };
    window.localStorage.setItem(RECENT_STORAGE_KEY, JSON.stringify([entry, entry]));
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { container } = mount();
    expect(rows(container)).toHaveLength(2);
    expect(error).not.toHaveBeenCalled();
  });

  it('closes on Escape, its buttons and a mousedown on the backdrop itself', async () => {
    const { container, props } = mount();
    fireEvent.mouseDown(container.querySelector('.recent-dialog')!);
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(container.querySelector('.modal-backdrop')!);
    await act(async () => fireEvent.keyDown(window, { key: 'Escape' }));
    fireEvent.click(screen.getByTitle('Close (Esc)'));
    fireEvent.click(container.querySelector('.modal-footer .button--primary')!);
    expect(props.onClose).toHaveBeenCalledTimes(4);
  });
});
