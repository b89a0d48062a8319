import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { AnnouncementsDialog } from './AnnouncementsDialog';
import type { Announcement } from '../store/records';
import { renderInEnglish } from '../test/testSupport';

const announcement = (id: number, level: string, body = `body ${id}`): Announcement => ({
  id,
  title: `title ${id}`,
  body,
  level,
});

describe('AnnouncementsDialog', () => {
  it('renders nothing for an empty list', () => {
    const { container } = renderInEnglish(<AnnouncementsDialog announcements={[]} onClose={vi.fn()} />);
    expect(container.innerHTML).toBe('');
  });

  it('shows one card per announcement with its level stripe, unknown levels as info', () => {
    const levels = ['info', 'success', 'warning', 'danger', 'error', 'INFO', ''];
    const { container } = renderInEnglish(
      <AnnouncementsDialog announcements={levels.map((level, index) => announcement(index, level))} onClose={vi.fn()} />,
    );
    expect(screen.getByRole('dialog', { name: 'Announcements' }).className).toBe('modal announcement-dialog');
    expect(container.querySelector('.announcement-dialog-title')?.textContent).toBe('Announcements');
    expect(screen.getAllByRole('status').map((card) => card.className)).toEqual([
      'announcement announcement--info',
      'announcement announcement--success',
      'announcement announcement--warning',
      'announcement announcement--danger',
      'announcement announcement--info',
      'announcement announcement--info',
      'announcement announcement--info',
    ]);
  });

  it('shows the body only when there is one, keeping its text as given', () => {
    const { container } = renderInEnglish(
      <AnnouncementsDialog
        announcements={[announcement(1, 'info', 'line one\n  line two'), announcement(2, 'info', '')]}
        onClose={vi.fn()}
      />,
    );
    const cards = [...container.querySelectorAll('.announcement-content')];
    expect(cards.map((card) => [...card.children].map((child) => child.textContent))).toEqual([
      ['title 1', 'line one\n  line two'],
      ['title 2'],
    ]);
  });

  it('closes only through its close button', () => {
    const onClose = vi.fn();
    const { container } = renderInEnglish(<AnnouncementsDialog announcements={[announcement(1, 'info')]} onClose={onClose} />);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(container.querySelector('.modal-backdrop')!);
    fireEvent.click(container.querySelector('.modal-backdrop')!);
    expect(onClose).not.toHaveBeenCalled();
    const close = screen.getByRole('button', { name: 'Close' });
    expect([close.getAttribute('title'), close.className]).toEqual([
      'Close',
      'button button--icon button--ghost modal-close',
    ]);
    fireEvent.click(close);
    expect(onClose).toHaveBeenCalledOnce();
  });
});
