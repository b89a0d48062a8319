import type { TranslationKey } from './languages/en';
import { DEFAULT_LANGUAGE, FALLBACK_LANGUAGE, supportedLanguages } from './supportedLanguages';
import { translationTables } from './tables';

export type TranslationParams = Record<string, string | number>;
export type Translator = (key: TranslationKey, params?: TranslationParams) => string;

export const LANGUAGE_STORAGE_KEY = 'kestrino.language';

let currentLanguage = DEFAULT_LANGUAGE;

export function getCurrentLanguage(): string {
  return currentLanguage;
}

export function setCurrentLanguage(code: string): void {
  currentLanguage = code;
}

export function isSupportedLanguage(code: unknown): code is string {
  return supportedLanguages.some((language) => language.code === code);
}

export function lookup(language: string, key: string): string {
  const own = translationTables[language]?.[key];
  if (own !== undefined) return own;
  return translationTables[FALLBACK_LANGUAGE]?.[key] ?? key;
}

/**
 * Replaces every "{name}" literally: split/join, so that a value holding "$&" or
 * "$1" is inserted as written (String.replace would expand those patterns).
 */
export function fillPlaceholders(text: string, params?: TranslationParams): string {
  if (!params) return text;
  let filled = text;
  for (const [name, value] of Object.entries(params)) {
    filled = filled.split(`{${name}}`).join(String(value));
  }
  return filled;
}

export function translateIn(language: string, key: TranslationKey, params?: TranslationParams): string {
  return fillPlaceholders(lookup(language, key), params);
}

/** For code outside React: looks up in the language current at the call. */
export const translate: Translator = (key, params) => translateIn(currentLanguage, key, params);
