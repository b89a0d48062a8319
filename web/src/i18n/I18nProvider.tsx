import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';
import { readStored, writeStoredQuietly } from '../storage/localStore';
import { DEFAULT_LANGUAGE } from './supportedLanguages';
import {
  LANGUAGE_STORAGE_KEY,
  isSupportedLanguage,
  setCurrentLanguage,
  translateIn,
  type Translator,
} from './translate';

export interface I18nValue {
  language: string;
  setLanguage: (code: string) => void;
  t: Translator;
}

const I18nContext = createContext<I18nValue | null>(null);

/** The language the page starts in: the one stored, when supported. */
export function chooseStartLanguage(): string {
  const stored = readStored(LANGUAGE_STORAGE_KEY);
  return isSupportedLanguage(stored) ? stored : DEFAULT_LANGUAGE;
}

export function I18nProvider({ children }: { children: ReactNode }) {
  const [language, setLanguageState] = useState(() => {
    const chosen = chooseStartLanguage();
    setCurrentLanguage(chosen);
    return chosen;
  });

  const setLanguage = useCallback((code: string) => {
    setCurrentLanguage(code);
    setLanguageState(code);
    writeStoredQuietly(LANGUAGE_STORAGE_KEY, code);
  }, []);

  useLayoutEffect(() => {
    const root = document.documentElement;
    root.setAttribute('lang', language);
    // Every language, Arabic included, keeps the left-to-right layout.
    root.setAttribute('dir', 'ltr');
  }, [language]);

  const t = useCallback<Translator>((key, params) => translateIn(language, key, params), [language]);
  const value = useMemo<I18nValue>(() => ({ language, setLanguage, t }), [language, setLanguage, t]);

  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error('useI18n must be used inside I18nProvider');
  return value;
}
