import { act, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { describe, expect, it } from 'vitest';
import { useDialogStack, type DialogLayer } from './overlay';

interface DialogShape {
  name: string;
  layer: DialogLayer;
  /** False for a dialog that Escape does not close. */
  escapes?: boolean;
}

function Dialog({ shape, open, onEscape }: { shape: DialogShape; open: boolean; onEscape: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useDialogStack(open, ref, shape.layer, shape.escapes === false ? null : onEscape);
  if (!open) return null;
  return (
    <div role="dialog" aria-label={shape.name} tabIndex={-1} ref={ref}>
      <button type="button">{shape.name}</button>
    </div>
  );
}

/** The dialogs in page order; each Escape is recorded and the test decides what is open. */
function page(shapes: DialogShape[]) {
  const escaped: string[] = [];
  const scene = (open: string[]) => (
    <>
      <button type="button">page</button>
      {shapes.map((shape) => (
        <Dialog key={shape.name} shape={shape} open={open.includes(shape.name)} onEscape={() => escaped.push(shape.name)} />
      ))}
    </>
  );
  const view = render(scene([]));
  const show = async (open: string[]) => {
    view.rerender(scene(open));
    await act(async () => undefined);
  };
  return { escaped, show };
}

const escape = () => fireEvent.keyDown(window, { key: 'Escape' });
const focusedDialog = () => document.activeElement?.closest('[role=dialog]')?.getAttribute('aria-label') ?? null;

describe('useDialogStack', () => {
  it('gives Escape and the focus to the dialog drawn on top, whatever the order of opening', async () => {
    // Drawn bottom to top: the two modals in page order, then the picker, then the editor.
    const { escaped, show } = page([
      { name: 'first modal', layer: 'modal' },
      { name: 'second modal', layer: 'modal' },
      { name: 'editor', layer: 'editor' },
      { name: 'picker', layer: 'picker' },
    ]);
    screen.getByRole('button', { name: 'page' }).focus();
    const opened: string[] = [];
    for (const name of ['editor', 'second modal', 'picker', 'first modal']) {
      opened.push(name);
      await show([...opened]);
      expect(focusedDialog()).toBe('editor');
    }

    for (const top of ['editor', 'picker', 'second modal', 'first modal']) {
      expect(focusedDialog()).toBe(top);
      escape();
      expect(escaped.at(-1)).toBe(top);
      opened.splice(opened.indexOf(top), 1);
      await show([...opened]);
    }
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'page' }));
    expect(escaped).toHaveLength(4);
  });

  it('keeps Escape from the dialogs beneath one it does not close, and stops listening when all are closed', async () => {
    const { escaped, show } = page([
      { name: 'settings', layer: 'modal' },
      { name: 'announcements', layer: 'modal', escapes: false },
    ]);
    await show(['settings', 'announcements']);
    escape();
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(escaped).toEqual([]);

    await show(['settings']);
    escape();
    expect(escaped).toEqual(['settings']);
    await show([]);
    escape();
    expect(escaped).toEqual(['settings']);
  });
});
