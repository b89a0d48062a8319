import { useI18n } from '../i18n/I18nProvider';

/**
 * The bare window layout: top bar, stage and marks column, controls footer.
 * The application root takes its place once the views exist.
 */
export function AppShell() {
  const { t } = useI18n();
  return (
    <div className="app">
      <header className="topbar" />
      <main className="workspace">
        <section className="stage stage--empty" aria-label={t('videoSurface')} />
        <aside className="marks" />
      </main>
      <footer className="controls" />
    </div>
  );
}
