import { act, fireEvent, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, renderInEnglish } from '../test/testSupport';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { pngDataUrl, stubCanvas, type CanvasCall, type RecordingContext } from '../test/recordingContext';
import { pngDataUrlSize, ScreenshotEditor, type ScreenshotEditorProps } from './ScreenshotEditor';

const SHOT = '/data/screenshots/k/m1.png';
const DATA_URL = 'data:image/png;base64,AAAA';
/** The screenshot is 1920 × 1080 and shown at half size, 100 px from the left and 50 px from the top. */
const DISPLAYED = { left: 100, top: 50, width: 960, height: 540, right: 1060, bottom: 590, x: 100, y: 50 };

let shell: FakeShell;
let canvas: ReturnType<typeof stubCanvas>;

beforeEach(() => {
  shell = installFakeShell();
  shell.reply('read_image', () => DATA_URL);
  canvas = stubCanvas();
});

function mount(overrides: Partial<ScreenshotEditorProps> = {}) {
  const props: ScreenshotEditorProps = { open: true, path: SHOT, onClose: vi.fn(), onSaved: vi.fn(), ...overrides };
  const view = renderInEnglish(<ScreenshotEditor {...props} />);
  const rerender = (next: Partial<ScreenshotEditorProps>) => {
    Object.assign(props, next);
    view.rerender(<ScreenshotEditor {...props} />);
  };
  return { ...view, props, rerender };
}

/** Lets `read_image` answer and the image load at 1920 × 1080. */
async function loadImage(width = 1920, height = 1080): Promise<HTMLCanvasElement> {
  await act(async () => undefined);
  const image = document.querySelector('.editor-image-box img') as HTMLImageElement;
  Object.defineProperty(image, 'naturalWidth', { value: width, configurable: true });
  Object.defineProperty(image, 'naturalHeight', { value: height, configurable: true });
  fireEvent.load(image);
  const surface = document.querySelector('.editor-image-box canvas') as HTMLCanvasElement;
  surface.getBoundingClientRect = () => DISPLAYED as DOMRect;
  return surface;
}

