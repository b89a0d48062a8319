import { fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { initialWorkspaceState, WorkspaceStore } from '../store/workspaceStore';
import { PlaylistDrawer } from './PlaylistDrawer';
import { renderInEnglish } from '../test/testSupport';

const entries = (count: number) =>
  Array.from({ length: count }, (_, index) => ({ path: `/v/clip${index + 1}.mp4`, name: `clip${index + 1}.mp4` }));

function mount(open = true) {
  const order: string[] = [];
  const onClose = vi.fn(() => order.push('close'));
  const onSelect = vi.fn((index: number) => order.push(`select ${index}`));
  const view = renderInEnglish(<PlaylistDrawer open={open} onClose={onClose} onSelect={onSelect} />);
  return { ...view, onClose, order };
}

beforeEach(() => {
  WorkspaceStore.setState(initialWorkspaceState);
});

describe('PlaylistDrawer', () => {
  it('renders nothing while closed', () => {
    WorkspaceStore.getState().setPlaylist(entries(3), 1);
    expect(mount(false).container.innerHTML).toBe('');
  });

  it('shows the position and marks the entry playing', () => {
    WorkspaceStore.getState().setPlaylist(entries(12), 2);
    const { container } = mount();
    const drawer = screen.getByRole('complementary', { name: 'Videos' });
    expect(drawer.className).toBe('playlist-drawer');
    expect(container.querySelector('.playlist-header')?.textContent).toBe('3 / 12');
    const items = [...container.querySelectorAll('.playlist-item')];
    expect(items).toHaveLength(12);
    expect(items.filter((item) => item.classList.contains('is-active')).map((item) => item.textContent)).toEqual([
      '03clip3.mp4',
    ]);
    expect(items[11].querySelector('.playlist-index')?.textContent).toBe('12');
    expect(items[0].getAttribute('title')).toBe('/v/clip1.mp4');
    expect(container.querySelector('.playlist-header button')?.getAttribute('title')).toBe('Close playlist');
  });

  it('shows the empty line with a blank position for an empty playlist', () => {
    const { container } = mount();
    expect(container.querySelector('.playlist-empty')?.textContent).toBe('No videos in this folder.');
    expect(container.querySelector('.playlist-header')?.textContent).toBe(' ');
    expect(container.querySelector('.playlist-list')).toBeNull();
  });

  it('chooses an entry, then closes', () => {
    WorkspaceStore.getState().setPlaylist(entries(3), 0);
    const { order } = mount();
    fireEvent.click(screen.getByText('clip2.mp4'));
    expect(order).toEqual(['select 1', 'close']);
  });

  it('ignores Escape and closes on any mousedown on its backdrop', () => {
    const { container, onClose } = mount();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(container.querySelector('.playlist-drawer')!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(container.querySelector('.playlist-backdrop')!);
    expect(onClose).toHaveBeenCalledOnce();
  });
});
