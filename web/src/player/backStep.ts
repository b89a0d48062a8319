// Frame steps backwards, each one checked: libmpv's "frame-back-step" decodes from an earlier key
// frame and may land on another frame than the one before, or not move at all. A back-step that
// did not show the frame right before the one it left hands the rest of the request to exact seeks.

import { sleep } from './async';
import type { FrameTimes } from './frameTimes';

export const BACK_STEP_TIMEOUT_MS = 1_200;
export const SETTLE_POLL_MS = 30;
export const SETTLE_BUDGET_MS = 700;
export const FALLBACK_PASSES = 10;

/** The player as the back-steps drive it. */
export interface SteppingPlayer {
  /** The shown frame's time, as libmpv last reported it. */
  time(): number;
  /** The frame rate libmpv reports. */
  fps(): number;
  /** One "frame-back-step": true once the time has gone back within `ms`, false when it has not. */
  frameBackStep(ms: number): Promise<boolean>;
  /** An exact seek to `target`; settles once its frame has landed or the wait for it has run out. */
  seekExactly(target: number): Promise<unknown>;
  readTime(): Promise<number | null>;
  readFrameNumber(): Promise<number | null>;
  /** Reads the time and takes it as the shown frame's. */
  refreshTime(): Promise<void>;
}

/**
 * Steps `count` frames back, judged by the real frame times once they are known. Without them, a
 * back-step has landed when the picture shows the frame right before the one it started on: the
 * time moved back by one frame. Any other outcome (no move within the budget, a jump of more than
 * one frame) hands the rest of the request to the exact-seek fallback, which counts from where the
 * request started.
 */
export async function stepBackward(player: SteppingPlayer, frames: FrameTimes | null, count: number): Promise<void> {
  if (frames) {
    await stepBackwardThrough(player, frames, count);
    return;
  }
  const startTime = player.time();
  for (let i = 0; i < count; i += 1) {
    const from = player.time();
    const landed = await player.frameBackStep(BACK_STEP_TIMEOUT_MS);
    if (!landed || Math.round((from - player.time()) * player.fps()) !== 1) {
      await seekBackByFrames(player, startTime, count);
      return;
    }
  }
}

/**
 * Back-steps judged by the real frame times: one has landed when the picture shows the frame
 * right before the one it left, whatever the rate there. Anything else hands the request to an
 * exact seek to the wanted frame's start. No back-step goes before the first frame: libmpv would
 * show the frames a cut file decodes before it.
 */
async function stepBackwardThrough(player: SteppingPlayer, frames: FrameTimes, count: number): Promise<void> {
  const start = frames.frameAt(player.time());
  const wanted = Math.max(0, start - count);
  if (start < wanted) await seekToFrame(player, frames, wanted);
  for (let shown = start; shown > wanted; shown -= 1) {
    if (!(await player.frameBackStep(BACK_STEP_TIMEOUT_MS)) || frames.frameAt(player.time()) !== shown - 1) {
      await seekToFrame(player, frames, wanted);
      return;
    }
  }
}

/**
 * Shows frame `wanted` by an exact seek to its start. A seek that shows another frame is
 * corrected by the frames it missed by, as often as the fallback may seek.
 */
export async function seekToFrame(player: SteppingPlayer, frames: FrameTimes, wanted: number): Promise<void> {
  let aim = wanted;
  for (let pass = 0; pass < FALLBACK_PASSES; pass += 1) {
    await player.seekExactly(frames.timeOf(aim));
    await player.refreshTime();
    const error = frames.frameAt(player.time()) - wanted;
    const next = Math.min(frames.count - 1, Math.max(0, aim - error));
    if (error === 0 || next === aim) return;
    aim = next;
  }
}

/**
 * The exact-seek fallback without frame times. It aims at the frame `count` before the one the
 * request started on (never below 0), so a back-step that went too far is corrected rather than
 * continued from where it landed.
 */
async function seekBackByFrames(player: SteppingPlayer, startTime: number, count: number): Promise<void> {
  const frames = Math.max(1, count);
  const rate = player.fps();
  const firstFrame = await player.readFrameNumber();
  const firstTime = (await player.readTime()) ?? player.time();
  // The frame the request started on, counted from the one shown now.
  const startFrame = firstFrame === null ? null : firstFrame + Math.round((startTime - firstTime) * rate);
  const wanted = startFrame === null ? null : Math.max(0, startFrame - frames);
  let target =
    wanted !== null && firstFrame !== null
      ? Math.max(0, firstTime - (firstFrame - wanted) / rate)
      : Math.max(0, startTime - frames / rate);
  for (let pass = 0; pass < FALLBACK_PASSES; pass += 1) {
    await player.seekExactly(target);
    await waitForFrameSettled(player);
    if (wanted === null || firstFrame === null) break;
    const frame = await player.readFrameNumber();
    if (frame === null) break;
    const error = frame - wanted;
    if (error === 0) break;
    const next = Math.max(0, target - error / rate);
    // Pinned at the start of the file: another pass would seek to the same place.
    if (next === target) break;
    target = next;
  }
  await player.refreshTime();
}

async function waitForFrameSettled(player: SteppingPlayer): Promise<void> {
  const start = performance.now();
  let previous = await player.readFrameNumber();
  while (performance.now() - start < SETTLE_BUDGET_MS) {
    await sleep(SETTLE_POLL_MS);
    const current = await player.readFrameNumber();
    if (current !== null && current === previous) return;
    previous = current;
  }
}
