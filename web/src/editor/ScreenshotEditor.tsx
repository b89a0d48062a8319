import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { errorMessage, invoke } from '../shell/shell';
import { useDialogStack } from '../dialogs/overlay';
import { CloseIcon } from '../views/icons';
import {
  COLORS,
  DEFAULT_COLOR,
  DEFAULT_TOOL,
  DEFAULT_WIDTH,
  MAX_WIDTH,
  MIN_WIDTH,
  TOOLS,
  drawShapes,
  extendShape,
  isWorthKeeping,
  pointerToImage,
  startShape,
  type AnnotationShape,
  type AnnotationTool,
} from './shapes';

export interface ScreenshotEditorProps {
  open: boolean;
  /** The screenshot's absolute path: the file read and the file written. */
  path: string | null;
  onClose: () => void;
  onSaved: () => void;
}

interface Size {
  width: number;
  height: number;
}

const NO_SIZE: Size = { width: 0, height: 0 };

/** Paints the image over the whole canvas, then the shapes on top; false when the canvas gives no context. */
function paint(
  canvas: HTMLCanvasElement,
  image: HTMLImageElement,
  shapes: readonly AnnotationShape[],
  inProgress: AnnotationShape | null,
): boolean {
  const ctx = canvas.getContext('2d');
  if (!ctx) return false;
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(image, 0, 0, canvas.width, canvas.height);
  drawShapes(ctx, shapes, inProgress);
  return true;
}

/**
 * The image with the committed shapes, at the image's own pixel size, as a PNG
 * data URL; null when nothing could be drawn.
 */
function renderAnnotated(image: HTMLImageElement, size: Size, shapes: readonly AnnotationShape[]): string | null {
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  return paint(canvas, image, shapes, null) ? canvas.toDataURL('image/png') : null;
}

const PNG_DATA_URL = 'data:image/png;base64,';
const PNG_SIGNATURE = '\x89PNG\r\n\x1a\n';

/**
 * The pixel size in a PNG data URL's header, or null when the text holds no PNG.
 * A canvas that is empty or beyond the browser's limits yields "data:," instead.
 */
export function pngDataUrlSize(dataUrl: string): Size | null {
  if (!dataUrl.startsWith(PNG_DATA_URL)) return null;
  let header: string;
  try {
    // 32 base64 characters are the first 24 bytes: the signature and the start of the IHDR chunk.
    header = atob(dataUrl.slice(PNG_DATA_URL.length, PNG_DATA_URL.length + 32));
  } catch {
    return null;
  }
  if (header.length < 24 || !header.startsWith(PNG_SIGNATURE) || header.slice(12, 16) !== 'IHDR') return null;
  const word = (at: number) =>
    header.charCodeAt(at) * 0x1000000 +
    (header.charCodeAt(at + 1) << 16) +
    (header.charCodeAt(at + 2) << 8) +
    header.charCodeAt(at + 3);
  return { width: word(16), height: word(20) };
}

/** Only a picture of the stored image's own size may replace it. */
function isPictureOfSize(dataUrl: string | null, size: Size): dataUrl is string {
  const found = dataUrl === null ? null : pngDataUrlSize(dataUrl);
  return found !== null && found.width > 0 && found.width === size.width && found.height === size.height;
}

