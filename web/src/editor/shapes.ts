import type { TranslationKey } from '../i18n/languages/en';

export type AnnotationTool = 'rect' | 'ellipse' | 'line' | 'arrow' | 'pen';

export interface Point {
  x: number;
  y: number;
}

/** One drawn shape, in image pixels; only ever burnt into the saved image. */
export interface AnnotationShape {
  tool: AnnotationTool;
  color: string;
  width: number;
  /** The first point is where the pointer went down; two points except for "pen". */
  points: Point[];
}

/** In toolbar order; each tool's label is the text of its own key. */
export const TOOLS: readonly (AnnotationTool & TranslationKey)[] = ['rect', 'ellipse', 'line', 'arrow', 'pen'];
export const COLORS: readonly string[] = ['#ff4d4f', '#ffd43b', '#51cf66', '#4dabf7', '#ffffff'];
export const MIN_WIDTH = 2;
export const MAX_WIDTH = 16;
export const DEFAULT_TOOL: AnnotationTool = 'rect';
export const DEFAULT_COLOR = COLORS[0];
export const DEFAULT_WIDTH = 4;

/** A drag must move further than this (in image pixels) to leave a shape. */
export const MIN_SHAPE_DISTANCE = 2;
const MIN_ARROW_HEAD = 12;
const ARROW_HEAD_PER_WIDTH = 4;
const ARROW_HEAD_SPREAD = Math.PI / 6;

export function startShape(tool: AnnotationTool, color: string, width: number, at: Point): AnnotationShape {
  return { tool, color, width, points: [at, at] };
}

/** The shape in progress after the pointer moved to `to`. */
export function extendShape(shape: AnnotationShape, to: Point): AnnotationShape {
  const points = shape.tool === 'pen' ? [...shape.points, to] : [shape.points[0], to];
  return { ...shape, points };
}

/** A click, or a drag that ends within 2 pixels of its start (a closed pen stroke too), leaves nothing. */
export function isWorthKeeping(shape: AnnotationShape): boolean {
  const first = shape.points[0];
  const last = shape.points[shape.points.length - 1];
  if (!first || !last) return false;
  return Math.hypot(last.x - first.x, last.y - first.y) > MIN_SHAPE_DISTANCE;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The rectangle spanned by two corners, whichever way it was dragged. */
export function rectBetween(first: Point, last: Point): Box {
  return {
    x: Math.min(first.x, last.x),
    y: Math.min(first.y, last.y),
    width: Math.abs(last.x - first.x),
    height: Math.abs(last.y - first.y),
  };
}

export interface EllipseGeometry {
  cx: number;
  cy: number;
  rx: number;
  ry: number;
}

export function ellipseBetween(first: Point, last: Point): EllipseGeometry {
  return {
    cx: (first.x + last.x) / 2,
    cy: (first.y + last.y) / 2,
    rx: Math.abs(last.x - first.x) / 2,
    ry: Math.abs(last.y - first.y) / 2,
  };
}

export function arrowHeadLength(width: number): number {
  return Math.max(MIN_ARROW_HEAD, width * ARROW_HEAD_PER_WIDTH);
}

/** The head's triangle: the tip, then the two barbs 30° to each side of the shaft. */
export function arrowHead(first: Point, last: Point, width: number): [Point, Point, Point] {
  const angle = Math.atan2(last.y - first.y, last.x - first.x);
  const length = arrowHeadLength(width);
  const barb = (side: number): Point => ({
    x: last.x - length * Math.cos(angle + side * ARROW_HEAD_SPREAD),
    y: last.y - length * Math.sin(angle + side * ARROW_HEAD_SPREAD),
  });
  return [last, barb(-1), barb(1)];
}

/** A pointer position as a position in the canvas's own pixels, however the canvas is scaled on screen. */
export function pointerToImage(
  clientX: number,
  clientY: number,
  displayed: Pick<DOMRect, 'left' | 'top' | 'width' | 'height'>,
  canvasWidth: number,
  canvasHeight: number,
): Point | null {
  if (!(displayed.width > 0) || !(displayed.height > 0)) return null;
  return {
    x: ((clientX - displayed.left) / displayed.width) * canvasWidth,
    y: ((clientY - displayed.top) / displayed.height) * canvasHeight,
  };
}

type DrawingContext = Pick<
  CanvasRenderingContext2D,
  | 'strokeStyle'
  | 'fillStyle'
  | 'lineWidth'
  | 'lineCap'
  | 'lineJoin'
  | 'beginPath'
  | 'moveTo'
  | 'lineTo'
  | 'closePath'
  | 'rect'
  | 'ellipse'
  | 'stroke'
  | 'fill'
>;

export function drawShape(ctx: DrawingContext, shape: AnnotationShape): void {
  const { points } = shape;
  if (points.length < 2) return;
  const first = points[0];
  const last = points[points.length - 1];
  ctx.strokeStyle = shape.color;
  ctx.fillStyle = shape.color;
  ctx.lineWidth = shape.width;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.beginPath();
  switch (shape.tool) {
    case 'pen':
      ctx.moveTo(first.x, first.y);
      for (const point of points.slice(1)) ctx.lineTo(point.x, point.y);
      ctx.stroke();
      break;
    case 'rect': {
      const box = rectBetween(first, last);
      ctx.rect(box.x, box.y, box.width, box.height);
      ctx.stroke();
      break;
    }
    case 'ellipse': {
      const { cx, cy, rx, ry } = ellipseBetween(first, last);
      ctx.ellipse(cx, cy, rx, ry, 0, 0, Math.PI * 2);
      ctx.stroke();
      break;
    }
    case 'line':
    case 'arrow':
      ctx.moveTo(first.x, first.y);
      ctx.lineTo(last.x, last.y);
      ctx.stroke();
      if (shape.tool === 'arrow') drawArrowHead(ctx, arrowHead(first, last, shape.width));
      break;
  }
}

function drawArrowHead(ctx: DrawingContext, [tip, left, right]: [Point, Point, Point]): void {
  ctx.beginPath();
  ctx.moveTo(tip.x, tip.y);
  ctx.lineTo(left.x, left.y);
  ctx.lineTo(right.x, right.y);
  ctx.closePath();
  ctx.fill();
}

/** Every committed shape in drawing order, then the one in progress on top. */
export function drawShapes(
  ctx: DrawingContext,
  shapes: readonly AnnotationShape[],
  inProgress?: AnnotationShape | null,
): void {
  for (const shape of shapes) drawShape(ctx, shape);
  if (inProgress) drawShape(ctx, inProgress);
}
