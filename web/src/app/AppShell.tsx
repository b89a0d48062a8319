import { useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { frontendLog } from '../player/surface';
import { useBeforeClose } from '../shell/useBeforeClose';
import { MarksAutosave, useMarksAutosave } from '../store/autosave';
import { createMarksStore } from '../store/marksStore';
import { WorkspaceStore } from '../store/workspaceStore';

/**
 * The bare window layout (top bar, stage and marks column, controls footer)
 * with the marks autosave and the close handshake in place. The application
 * root takes its place once the views exist.
 */
export function AppShell() {
  const { t } = useI18n();
  const status = WorkspaceStore((state) => state.status);
  const [marksStore] = useState(createMarksStore);
  const [autosave] = useState(() => new MarksAutosave());
  useMarksAutosave({ autosave, loadedPath: null, marksStore, showMessage: frontendLog });
  useBeforeClose(() => autosave.flush());

  return (
    <div className="app">
      <header className="topbar" />
      <main className="workspace">
        <section className={`stage stage--${status}`} aria-label={t('videoSurface')} />
        <aside className="marks" />
      </main>
      <footer className="controls" />
    </div>
  );
}