export function ScreenshotEditor({ open, path, onClose, onSaved }: ScreenshotEditorProps) {
  const { t } = useI18n();
  const [imageSrc, setImageSrc] = useState<string | null>(null);
  const [naturalSize, setNaturalSize] = useState<Size>(NO_SIZE);
  const [imageLoaded, setImageLoaded] = useState(false);
  const [tool, setTool] = useState<AnnotationTool>(DEFAULT_TOOL);
  const [color, setColor] = useState(DEFAULT_COLOR);
  const [width, setWidth] = useState(DEFAULT_WIDTH);
  const [shapes, setShapes] = useState<AnnotationShape[]>([]);
  const [pendingShape, setPendingState] = useState<AnnotationShape | null>(null);
  const [editorError, setEditorError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const imageRef = useRef<HTMLImageElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  // Each opening gets a new number; answers that belong to an older one are dropped.
  const openingRef = useRef(0);
  // Pointer events can arrive faster than renders: the shape in progress is read from here.
  const pendingRef = useRef<AnnotationShape | null>(null);
  // Read by the click handler, which may run again before the disabled button renders.
  const savingRef = useRef(false);

  const setPendingShape = useCallback((shape: AnnotationShape | null) => {
    pendingRef.current = shape;
    setPendingState(shape);
  }, []);

  useEffect(() => {
    const opening = ++openingRef.current;
    setShapes([]);
    setPendingShape(null);
    setEditorError(null);
    setImageSrc(null);
    setImageLoaded(false);
    savingRef.current = false;
    setSaving(false);
    if (!open || !path) return;
    invoke<string>('read_image', { path }).then(
      (dataUrl) => {
        if (openingRef.current === opening) setImageSrc(dataUrl);
      },
      (failure) => {
        if (openingRef.current === opening) setEditorError(errorMessage(failure));
      },
    );
  }, [open, path, setPendingShape]);

  useDialogStack(open, dialogRef, 'editor', onClose);

  useEffect(() => {
    const canvas = canvasRef.current;
    const image = imageRef.current;
    if (!imageLoaded || !canvas || !image) return;
    paint(canvas, image, shapes, pendingShape);
  }, [imageSrc, naturalSize, imageLoaded, shapes, pendingShape]);

  const handleImageLoad = useCallback(() => {
    const image = imageRef.current;
    if (!image) return;
    setNaturalSize({ width: image.naturalWidth, height: image.naturalHeight });
    setImageLoaded(true);
  }, []);

  const imagePoint = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    const canvas = event.currentTarget;
    return pointerToImage(event.clientX, event.clientY, canvas.getBoundingClientRect(), canvas.width, canvas.height);
  };

  const handlePointerDown = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    const point = imagePoint(event);
    if (point) setPendingShape(startShape(tool, color, width, point));
  };

  const handlePointerMove = (event: ReactPointerEvent<HTMLCanvasElement>) => {
    const shape = pendingRef.current;
    if (!shape) return;
    const point = imagePoint(event);
    if (point) setPendingShape(extendShape(shape, point));
  };

  const finishShape = () => {
    const shape = pendingRef.current;
    if (!shape) return;
    if (isWorthKeeping(shape)) setShapes((current) => [...current, shape]);
    setPendingShape(null);
  };

  const save = async () => {
    const image = imageRef.current;
    if (!imageLoaded || !path || !image || savingRef.current) return;
    const opening = openingRef.current;
    const stillOpen = () => openingRef.current === opening;
    savingRef.current = true;
    setSaving(true);
    try {
      const dataUrl = renderAnnotated(image, naturalSize, shapes);
      if (!isPictureOfSize(dataUrl, naturalSize)) throw t('annotatedImageEmpty');
      await invoke('save_image_data', { path, dataUrl });
    } catch (failure) {
      if (stillOpen()) {
        setEditorError(errorMessage(failure));
        savingRef.current = false;
        setSaving(false);
      }
      return;
    }
    // A save that finishes after the editor was closed or moved on must not close the next opening.
    if (!stillOpen()) return;
    onSaved();
    onClose();
  };

  if (!open) return null;

  return (
    <div className="editor-backdrop">
      <div className="editor" role="dialog" aria-modal="true" tabIndex={-1} ref={dialogRef}>
        <header className="editor-header">
          <h2>{t('screenshotTitle')}</h2>
          <button type="button" className="button button--icon button--ghost" title={t('cancel')} onClick={onClose}>
            <CloseIcon />
          </button>
        </header>
        <div className="editor-toolbar">
          {TOOLS.map((option) => (
            <button
              key={option}
              type="button"
              className={`button button--compact editor-tool${option === tool ? ' is-active' : ''}`}
              onClick={() => setTool(option)}
            >
              {t(option)}
            </button>
          ))}
          <span className="editor-sep" />
          {COLORS.map((option) => (
            <button
              key={option}
              type="button"
              className={`editor-color${option === color ? ' is-active' : ''}`}
              style={{ background: option }}
              aria-label={option}
              onClick={() => setColor(option)}
            />
          ))}
          <span className="editor-sep" />
          <label className="editor-width">
            {t('width')}
            <input
              type="range"
              min={MIN_WIDTH}
              max={MAX_WIDTH}
              step={1}
              value={width}
              onChange={(event) => setWidth(Number(event.target.value))}
            />
          </label>
          <span className="editor-sep" />
          <button
            type="button"
            className="button button--compact"
            disabled={shapes.length === 0}
            onClick={() => setShapes((current) => current.slice(0, -1))}
          >
            {t('undo')}
          </button>
          <button
            type="button"
            className="button button--compact"
            disabled={shapes.length === 0}
            onClick={() => setShapes([])}
          >
            {t('clear')}
          </button>
        </div>
        <div className="editor-canvas-wrap">
          {editorError && <div className="editor-error">{editorError}</div>}
          {imageSrc ? (
            <div className="editor-image-box">
              <img ref={imageRef} src={imageSrc} alt="" onLoad={handleImageLoad} />
              <canvas
                ref={canvasRef}
                width={naturalSize.width}
                height={naturalSize.height}
                onPointerDown={handlePointerDown}
                onPointerMove={handlePointerMove}
                onPointerUp={finishShape}
                onPointerLeave={finishShape}
              />
            </div>
          ) : (
            <div className="editor-loading">{t('loading')}</div>
          )}
        </div>
        <footer className="editor-footer">
          <button type="button" className="button" onClick={onClose}>
            {t('cancel')}
          </button>
          <button type="button" className="button button--primary" disabled={!imageLoaded || saving} onClick={() => void save()}>
            {t('save')}
          </button>
        </footer>
      </div>
    </div>
  );
}
