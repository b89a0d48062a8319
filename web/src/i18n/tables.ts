import { arMessages, arViews } from './languages/ar';
import { deMessages, deViews } from './languages/de';
import { en, type PartialTable } from './languages/en';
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

export type Table = Record<string, string>;
type Overlay = Record<string, PartialTable>;

const ownViews: Overlay = {
  ja: jaViews,
  ko: koViews,
  es: esViews,
  fr: frViews,
  de: deViews,
  pt: ptViews,
  ru: ruViews,
  it: itViews,
  ar: arViews,
  hi: hiViews,
  th: thViews,
  vi: viViews,
};

/** Merged in this order after the base tables; a later text replaces an earlier one. */
export const overlays: readonly Overlay[] = [
  { 'zh-TW': zhTWMessages, ja: jaMessages, ko: koMessages, es: esMessages, fr: frMessages },
  { de: deMessages, pt: ptMessages, ru: ruMessages, it: itMessages },
  { ar: arMessages, hi: hiMessages, th: thMessages, vi: viMessages },
];

function definedEntries(partial: PartialTable): Table {
  const table: Table = {};
  for (const [key, text] of Object.entries(partial)) {
    if (typeof text === 'string') table[key] = text;
  }
  return table;
}

export function mergeOverlays(tables: Record<string, Table>, layers: readonly Overlay[]): void {
  for (const layer of layers) {
    for (const [code, partial] of Object.entries(layer)) {
      const table = tables[code];
      if (table) Object.assign(table, definedEntries(partial));
    }
  }
}

function buildTables(): Record<string, Table> {
  const tables: Record<string, Table> = { en: { ...en } };
  tables['zh-CN'] = { ...tables.en, ...zhCN };
  // Traditional Chinese readers are better served by Simplified Chinese than by English.
  tables['zh-TW'] = { ...tables['zh-CN'], ...definedEntries(zhTWViews) };
  for (const [code, views] of Object.entries(ownViews)) {
    tables[code] = { ...tables.en, ...definedEntries(views) };
  }
  mergeOverlays(tables, overlays);
  return tables;
}

export const translationTables: Readonly<Record<string, Table>> = buildTables();
