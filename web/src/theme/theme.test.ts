import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { readTheme, saveTheme } from './theme';

const indexHtml = readFileSync(resolve(process.cwd(), 'index.html'), 'utf8');
const inlineThemeScript = /<script>([\s\S]*?)<\/script>/.exec(indexHtml)![1];

function runInlineScript(): string | null {
  document.documentElement.removeAttribute('data-theme');
  new Function(inlineThemeScript)();
  return document.documentElement.getAttribute('data-theme');
}

describe('stored theme', () => {
  it.each([
    [null, 'dark'],
    ['dark', 'dark'],
    ['light', 'light'],
    ['blue', 'blue'],
    ['Light', 'dark'],
    ['midnight', 'dark'],
    ['', 'dark'],
  ])('%o gives %s in readTheme and in the inline script', (stored, expected) => {
    if (stored !== null) localStorage.setItem('kestrino.theme', stored);
    expect(readTheme()).toBe(expected);
    expect(runInlineScript()).toBe(expected);
  });

  it('falls back to dark when storage throws', () => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('no', 'SecurityError');
    });
    expect(readTheme()).toBe('dark');
    expect(runInlineScript()).toBe('dark');
  });

  it('applies a theme even when it cannot be stored', () => {
    localStorage.setItem('kestrino.theme', 'blue');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    saveTheme('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(readTheme()).toBe('blue');
  });

  it('stores and applies a theme', () => {
    saveTheme('blue');
    expect(localStorage.getItem('kestrino.theme')).toBe('blue');
    expect(document.documentElement.getAttribute('data-theme')).toBe('blue');
  });
});
