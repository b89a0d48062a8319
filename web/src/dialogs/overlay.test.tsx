import { fireEvent, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useEscapeToClose } from './overlay';

function Overlay({ open, onClose }: { open: boolean; onClose: () => void }) {
  useEscapeToClose(open, onClose);
  return null;
}

describe('useEscapeToClose', () => {
  it('closes only the overlay opened last, then the one beneath it', () => {
    const settings = vi.fn();
    const picker = vi.fn();
    const view = render(
      <>
        <Overlay open onClose={settings} />
        <Overlay open={false} onClose={picker} />
      </>,
    );
    view.rerender(
      <>
        <Overlay open onClose={settings} />
        <Overlay open onClose={picker} />
      </>,
    );
    fireEvent.keyDown(window, { key: 'Escape' });
    expect([settings.mock.calls.length, picker.mock.calls.length]).toEqual([0, 1]);
    view.rerender(
      <>
        <Overlay open onClose={settings} />
        <Overlay open={false} onClose={picker} />
      </>,
    );
    fireEvent.keyDown(window, { key: 'Escape' });
    expect([settings.mock.calls.length, picker.mock.calls.length]).toEqual([1, 1]);
  });

  it('ignores other keys and stops listening when closed', () => {
    const onClose = vi.fn();
    const view = render(<Overlay open onClose={onClose} />);
    fireEvent.keyDown(window, { key: 'Enter' });
    view.rerender(<Overlay open={false} onClose={onClose} />);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });
});
