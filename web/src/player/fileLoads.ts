import { timedWait } from './async';

/** How a load's wait for its file ended. */
export type LoadOutcome = 'loaded' | 'failed' | 'timed-out' | 'superseded';

export interface PendingLoad {
  readonly outcome: Promise<LoadOutcome>;
}

/** How the end of a file concerns the page. */
export type FileEnding = 'stale' | 'load' | 'current';

/**
 * Which load the player's news of a file belongs to.
 *
 * Every "loadfile" makes a new playlist entry, and libmpv names the entry in
 * the "start-file" and "end-file" of its file; news without a name ("file-loaded",
 * a property change) is about the entry started last. A file that a newer load
 * replaced may still report its loading, failure or end after that load went
 * out: that news is stale and must not reach the newer load. The page learns
 * the entry of its load from the player after the "loadfile", and the answer
 * may come after the entry's first news, so the news of the entry playing is
 * kept until then.
 */
export class FileLoads {
  /**
   * The entry of the newest load: 'unknown' until the player names it, 'any'
   * before the page's first load (all news counts then).
   */
  private wanted: number | 'any' | 'unknown' = 'any';
  private wantedBefore: number | 'any' | 'unknown' = 'any';
  /** The entry started last and whether its file has loaded. */
  private playing: { entry: unknown; loaded: boolean } | null = null;
  /** The entry whose file failed last. */
  private failed: unknown = null;
  private pending: { load: PendingLoad; settle: (outcome: LoadOutcome) => void } | null = null;

  /** The news of the file playing is about the newest load. */
  get current(): boolean {
    return this.isWanted(this.playing?.entry);
  }

  /** The entry started last, whose file news without a name ("file-loaded", a frame shown) is about. */
  get playingEntry(): unknown {
    return this.playing?.entry;
  }

  /** A newer load is coming: the one waiting for its file stops waiting. */
  supersede(): void {
    this.pending?.settle('superseded');
  }

  /** A load about to go to the player; its wait ends at the news of its file or after `timeoutMs`. */
  begin(timeoutMs: number): PendingLoad {
    this.supersede();
    this.wantedBefore = this.wanted;
    this.wanted = 'unknown';
    const wait = timedWait<LoadOutcome>(timeoutMs, 'timed-out', () => {
      if (this.pending?.load === load) this.pending = null;
    });
    const load: PendingLoad = { outcome: wait.ended };
    this.pending = { load, settle: wait.settle };
    return load;
  }

  /**
   * The player took the load as its playlist entry `entry` (null when it could
   * not say which: then all news counts). News of that entry that came first is
   * taken now.
   */
  accepted(entry: number | null): void {
    this.wanted = entry ?? 'any';
    if (entry === null) return;
    if (this.playing?.entry === entry && this.playing.loaded) this.settleWanted('loaded');
    else if (this.failed === entry) this.settleWanted('failed');
  }

  /** The player refused the load: it goes on with the file it had. */
  refused(load: PendingLoad): void {
    this.wanted = this.wantedBefore;
    if (this.pending?.load === load) this.pending.settle('failed');
  }

  /** "start-file" of the entry. */
  fileStarted(entry: unknown): void {
    this.playing = { entry, loaded: false };
  }

  /** "file-loaded" of the entry started last. */
  fileLoaded(): void {
    if (this.playing) this.playing.loaded = true;
    if (this.current) this.settleWanted('loaded');
  }

  /**
   * "end-file" of the entry: stale when it is not the newest load's, 'load'
   * when the newest load was waiting for this file and reports its failure
   * itself, 'current' otherwise.
   */
  fileEnded(entry: unknown, failed: boolean): FileEnding {
    if (failed) this.failed = entry;
    if (!this.isWanted(entry)) return 'stale';
    return failed && this.settleWanted('failed') ? 'load' : 'current';
  }

  /** News of `entry` is about the newest load (as far as the player has named its entry). */
  isWanted(entry: unknown): boolean {
    return this.wanted === 'any' || entry === this.wanted;
  }

  /** Ends the newest load's wait, when it waits. */
  private settleWanted(outcome: LoadOutcome): boolean {
    if (!this.pending) return false;
    this.pending.settle(outcome);
    return true;
  }
}
