/**
 * Everything that moves the picture, run one at a time.
 *
 * libmpv loses or reorders a frame step sent while an exact seek is still
 * under way, so each motion goes to the player only after the previous one
 * has shown its frame.
 */

/** What a caller asks the picture to do; loads have their own entry, `load`. */
export type MoveKind = 'seek' | 'step' | 'refresh' | 'still';

interface Motion {
  kind: MoveKind | 'load';
  run: () => Promise<void>;
  /** Ends a motion that a later seek or load made pointless before it started. */
  drop: () => void;
}

/** A seek makes these pointless while they wait, and so does a load; captures always run. */
const SUPERSEDED_KINDS: ReadonlySet<Motion['kind']> = new Set(['seek', 'step', 'refresh']);
/** A new load also makes the loads pointless that have not started: only the newest file is wanted. */
const LOAD_SUPERSEDES: ReadonlySet<Motion['kind']> = new Set([...SUPERSEDED_KINDS, 'load']);

export class MotionQueue {
  private readonly waiting: Motion[] = [];
  private running: Motion | null = null;

  /**
   * `untilLanded` waits for the frame of a seek or load libmpv is still
   * carrying out (one that started outside the queue).
   */
  constructor(private readonly untilLanded: () => Promise<void>) {}

  /**
   * Runs `run` once every motion asked for before it has landed. Settles as
   * `run` does, or resolves when a later seek or load drops it unstarted. A
   * seek, step or refresh asked for while a file loads is dropped at once: it
   * was meant for the picture of the file before.
   */
  move(kind: MoveKind, run: () => Promise<void>): Promise<void> {
    if (SUPERSEDED_KINDS.has(kind) && this.loading()) return Promise.resolve();
    if (kind === 'seek') this.dropWaiting(SUPERSEDED_KINDS);
    return this.enqueue(kind, run);
  }

  /**
   * Loads a file once the motion under way has landed. The moves waiting for
   * the file before it are dropped, and so are the loads that have not started.
   */
  load(run: () => Promise<void>): Promise<void> {
    this.dropWaiting(LOAD_SUPERSEDES);
    return this.enqueue('load', run);
  }

  /** A load waits or runs. */
  private loading(): boolean {
    return this.running?.kind === 'load' || this.waiting.some((motion) => motion.kind === 'load');
  }

  private enqueue(kind: Motion['kind'], run: () => Promise<void>): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      this.waiting.push({ kind, run: () => run().then(resolve, reject), drop: resolve });
      void this.runWaiting();
    });
  }

  private dropWaiting(kinds: ReadonlySet<Motion['kind']>): void {
    const kept = this.waiting.filter((motion) => !kinds.has(motion.kind));
    for (const motion of this.waiting) if (kinds.has(motion.kind)) motion.drop();
    this.waiting.splice(0, this.waiting.length, ...kept);
  }

  private async runWaiting(): Promise<void> {
    if (this.running) return;
    for (let motion = this.waiting.shift(); motion; motion = this.waiting.shift()) {
      this.running = motion;
      try {
        if (motion.kind !== 'load') await this.untilLanded();
        await motion.run();
      } finally {
        this.running = null;
      }
    }
  }
}