/** A drag in client pixels of the half-size display. */
function drag(surface: HTMLCanvasElement, from: [number, number], ...to: Array<[number, number]>) {
  fireEvent.pointerDown(surface, { clientX: from[0], clientY: from[1] });
  for (const [clientX, clientY] of to) fireEvent.pointerMove(surface, { clientX, clientY });
  fireEvent.pointerUp(surface);
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const strokes = (calls: CanvasCall[]) => calls.filter(([name]) => ['rect', 'ellipse', 'moveTo', 'lineTo'].includes(name));
const lastPaint = (ctx: RecordingContext) => ctx.calls.slice(ctx.calls.map(([name]) => name).lastIndexOf('clearRect'));

describe('ScreenshotEditor', () => {
  it('renders nothing and reads nothing while closed', () => {
    const { container } = mount({ open: false });
    expect(container.innerHTML).toBe('');
    expect(shell.calls).toEqual([]);
  });

  it('lays out the dialog and keeps save disabled until the image has loaded', async () => {
    const { container } = mount();
    expect(shell.calls).toEqual([{ cmd: 'read_image', args: { path: SHOT } }]);
    expect(container.querySelector('.editor-loading')?.textContent).toBe('Loading video…');
    expect(button('Save').disabled).toBe(true);

    const dialog = screen.getByRole('dialog');
    expect(dialog.className).toBe('editor');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.parentElement?.className).toBe('editor-backdrop');
    expect([...dialog.children].map((child) => child.className)).toEqual([
      'editor-header',
      'editor-toolbar',
      'editor-canvas-wrap',
      'editor-footer',
    ]);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Annotate screenshot');
    const toolbar = container.querySelector('.editor-toolbar')!;
    expect([...toolbar.querySelectorAll('.editor-tool')].map((tool) => [tool.textContent, tool.className])).toEqual([
      ['Rectangle', 'button button--compact editor-tool is-active'],
      ['Ellipse', 'button button--compact editor-tool'],
      ['Line', 'button button--compact editor-tool'],
      ['Arrow', 'button button--compact editor-tool'],
      ['Pen', 'button button--compact editor-tool'],
    ]);
    expect([...toolbar.querySelectorAll('.editor-color')].map((color) => color.getAttribute('aria-label'))).toEqual([
      '#ff4d4f',
      '#ffd43b',
      '#51cf66',
      '#4dabf7',
      '#ffffff',
    ]);
    expect(toolbar.querySelector('.editor-color.is-active')?.getAttribute('aria-label')).toBe('#ff4d4f');
    expect(toolbar.querySelectorAll('.editor-sep')).toHaveLength(3);
    const slider = screen.getByRole('slider') as HTMLInputElement;
    expect([slider.min, slider.max, slider.value]).toEqual(['2', '16', '4']);
    expect(container.querySelector('.editor-width')?.textContent).toBe('Width');
    expect([button('Undo').disabled, button('Clear').disabled]).toEqual([true, true]);
    expect(container.querySelector('.editor-header button')?.getAttribute('title')).toBe('Cancel');
    expect([...container.querySelectorAll('.editor-footer button')].map((each) => each.className)).toEqual([
      'button',
      'button button--primary',
    ]);

    const surface = await loadImage();
    expect(container.querySelector('.editor-loading')).toBeNull();
    expect([surface.width, surface.height]).toEqual([1920, 1080]);
    expect((container.querySelector('.editor-image-box img') as HTMLImageElement).getAttribute('alt')).toBe('');
    expect(button('Save').disabled).toBe(false);
    expect(lastPaint(canvas.contextOf(surface))).toEqual([['clearRect', 0, 0, 1920, 1080], ['drawImage', 'IMG', 0, 0, 1920, 1080]]);
  });

  it('shows a failed read unchanged above the loading line and keeps save disabled', async () => {
    shell.reply('read_image', () => {
      throw '截图不在截图目录中';
    });
    const { container } = mount();
    await act(async () => undefined);
    expect(container.querySelector('.editor-error')?.textContent).toBe('截图不在截图目录中');
    expect(container.querySelector('.editor-error + .editor-loading')).not.toBeNull();
    expect(button('Save').disabled).toBe(true);
  });

  it('drops a read answer for a path that is no longer open', async () => {
    const first = deferred<string>();
    shell.reply('read_image', ({ path }) => (path === SHOT ? first.promise : 'data:image/png;base64,BBBB'));
    const { rerender, container } = mount();
    rerender({ path: '/data/screenshots/k/m2.png' });
    await act(async () => undefined);
    await act(async () => first.resolve(DATA_URL));
    expect(container.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,BBBB');

    const late = deferred<string>();
    shell.reply('read_image', () => late.promise);
    rerender({ path: SHOT });
    rerender({ open: false });
    await act(async () => late.resolve(DATA_URL));
    expect(container.innerHTML).toBe('');
  });

  it.each([
    ['a click', 0, [100, 50], []],
    ['a drag of exactly 2 image pixels', 0, [100, 50], [[101, 50]]],
    ['a drag of 3 image pixels', 1, [100, 50], [[101.5, 50]]],
  ] as const)('%s leaves %i shapes', async (_case, count, from, moves) => {
    mount();
    const surface = await loadImage();
    drag(surface, [...from], ...moves.map(([x, y]) => [x, y] as [number, number]));
    expect(button('Undo').disabled).toBe(count === 0);
  });

  it('draws in image pixels whatever the displayed size, the shape in progress included', async () => {
    mount();
    const surface = await loadImage();
    const ctx = canvas.contextOf(surface);
    fireEvent.pointerDown(surface, { clientX: 150, clientY: 100 });
    fireEvent.pointerMove(surface, { clientX: 250, clientY: 150 });
    expect(strokes(lastPaint(ctx))).toEqual([['rect', 100, 100, 200, 100]]);
    fireEvent.pointerUp(surface);
    expect(strokes(lastPaint(ctx))).toEqual([['rect', 100, 100, 200, 100]]);
    expect(button('Undo').disabled).toBe(false);
  });

  it('commits the shape at the last point inside when the pointer leaves the canvas', async () => {
    mount();
    const surface = await loadImage();
    fireEvent.click(button('Line'));
    fireEvent.pointerDown(surface, { clientX: 100, clientY: 50 });
    fireEvent.pointerMove(surface, { clientX: 200, clientY: 60 });
    fireEvent.pointerLeave(surface);
    fireEvent.pointerMove(surface, { clientX: 400, clientY: 400 });
    fireEvent.pointerUp(surface);
    expect(strokes(lastPaint(canvas.contextOf(surface)))).toEqual([
      ['moveTo', 0, 0],
      ['lineTo', 200, 20],
    ]);
  });

  it('undoes the last shape and clears all of them', async () => {
    mount();
    const surface = await loadImage();
    for (const x of [200, 300, 400]) drag(surface, [x, 100], [x + 20, 120]);
    const ctx = canvas.contextOf(surface);
    expect(strokes(lastPaint(ctx))).toHaveLength(3);
    fireEvent.click(button('Undo'));
    expect(strokes(lastPaint(ctx)).map(([, x]) => x)).toEqual([200, 400]);
    fireEvent.click(button('Clear'));
    expect(strokes(lastPaint(ctx))).toEqual([]);
    expect([button('Undo').disabled, button('Clear').disabled]).toEqual([true, true]);
  });

  it('saves the image at its own size with the shapes where they were drawn, then reports and closes', async () => {
    const order: string[] = [];
    const { props } = mount({ onSaved: vi.fn(() => order.push('saved')), onClose: vi.fn(() => order.push('closed')) });
    const surface = await loadImage();
    fireEvent.click(button('Ellipse'));
    fireEvent.click(screen.getByRole('button', { name: '#4dabf7' }));
    fireEvent.change(screen.getByRole('slider'), { target: { value: '9' } });
    drag(surface, [600, 350], [350, 200]);
    // A shape still being drawn is not part of the saved image.
    fireEvent.pointerDown(surface, { clientX: 110, clientY: 60 });
    fireEvent.pointerMove(surface, { clientX: 300, clientY: 300 });

    await act(async () => fireEvent.click(button('Save')));
    const offscreen = canvas.created.find((each) => each !== surface)!;
    expect([offscreen.width, offscreen.height]).toEqual([1920, 1080]);
    expect(canvas.contextOf(offscreen).rounded()).toEqual([
      ['clearRect', 0, 0, 1920, 1080],
      ['drawImage', 'IMG', 0, 0, 1920, 1080],
      ['strokeStyle=', '#4dabf7'],
      ['fillStyle=', '#4dabf7'],
      ['lineWidth=', 9],
      ['lineCap=', 'round'],
      ['lineJoin=', 'round'],
      ['beginPath'],
      ['ellipse', 750, 450, 250, 150, 0, 0, Number((Math.PI * 2).toFixed(6))],
      ['stroke'],
    ]);
    expect(shell.commandsNamed('save_image_data')).toEqual([
      { cmd: 'save_image_data', args: { path: SHOT, dataUrl: pngDataUrl(1920, 1080) } },
    ]);
    expect(order).toEqual(['saved', 'closed']);
    expect(props.onClose).toHaveBeenCalledOnce();
  });

  it('keeps the shapes and shows the message when the save fails', async () => {
    shell.reply('save_image_data', () => {
      throw '保存截图失败：磁盘已满';
    });
    const { props, container } = mount();
    const surface = await loadImage();
    drag(surface, [200, 100], [260, 160]);
    await act(async () => fireEvent.click(button('Save')));
    expect(container.querySelector('.editor-error')?.textContent).toBe('保存截图失败：磁盘已满');
    expect(props.onSaved).not.toHaveBeenCalled();
    expect(props.onClose).not.toHaveBeenCalled();
    expect(button('Undo').disabled).toBe(false);
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it.each([
    ['an empty canvas', () => 'data:,'],
    ['a PNG without content', () => 'data:image/png;base64,'],
    ['a PNG of another size', () => pngDataUrl(4096, 2304)],
    ['a picture of another type', () => 'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ'],
    ['text that is no PNG', () => 'data:image/png;base64,aGVsbG8gd29ybGQsIHRoaXMgaXMgbm8gcGljdHVyZQ=='],
    [
      'a canvas that cannot be read',
      () => {
        throw new Error('The operation is insecure.');
      },
    ],
  ])('keeps the stored picture and says why when the canvas gives %s', async (name, answer) => {
    vi.mocked(HTMLCanvasElement.prototype.toDataURL).mockImplementation(answer);
    const { props, container } = mount();
    const surface = await loadImage();
    drag(surface, [200, 100], [260, 160]);
    await act(async () => fireEvent.click(button('Save')));
    expect(shell.commandsNamed('save_image_data')).toEqual([]);
    expect(container.querySelector('.editor-error')?.textContent).toBe(
      name === 'a canvas that cannot be read'
        ? 'The operation is insecure.'
        : 'The annotated image could not be rendered; the screenshot is unchanged.',
    );
    expect([props.onSaved, props.onClose].map((callback) => vi.mocked(callback).mock.calls.length)).toEqual([0, 0]);
    expect([button('Undo').disabled, button('Save').disabled]).toEqual([false, false]);
  });

  it('keeps the stored picture when the canvas has no drawing context', async () => {
    const { container } = mount();
    await loadImage();
    vi.mocked(HTMLCanvasElement.prototype.getContext).mockReturnValue(null);
    await act(async () => fireEvent.click(button('Save')));
    expect(shell.commandsNamed('save_image_data')).toEqual([]);
    expect(container.querySelector('.editor-error')?.textContent).toBe(
      'The annotated image could not be rendered; the screenshot is unchanged.',
    );
  });

  it('saves once however often Save is pressed while a save runs, and allows another try after a failure', async () => {
    const first = deferred<null>();
    const answers = [() => first.promise, () => null];
    shell.reply('save_image_data', () => answers.shift()!());
    const { props, container } = mount();
    await loadImage();
    fireEvent.click(button('Save'));
    fireEvent.click(button('Save'));
    expect(button('Save').disabled).toBe(true);
    await act(async () => fireEvent.click(button('Save')));
    expect(shell.commandsNamed('save_image_data')).toHaveLength(1);
    await act(async () => first.reject('保存截图失败：磁盘已满'));
    expect(container.querySelector('.editor-error')?.textContent).toBe('保存截图失败：磁盘已满');
    expect(button('Save').disabled).toBe(false);
    await act(async () => fireEvent.click(button('Save')));
    await act(async () => fireEvent.click(button('Save')));
    expect(shell.commandsNamed('save_image_data')).toHaveLength(2);
    expect([props.onSaved, props.onClose].map((callback) => vi.mocked(callback).mock.calls.length)).toEqual([1, 1]);
  });

  it('does not close a later opening when an earlier save answers late', async () => {
    const saving = deferred<null>();
    shell.reply('save_image_data', () => saving.promise);
    const { props, rerender } = mount();
    await loadImage();
    fireEvent.click(button('Save'));
    rerender({ open: false });
    rerender({ open: true, path: '/data/screenshots/k/m2.png' });
    await act(async () => saving.resolve(null));
    expect(props.onSaved).not.toHaveBeenCalled();
    expect(props.onClose).not.toHaveBeenCalled();
  });

  it('asks to close on Escape, the close button and cancel, but not on the backdrop', () => {
    const { props, container } = mount();
    fireEvent.mouseDown(container.querySelector('.editor-backdrop')!);
    fireEvent.click(container.querySelector('.editor-backdrop')!);
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(container.querySelector('.editor-header button')!);
    fireEvent.click(container.querySelector('.editor-footer .button:not(.button--primary)')!);
    expect(props.onClose).toHaveBeenCalledTimes(3);
  });

  it('opens again with no shapes but with the chosen tool, colour and width', async () => {
    const { rerender, container } = mount();
    const surface = await loadImage();
    fireEvent.click(button('Pen'));
    fireEvent.click(screen.getByRole('button', { name: '#ffffff' }));
    fireEvent.change(screen.getByRole('slider'), { target: { value: '12' } });
    drag(surface, [200, 100], [260, 160]);
    rerender({ open: false });
    expect(container.innerHTML).toBe('');
    rerender({ open: true });
    expect(shell.commandsNamed('read_image')).toHaveLength(2);
    await loadImage();
    expect(button('Pen').className).toContain('is-active');
    expect(screen.getByRole('button', { name: '#ffffff' }).className).toBe('editor-color is-active');
    expect((screen.getByRole('slider') as HTMLInputElement).value).toBe('12');
    expect(button('Undo').disabled).toBe(true);
  });
});

describe('pngDataUrlSize', () => {
  it.each([
    [pngDataUrl(1920, 1080), { width: 1920, height: 1080 }],
    [pngDataUrl(1, 70000), { width: 1, height: 70000 }],
    [pngDataUrl(0x80000000, 2), { width: 0x80000000, height: 2 }],
    ['data:,', null],
    ['data:image/png;base64,', null],
    ['data:image/png;base64,!!!!', null],
    ['data:image/jpeg;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB', null],
    ['data:image/png;base64,iVBORw0KGgoAAAANSUhE', null],
  ])('reads %s as %j', (dataUrl, size) => {
    expect(pngDataUrlSize(dataUrl)).toEqual(size);
  });
});
