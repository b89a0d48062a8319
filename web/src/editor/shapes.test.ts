import { describe, expect, it } from 'vitest';
import { asContext, RecordingContext } from '../test/recordingContext';
import {
  arrowHead,
  arrowHeadLength,
  drawShape,
  drawShapes,
  ellipseBetween,
  extendShape,
  isWorthKeeping,
  pointerToImage,
  rectBetween,
  startShape,
  type AnnotationShape,
  type AnnotationTool,
  type Point,
} from './shapes';

const shape = (tool: AnnotationTool, points: Point[], width = 4, color = '#ff4d4f'): AnnotationShape => ({
  tool,
  color,
  width,
  points,
});

function drawn(shapeToDraw: AnnotationShape): RecordingContext {
  const ctx = new RecordingContext();
  drawShape(asContext(ctx), shapeToDraw);
  return ctx;
}

describe('drawing with the pointer', () => {
  it('starts a shape with the pointer point twice', () => {
    expect(startShape('arrow', '#ffffff', 7, { x: 3, y: 4 })).toEqual(
      shape('arrow', [{ x: 3, y: 4 }, { x: 3, y: 4 }], 7, '#ffffff'),
    );
  });

  it('appends every point of a pen stroke and keeps first and latest for the other tools', () => {
    const moves = [{ x: 5, y: 5 }, { x: 9, y: 1 }];
    const pen = moves.reduce(extendShape, startShape('pen', '#fff', 2, { x: 0, y: 0 }));
    const line = moves.reduce(extendShape, startShape('line', '#fff', 2, { x: 0, y: 0 }));
    expect(pen.points).toEqual([{ x: 0, y: 0 }, { x: 0, y: 0 }, { x: 5, y: 5 }, { x: 9, y: 1 }]);
    expect(line.points).toEqual([{ x: 0, y: 0 }, { x: 9, y: 1 }]);
  });

  it.each([
    ['a click', { x: 10, y: 10 }, false],
    ['a drag of exactly 2 px', { x: 12, y: 10 }, false],
    ['a diagonal drag of exactly 2 px', { x: 11.2, y: 11.6 }, false],
    ['a drag of 3 px', { x: 10, y: 13 }, true],
    ['a drag of 2.01 px up and left', { x: 7.99, y: 10 }, true],
  ])('%s is kept: %s', (_case, end, kept) => {
    expect(isWorthKeeping(shape('rect', [{ x: 10, y: 10 }, end]))).toBe(kept);
  });

  it('drops a pen stroke that ends where it began, however long it was', () => {
    const loop = shape('pen', [{ x: 0, y: 0 }, { x: 50, y: 0 }, { x: 50, y: 50 }, { x: 1, y: 1 }]);
    expect(isWorthKeeping(loop)).toBe(false);
  });

  it.each([
    ['at the top left, shown at half size', 100, 50, { x: 0, y: 0 }],
    ['in the middle, shown at half size', 580, 320, { x: 960, y: 540 }],
    ['at the bottom right, shown at half size', 1060, 590, { x: 1920, y: 1080 }],
  ])('maps a pointer %s to image pixels', (_case, clientX, clientY, expected) => {
    const displayed = { left: 100, top: 50, width: 960, height: 540 };
    expect(pointerToImage(clientX, clientY, displayed, 1920, 1080)).toEqual(expected);
  });

  it('maps nothing while the canvas has no displayed size', () => {
    expect(pointerToImage(5, 5, { left: 0, top: 0, width: 0, height: 0 }, 1920, 1080)).toBeNull();
  });
});

