import { useRef, useState } from 'react';
import type { ExportKind } from '../flows/exportKind';
import { useI18n } from '../i18n/I18nProvider';
import { usePopupDismiss } from './usePopupDismiss';

export interface ExportMenuProps {
  onExport: (kind: ExportKind) => void;
  disabled: boolean;
}

export function ExportMenu({ onExport, disabled }: ExportMenuProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const wrapperRef = useRef<HTMLDivElement>(null);
  usePopupDismiss(open, wrapperRef, () => setOpen(false));

  const choose = (kind: ExportKind) => {
    setOpen(false);
    onExport(kind);
  };

  return (
    <div className="export-menu" ref={wrapperRef}>
      <button
        type="button"
        className="button button--secondary button--compact"
        disabled={disabled}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((wasOpen) => !wasOpen)}
      >
        {t('export')}
        <span className="speed-caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div className="export-menu-popup" role="menu">
          <button type="button" role="menuitem" onClick={() => choose('markdown')}>
            {t('exportMd')}
          </button>
          <button type="button" role="menuitem" onClick={() => choose('pdf')}>
            {t('exportPdf')}
          </button>
        </div>
      )}
    </div>
  );
}
