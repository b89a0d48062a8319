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

/** How a correcting seek names frames: where to seek to show one, and which one is shown. */
interface FrameClock {
  /** Where an exact seek goes to show frame `index`. */
  timeOf(index: number): number;
  /** The frame shown once the seek has landed; null when the player cannot tell. */
  shownFrame(): Promise<number | null>;
}

/**
 * Exact seeks until frame `wanted` is shown: a seek that shows another frame is corrected by the
 * frames it missed by, as often as the fallback may seek, and no further once another pass would
 * seek to the same place (a frame before the first or past the last).
 */
async function seekUntilShown(player: SteppingPlayer, clock: FrameClock, wanted: number): Promise<void> {
  let aim = wanted;
  for (let pass = 0; pass < FALLBACK_PASSES; pass += 1) {
    const target = clock.timeOf(aim);
    await player.seekExactly(target);
    const shown = await clock.shownFrame();
    if (shown === null || shown === wanted) return;
    aim -= shown - wanted;
    if (clock.timeOf(aim) === target) return;
  }
}

/** Shows frame `wanted` of the frame times by an exact seek to its start. */
export function seekToFrame(player: SteppingPlayer, frames: FrameTimes, wanted: number): Promise<void> {
  return seekUntilShown(
    player,
    {
      timeOf: (index) => frames.timeOf(index),
      shownFrame: async () => {
        await player.refreshTime();
        return frames.frameAt(player.time());
      },
    },
    wanted,
  );
}

/**
 * The exact-seek fallback without frame times, counting frames by the rate from the frame libmpv
 * numbers where the picture is now. It aims at the frame `count` before the one the request
 * started on (never below 0), so a back-step that went too far is corrected rather than continued
 * from where it landed. Without frame numbers it seeks once, by the rate from where the request
 * started.
 */
async function seekBackByFrames(player: SteppingPlayer, startTime: number, count: number): Promise<void> {
  const rate = player.fps();
  const shownNumber = await player.readFrameNumber();
  const shownTime = (await player.readTime()) ?? player.time();
  // Frames by libmpv's numbers, which count from the file's first frame; without them, counted from
  // the one the request started on, as frame 0.
  const origin = shownNumber === null ? { frame: 0, time: startTime } : { frame: shownNumber, time: shownTime };
  const startFrame = origin.frame + Math.round((startTime - origin.time) * rate);
  const wanted = startFrame - Math.max(1, count);
  await seekUntilShown(
    player,
    {
      timeOf: (index) => Math.max(0, origin.time - (origin.frame - index) / rate),
      shownFrame: async () => {
        await waitForFrameSettled(player);
        return shownNumber === null ? null : player.readFrameNumber();
      },
    },
    shownNumber === null ? wanted : Math.max(0, wanted),
  );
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