describe('geometry', () => {
  const topLeft = { x: 10, y: 20 };
  const bottomRight = { x: 110, y: 80 };

  it('spans the same rectangle and ellipse whichever way the corners were dragged', () => {
    expect(rectBetween(bottomRight, topLeft)).toEqual(rectBetween(topLeft, bottomRight));
    expect(rectBetween(topLeft, bottomRight)).toEqual({ x: 10, y: 20, width: 100, height: 60 });
    expect(ellipseBetween(bottomRight, topLeft)).toEqual(ellipseBetween(topLeft, bottomRight));
    expect(ellipseBetween(topLeft, bottomRight)).toEqual({ cx: 60, cy: 50, rx: 50, ry: 30 });
  });

  it.each(['rect', 'ellipse'] as const)('draws a %s dragged up-left exactly as one dragged down-right', (tool) => {
    expect(drawn(shape(tool, [bottomRight, topLeft])).calls).toEqual(drawn(shape(tool, [topLeft, bottomRight])).calls);
  });

  it.each([
    [2, 12],
    [3, 12],
    [5, 20],
    [16, 64],
  ])('an arrow of width %i has a head %i px long', (width, length) => {
    expect(arrowHeadLength(width)).toBe(length);
    const [tip, left, right] = arrowHead({ x: 0, y: 0 }, { x: 100, y: 0 }, width);
    expect(tip).toEqual({ x: 100, y: 0 });
    for (const barb of [left, right]) {
      expect(Math.hypot(barb.x - tip.x, barb.y - tip.y)).toBeCloseTo(length, 9);
      expect(Math.abs(Math.atan2(barb.y - tip.y, tip.x - barb.x))).toBeCloseTo(Math.PI / 6, 9);
    }
    expect(left.y).toBeCloseTo(length / 2, 9);
    expect(right.y).toBeCloseTo(-length / 2, 9);
  });

  it('turns the head with the shaft', () => {
    const [, left, right] = arrowHead({ x: 50, y: 50 }, { x: 50, y: 10 }, 5);
    expect(left.y).toBeCloseTo(10 + 20 * Math.cos(Math.PI / 6), 9);
    expect(right.y).toBeCloseTo(left.y, 9);
    expect(left.x + right.x).toBeCloseTo(100, 9);
  });
});

describe('drawShape', () => {
  const style = (color: string, width: number) => [
    ['strokeStyle=', color],
    ['fillStyle=', color],
    ['lineWidth=', width],
    ['lineCap=', 'round'],
    ['lineJoin=', 'round'],
    ['beginPath'],
  ];

  it.each([
    ['rect', [['rect', 10, 20, 30, 40], ['stroke']]],
    ['ellipse', [['ellipse', 25, 40, 15, 20, 0, 0, Math.PI * 2], ['stroke']]],
    ['line', [['moveTo', 10, 20], ['lineTo', 40, 60], ['stroke']]],
  ] as const)('strokes a %s from its first to its last point', (tool, path) => {
    const ctx = drawn(shape(tool, [{ x: 10, y: 20 }, { x: 40, y: 60 }], 6, '#4dabf7'));
    expect(ctx.calls).toEqual([...style('#4dabf7', 6), ...path]);
  });

  it('strokes a pen path through every point in order', () => {
    const points = [{ x: 1, y: 1 }, { x: 1, y: 1 }, { x: 4, y: 5 }, { x: 9, y: 2 }];
    expect(drawn(shape('pen', points, 2)).calls).toEqual([
      ...style('#ff4d4f', 2),
      ['moveTo', 1, 1],
      ['lineTo', 1, 1],
      ['lineTo', 4, 5],
      ['lineTo', 9, 2],
      ['stroke'],
    ]);
  });

  it('strokes an arrow shaft, then fills its head as a closed triangle', () => {
    const ctx = drawn(shape('arrow', [{ x: 0, y: 0 }, { x: 100, y: 0 }], 5));
    const barbX = 100 - 20 * Math.cos(Math.PI / 6);
    expect(ctx.rounded()).toEqual([
      ...style('#ff4d4f', 5),
      ['moveTo', 0, 0],
      ['lineTo', 100, 0],
      ['stroke'],
      ['beginPath'],
      ['moveTo', 100, 0],
      ['lineTo', Number(barbX.toFixed(6)), 10],
      ['lineTo', Number(barbX.toFixed(6)), -10],
      ['closePath'],
      ['fill'],
    ]);
  });

  it.each([[[]], [[{ x: 1, y: 1 }]]])('draws nothing for a shape with %j', (points) => {
    expect(drawn(shape('pen', points)).calls).toEqual([]);
  });

  it('draws the committed shapes in order, then the one in progress', () => {
    const ctx = new RecordingContext();
    const a = shape('line', [{ x: 0, y: 0 }, { x: 5, y: 0 }], 2, '#ffffff');
    const b = shape('rect', [{ x: 0, y: 0 }, { x: 5, y: 5 }], 3, '#51cf66');
    const pending = shape('pen', [{ x: 1, y: 1 }, { x: 2, y: 2 }], 4, '#ffd43b');
    drawShapes(asContext(ctx), [a, b], pending);
    expect(ctx.calls.filter(([name]) => name === 'strokeStyle=').map(([, color]) => color)).toEqual([
      '#ffffff',
      '#51cf66',
      '#ffd43b',
    ]);
  });
});
