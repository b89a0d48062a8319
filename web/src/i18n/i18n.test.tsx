import { act, render, renderHook, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { I18nProvider, useI18n } from './I18nProvider';
import { arMessages, arViews } from './languages/ar';
import { deMessages, deViews } from './languages/de';
import { en, type PartialTable, type TranslationKey } from './languages/en';
import { esMessages, esViews } from './languages/es';
import { frMessages, frViews } from './languages/fr';
import { hiMessages, hiViews } from './languages/hi';
import { itMessages, itViews } from './languages/it';
import { jaMessages, jaViews } from './languages/ja';
import { koMessages, koViews } from './languages/ko';
import { ptMessages, ptViews } from './languages/pt';
import { ruMessages, ruViews } from './languages/ru';
import { thMessages, thViews } from './languages/th';
import { viMessages, viViews } from './languages/vi';
import { zhCN } from './languages/zh-CN';
import { zhTWMessages, zhTWViews } from './languages/zh-TW';
import { supportedLanguages } from './supportedLanguages';
import { mergeOverlays, translationTables, type Table } from './tables';
import { fillPlaceholders, getCurrentLanguage, translate, translateIn } from './translate';

const keys = Object.keys(en) as TranslationKey[];
const placeholdersOf = (text: string) => (text.match(/\{[a-z]+\}/gi) ?? []).sort();

// Characters written only in Simplified script: each has a different Traditional form
// (们 們, 这 這, 线 線, 笔 筆, 试 試, 图 圖, 败 敗 …), so none may stand in a Traditional text.
const SIMPLIFIED_ONLY =
  '们这个时间为说对开关闭设载择项标记帧进录读单导释没认确启动应画宽请错误输类转换显览调储销线笔试图败视频' +
  '档从还选数节经结给让该边过实现将长变页题见风达际师环报态务处备与终级网';

/** What each language's own files give, before anything falls back. */
const ownTexts: Record<string, PartialTable> = {
  'zh-TW': { ...zhTWViews, ...zhTWMessages },
  ja: { ...jaViews, ...jaMessages },
  ko: { ...koViews, ...koMessages },
  es: { ...esViews, ...esMessages },
  fr: { ...frViews, ...frMessages },
  de: { ...deViews, ...deMessages },
  pt: { ...ptViews, ...ptMessages },
  ru: { ...ruViews, ...ruMessages },
  it: { ...itViews, ...itMessages },
  ar: { ...arViews, ...arMessages },
  hi: { ...hiViews, ...hiMessages },
  th: { ...thViews, ...thMessages },
  vi: { ...viViews, ...viMessages },
};

describe('lookup and placeholders', () => {
  it.each([
    ['en', 'marksCount', { count: 3 }, '3 marks · autosaved'],
    ['zh-CN', 'marksCount', { count: 3 }, '3 条 · 自动保存'],
    ['en', 'saveFailed', undefined, 'Failed to save notes: {error}'],
    ['en', 'noSuchKey', undefined, 'noSuchKey'],
    ['fr', 'noSuchKey', { count: 1 }, 'noSuchKey'],
    ['zh-TW', 'cancel', undefined, '取消'],
    ['zh-TW', 'openMedia', undefined, '開啟'],
    ['xx', 'openMedia', undefined, 'Open'],
    ['ja', 'announcements', undefined, 'Announcements'],
    ['en', 'saveFailed', { error: 'cost $& and $1 and $$' }, 'Failed to save notes: cost $& and $1 and $$'],
    ['en', 'exportSuccess', { other: 'x' }, 'Exported to {path}'],
  ] as const)('%s %s %o → %s', (language, key, params, expected) => {
    expect(translateIn(language, key as TranslationKey, params)).toBe(expected);
  });

  it('fills every occurrence, in the order of the parameters, leaving unknown ones', () => {
    expect(fillPlaceholders('{a}-{a}-{b}-{c}', { a: '{b}', b: 2 })).toBe('2-2-2-{c}');
  });

  it('takes an empty text as an entry', () => {
    const tables: Record<string, Table> = { de: { ...en } };
    mergeOverlays(tables, [{ de: { save: '' } }]);
    expect(tables.de.save).toBe('');
  });
});

describe('tables', () => {
  it('lists the 15 languages in menu order', () => {
    expect(supportedLanguages.map((l) => l.code)).toEqual([
      'en', 'zh-CN', 'zh-TW', 'ja', 'ko', 'es', 'fr', 'de', 'pt', 'ru', 'it', 'ar', 'hi', 'th', 'vi',
    ]);
    expect(Object.keys(translationTables).sort()).toEqual(supportedLanguages.map((l) => l.code).sort());
  });

  it('holds the Simplified Chinese texts exactly', () => {
    expect(translationTables['zh-CN']).toEqual({ ...zhCN });
  });

  it.each(['ja', 'ko', 'es', 'fr', 'de', 'pt', 'ru', 'it', 'ar', 'hi', 'th', 'vi'])(
    '%s has its own text for every key but "announcements", with the English placeholders',
    (code) => {
      const table = translationTables[code];
      const english = keys.filter((key) => table[key] === en[key]);
      // A word can legitimately be spelt as in English (Video, Version, Ellipse…);
      // everything else must be translated.
      expect(english.filter((key) => !/^(announcements|video|versionInfo|rect|ellipse|playlistTitle)$/.test(key))).toEqual([]);
      expect(table.announcements).toBe('Announcements');
      for (const key of keys) expect([key, placeholdersOf(table[key])]).toEqual([key, placeholdersOf(en[key])]);
    },
  );

  it('builds Traditional Chinese over Simplified Chinese', () => {
    const table = translationTables['zh-TW'];
    for (const key of keys) {
      expect(table[key]).not.toBe(en[key]);
      expect(placeholdersOf(table[key])).toEqual(placeholdersOf(en[key]));
    }
    expect(table.rect).toBe(zhCN.rect);
  });

  it('gives Traditional Chinese its own text wherever the two scripts write it differently', () => {
    const table = translationTables['zh-TW'];
    const simplified = keys
      .map((key) => [key, [...table[key]].filter((char) => SIMPLIFIED_ONLY.includes(char)).join('')])
      .filter(([, chars]) => chars !== '');
    expect(simplified).toEqual([]);
  });

  it.each(Object.entries(ownTexts))('%s gives its own text for every key it must translate', (code, own) => {
    const missing = keys.filter((key) => own[key] === undefined);
    if (code === 'zh-TW') {
      // Left out only where Simplified Chinese reads the same in Traditional script.
      expect(missing.filter((key) => [...zhCN[key]].some((char) => SIMPLIFIED_ONLY.includes(char)))).toEqual([]);
    } else {
      expect(missing.filter((key) => key !== 'announcements')).toEqual([]);
    }
  });

  it('merges overlays in order and ignores a code without a table', () => {
    const tables: Record<string, Table> = { fr: { save: 'a' } };
    mergeOverlays(tables, [{ fr: { save: 'b' }, xx: { save: 'c' } }, { fr: { save: 'd' } }]);
    expect(tables).toEqual({ fr: { save: 'd' } });
  });
});

function LanguageProbe() {
  const { language, setLanguage, t } = useI18n();
  return (
    <button type="button" onClick={() => setLanguage('ar')}>
      {language}|{t('marksCount', { count: 2 })}
    </button>
  );
}

describe('I18nProvider', () => {
  it.each([
    [null, 'zh-CN'],
    ['fr', 'fr'],
    ['fr-FR', 'zh-CN'],
    ['EN', 'zh-CN'],
    ['', 'zh-CN'],
  ])('stored %o starts in %s without writing storage', (stored, expected) => {
    if (stored !== null) localStorage.setItem('kestrino.language', stored);
    render(<I18nProvider><LanguageProbe /></I18nProvider>);
    expect(screen.getByRole('button').textContent).toMatch(new RegExp(`^${expected}\\|`));
    expect(document.documentElement.getAttribute('lang')).toBe(expected);
    expect(document.documentElement.getAttribute('dir')).toBe('ltr');
    expect(getCurrentLanguage()).toBe(expected);
    expect(localStorage.getItem('kestrino.language')).toBe(stored);
  });

  it('switches language, stores it and keeps left-to-right for Arabic', () => {
    render(<I18nProvider><LanguageProbe /></I18nProvider>);
    act(() => screen.getByRole('button').click());
    expect(screen.getByRole('button').textContent).toBe(`ar|${translateIn('ar', 'marksCount', { count: 2 })}`);
    expect(localStorage.getItem('kestrino.language')).toBe('ar');
    expect(document.documentElement.getAttribute('lang')).toBe('ar');
    expect(document.documentElement.getAttribute('dir')).toBe('ltr');
    expect(translate('openMedia')).toBe(translationTables.ar.openMedia);
  });

  it.each([
    ['throwing reads and writes', () => {
      vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => { throw new Error('denied'); });
      vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new Error('full'); });
    }],
    ['a throwing storage getter', () => {
      vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => { throw new DOMException('no', 'SecurityError'); });
    }],
  ])('works with %s', (_name, breakStorage) => {
    breakStorage();
    render(<I18nProvider><LanguageProbe /></I18nProvider>);
    expect(screen.getByRole('button').textContent).toMatch(/^zh-CN\|/);
    act(() => screen.getByRole('button').click());
    expect(screen.getByRole('button').textContent).toMatch(/^ar\|/);
  });

  it('keeps t while the language stays and replaces it when it changes', () => {
    const { result, rerender } = renderHook(() => useI18n(), { wrapper: I18nProvider });
    const first = result.current;
    rerender();
    expect(result.current).toBe(first);
    act(() => first.setLanguage('de'));
    expect(result.current.t).not.toBe(first.t);
    expect(result.current.t('save')).toBe('Speichern');
  });

  it('refuses use outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useI18n())).toThrow('useI18n must be used inside I18nProvider');
  });
});
