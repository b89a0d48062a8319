// The page's local storage can be absent or throw on any access (a disabled or
// full storage, a locked profile); preferences must never break the page.

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Writes the value; throws when the storage refuses it. */
export function writeStored(key: string, value: string): void {
  window.localStorage.setItem(key, value);
}

export function writeStoredQuietly(key: string, value: string): void {
  try {
    writeStored(key, value);
  } catch {
    // A preference that cannot be stored still applies to the running page.
  }
}
