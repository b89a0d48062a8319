export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** A wait that another part of the page ends by calling `settle`. */
export interface TimedWait<T> {
  readonly ended: Promise<T>;
  settle(value: T): void;
}

/**
 * A wait that ends with the value of the first `settle`, or with `timedOut` once `ms` have passed,
 * whichever comes first; `onEnd` runs once as it ends. Later calls of `settle` change nothing.
 */
export function timedWait<T>(ms: number, timedOut: T, onEnd: () => void = () => undefined): TimedWait<T> {
  let settle!: (value: T) => void;
  const ended = new Promise<T>((resolve) => {
    let over = false;
    const timer = setTimeout(() => settle(timedOut), ms);
    settle = (value) => {
      if (over) return;
      over = true;
      clearTimeout(timer);
      onEnd();
      resolve(value);
    };
  });
  return { ended, settle };
}

/**
 * Settles as the promise does unless `ms` pass first, then rejects with an
 * Error carrying `message`. The promise itself runs on regardless.
 */
export function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  const race = timedWait<() => T>(ms, () => {
    throw new Error(message);
  });
  promise.then(
    (value) => race.settle(() => value),
    (failure: unknown) =>
      race.settle(() => {
        throw failure;
      }),
  );
  return race.ended.then((outcome) => outcome());
}
