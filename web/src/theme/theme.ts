import type { TranslationKey } from '../i18n/languages/en';
import { readStored, writeStoredQuietly } from '../storage/localStore';

export type ThemeId = 'dark' | 'light' | 'blue';

export interface ThemeOption {
  id: ThemeId;
  labelKey: TranslationKey;
}

/** In the order of the settings dialog. */
export const themeOptions: readonly ThemeOption[] = [
  { id: 'dark', labelKey: 'themeDark' },
  { id: 'light', labelKey: 'themeLight' },
  { id: 'blue', labelKey: 'themeBlue' },
];

export const DEFAULT_THEME: ThemeId = 'dark';
export const THEME_STORAGE_KEY = 'kestrino.theme';

function isThemeId(value: unknown): value is ThemeId {
  return themeOptions.some((option) => option.id === value);
}

export function readTheme(): ThemeId {
  const stored = readStored(THEME_STORAGE_KEY);
  return isThemeId(stored) ? stored : DEFAULT_THEME;
}

export function applyTheme(theme: ThemeId): void {
  document.documentElement.setAttribute('data-theme', theme);
}

export function saveTheme(theme: ThemeId): void {
  writeStoredQuietly(THEME_STORAGE_KEY, theme);
  applyTheme(theme);
}
