import { act, fireEvent, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { LANGUAGE_STORAGE_KEY } from '../i18n/translate';
import { FrameTimes } from '../player/frameTimes';
import { WorkspaceStore } from '../store/workspaceStore';
import { OFFSET_SEGMENTS } from '../test/frameFixtures';
import { markIndexLabel, MarksPanel } from './MarksPanel';

const store = () => WorkspaceStore.getState();
let scrolled: Array<[string | null, unknown]>;

beforeEach(() => {
  WorkspaceStore.setState(WorkspaceStore.getInitialState(), true);
  window.localStorage.setItem(LANGUAGE_STORAGE_KEY, 'en');
  scrolled = [];
  Element.prototype.scrollIntoView = vi.fn(function (this: Element, options?: unknown) {
    scrolled.push([this.querySelector('.mark-index')?.textContent ?? null, options]);
  });
});

function renderPanel() {
  const callbacks = { onSeek: vi.fn(), onAnnotate: vi.fn(), onExport: vi.fn() };
  render(<MarksPanel {...callbacks} />, { wrapper: I18nProvider });
  return callbacks;
}

function readyWith(marks: Array<Record<string, unknown>>) {
  act(() => {
    store().setVideoLoading('/v/a.mp4');
    store().setVideoReady(60, 25);
    store().setMarks(marks);
  });
}

const subtitle = () => document.querySelector('.marks-subtitle')?.textContent;
const exportTrigger = () => screen.getByRole('button', { name: /Export/ }) as HTMLButtonElement;
const items = () => [...document.querySelectorAll('.marks-list > li')] as HTMLElement[];

describe('MarksPanel', () => {
  it('without a video reads the empty subtitle, shows the empty tile and disables export', () => {
    renderPanel();
    expect(subtitle()).toBe('Open a video to add marks');
    expect(document.querySelector('.marks-empty-icon')?.textContent).toBe('✦');
    expect(document.querySelector('.marks-empty')?.textContent).toContain('No marks yet.');
    expect(document.querySelector('.marks-empty p.muted')?.textContent).toMatch(/^Pause on a key frame/);
    expect(exportTrigger().disabled).toBe(true);
  });

  it('a ready video without marks counts 0 and keeps export disabled', () => {
    renderPanel();
    readyWith([]);
    expect(subtitle()).toBe('0 marks · autosaved');
    expect(exportTrigger().disabled).toBe(true);
    expect(document.querySelector('.marks-empty')).not.toBeNull();
  });

  it('lists the marks in order with their index and timecode, falling back to one made from the time', () => {
    renderPanel();
    readyWith([
      { id: 'b', timestamp: 2, note: 'two' },
      { id: 'a', timestamp: 1, note: 'one' },
    ]);
    act(() => WorkspaceStore.setState({ marks: [{ ...store().marks[0], timecode: '' }, store().marks[1]] }));
    expect(subtitle()).toBe('2 marks · autosaved');
    expect(items().map((item) => [item.className, item.querySelector('.mark-jump')?.textContent])).toEqual([
      ['mark-item', '0100:00:01 #25'],
      ['mark-item', '0200:00:02 #50'],
    ]);
    const note = items()[1].querySelector('textarea') as HTMLTextAreaElement;
    expect([note.className, note.rows, note.value, note.placeholder]).toEqual(['mark-note', 2, 'two', 'Write your thoughts']);
    expect(exportTrigger().disabled).toBe(false);
  });

  it('labels the marks by the real frame times once they are known, the fallback too', () => {
    renderPanel();
    readyWith([
      { id: 'a', timestamp: 0.023222 },
      { id: 'b', timestamp: 1.024222 },
    ]);
    act(() => store().setFrameTimes(FrameTimes.from({ segments: OFFSET_SEGMENTS })));
    act(() => WorkspaceStore.setState({ marks: [store().marks[0], { ...store().marks[1], timecode: '' }] }));
    expect(items().map((item) => item.querySelector('.timecode--mark')?.textContent)).toEqual([
      '00:00:00 #0',
      '00:00:01 #30',
    ]);
  });

  it.each([
    [0, '01'],
    [8, '09'],
    [9, '10'],
    [99, '100'],
  ])('the mark at position %d reads %s', (index, label) => {
    expect(markIndexLabel(index)).toBe(label);
  });

  it('jumps to a mark: selects it, then seeks to its time, and scrolls it into view once', () => {
    const { onSeek } = renderPanel();
    readyWith([
      { id: 'a', timestamp: 1.5 },
      { id: 'b', timestamp: 3 },
    ]);
    const jump = items()[1].querySelector('.mark-jump') as HTMLElement;
    expect(jump.title).toBe('00:00:03 #75');
    onSeek.mockImplementation(() => expect(store().activeMarkId).toBe('b'));
    fireEvent.click(jump);
    expect(onSeek).toHaveBeenCalledWith(3);
    expect(items()[1].className).toBe('mark-item is-active');
    expect(scrolled).toEqual([['02', { block: 'nearest', behavior: 'smooth' }]]);
    fireEvent.click(jump);
    expect(scrolled).toHaveLength(1);
  });

  it('scrolls a newly added mark into view', () => {
    renderPanel();
    readyWith([{ id: 'a', timestamp: 1 }]);
    act(() => {
      store().setTime(9);
      store().addMark();
    });
    expect(scrolled.map(([index]) => index)).toEqual(['02']);
  });

  it('edits the note on every keystroke and selects the mark on focus without seeking', () => {
    const { onSeek } = renderPanel();
    readyWith([{ id: 'a', timestamp: 1, note: '' }]);
    const note = items()[0].querySelector('textarea') as HTMLTextAreaElement;
    fireEvent.focus(note);
    expect(store().activeMarkId).toBe('a');
    fireEvent.change(note, { target: { value: 'M J K L ' } });
    expect(store().marks[0].note).toBe('M J K L ');
    expect(onSeek).not.toHaveBeenCalled();
  });

  it('deletes a mark after confirmation; another trash moves the confirmation; cancel changes nothing', () => {
    renderPanel();
    readyWith([
      { id: 'a', timestamp: 1 },
      { id: 'b', timestamp: 2 },
    ]);
    const trash = (index: number) => items()[index].querySelector('.mark-delete') as HTMLElement;
    const confirmBox = () => document.querySelector('.mark-delete-confirm') as HTMLElement | null;
    fireEvent.click(trash(0));
    expect(confirmBox()?.closest('li')).toBe(items()[0]);
    expect(confirmBox()?.getAttribute('role')).toBe('alertdialog');
    expect(confirmBox()?.textContent).toBe('Delete this mark?DeleteCancel');
    fireEvent.click(trash(1));
    expect(document.querySelectorAll('.mark-delete-confirm')).toHaveLength(1);
    expect(confirmBox()?.closest('li')).toBe(items()[1]);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect([confirmBox(), store().marks.length]).toEqual([null, 2]);
    act(() => store().selectMark('b'));
    fireEvent.click(trash(1));
    const deleteButton = confirmBox()?.querySelector('.button--danger') as HTMLElement;
    fireEvent.click(deleteButton);
    expect(store().marks.map((mark) => mark.id)).toEqual(['a']);
    expect([store().activeMarkId, confirmBox()]).toEqual([null, null]);
  });

  it('disables the annotate button unless ready, never the trash, and annotates the mark', () => {
    const { onAnnotate } = renderPanel();
    readyWith([{ id: 'a', timestamp: 1 }]);
    const annotate = () => items()[0].querySelector('.mark-image') as HTMLButtonElement;
    expect(annotate().title).toBe('Annotate screenshot');
    fireEvent.click(annotate());
    expect(onAnnotate).toHaveBeenCalledWith(store().marks[0]);
    act(() => WorkspaceStore.setState({ status: 'error' }));
    expect(annotate().disabled).toBe(true);
    expect((items()[0].querySelector('.mark-delete') as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ['Export Markdown', 'markdown'],
    ['Export PDF', 'pdf'],
  ])('the export menu\'s "%s" folds the menu and exports %s', (item, kind) => {
    const { onExport } = renderPanel();
    readyWith([{ id: 'a', timestamp: 1 }]);
    expect(exportTrigger().className).toBe('button button--secondary button--compact');
    fireEvent.click(exportTrigger());
    fireEvent.click(screen.getByRole('menuitem', { name: item }));
    expect(onExport).toHaveBeenCalledWith(kind);
    expect(document.querySelector('.export-menu-popup')).toBeNull();
  });

  it('folds the export menu on a mousedown outside or Escape', () => {
    renderPanel();
    readyWith([{ id: 'a', timestamp: 1 }]);
    fireEvent.click(exportTrigger());
    fireEvent.mouseDown(exportTrigger());
    expect(document.querySelector('.export-menu-popup')).not.toBeNull();
    fireEvent.mouseDown(document.querySelector('.marks-list') as Element);
    expect(document.querySelector('.export-menu-popup')).toBeNull();
    fireEvent.click(exportTrigger());
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(document.querySelector('.export-menu-popup')).toBeNull();
  });

  it('does not render again for a time update, and keeps the note field being typed in', () => {
    let commits = 0;
    render(
      <Profiler id="marks" onRender={() => (commits += 1)}>
        <MarksPanel onSeek={vi.fn()} onAnnotate={vi.fn()} onExport={vi.fn()} />
      </Profiler>,
      { wrapper: I18nProvider },
    );
    readyWith([{ id: 'a', timestamp: 1 }]);
    const note = items()[0].querySelector('textarea') as HTMLTextAreaElement;
    act(() => note.focus());
    const before = commits;
    act(() => store().setTime(5));
    expect(commits).toBe(before);
    fireEvent.change(note, { target: { value: 'x' } });
    expect(items()[0].querySelector('textarea')).toBe(note);
    expect(document.activeElement).toBe(note);
  });
});
