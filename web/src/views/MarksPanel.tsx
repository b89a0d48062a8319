import { useEffect, useRef, useState } from 'react';
import type { ExportKind } from '../flows/exportKind';
import { useI18n } from '../i18n/I18nProvider';
import { formatMarkTimecode } from '../player/timecode';
import type { Mark } from '../store/marks';
import { WorkspaceStore } from '../store/workspaceStore';
import { ExportMenu } from './ExportMenu';
import { ImageIcon, MarkIcon, TrashIcon } from './icons';

export interface MarksPanelProps {
  onSeek: (seconds: number) => void;
  onAnnotate: (mark: Mark) => void;
  onExport: (kind: ExportKind) => void;
}

/** "01", "02" … "10", "100": the position in the list, counted from 1. */
export function markIndexLabel(index: number): string {
  return String(index + 1).padStart(2, '0');
}

export function MarksPanel({ onSeek, onAnnotate, onExport }: MarksPanelProps) {
  const { t } = useI18n();
  const marks = WorkspaceStore((state) => state.marks);
  const activeMarkId = WorkspaceStore((state) => state.activeMarkId);
  const status = WorkspaceStore((state) => state.status);
  const fps = WorkspaceStore((state) => state.fps);
  const frameTimes = WorkspaceStore((state) => state.frameTimes);
  const selectMark = WorkspaceStore((state) => state.selectMark);
  const updateMarkNote = WorkspaceStore((state) => state.updateMarkNote);
  const deleteMark = WorkspaceStore((state) => state.deleteMark);
  const [confirmingId, setConfirmingId] = useState<string | null>(null);
  const itemElements = useRef(new Map<string, HTMLLIElement>());
  const ready = status === 'ready';

  useEffect(() => {
    if (activeMarkId === null) return;
    itemElements.current.get(activeMarkId)?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  }, [activeMarkId]);

  const trackElement = (id: string) => (element: HTMLLIElement | null) => {
    if (element) itemElements.current.set(id, element);
    else itemElements.current.delete(id);
  };

  return (
    <aside className="marks">
      <div className="marks-header">
        <div>
          <h2>
            <MarkIcon />
            {t('marksTitle')}
          </h2>
          <p className="marks-subtitle">{ready ? t('marksCount', { count: marks.length }) : t('marksEmptySubtitle')}</p>
        </div>
        <div className="marks-header-actions">
          <ExportMenu onExport={onExport} disabled={!ready || marks.length === 0} />
        </div>
      </div>
      {marks.length === 0 ? (
        <div className="marks-empty">
          <div className="marks-empty-icon" aria-hidden="true">
            ✦
          </div>
          <div>{t('marksEmpty')}</div>
          <p className="muted">{t('marksEmptyHint')}</p>
        </div>
      ) : (
        <ol className="marks-list">
          {marks.map((mark, index) => (
            <li
              key={mark.id}
              ref={trackElement(mark.id)}
              className={`mark-item${mark.id === activeMarkId ? ' is-active' : ''}`}
            >
              <div className="mark-item-head">
                <button
                  type="button"
                  className="mark-jump"
                  title={mark.timecode}
                  onClick={() => {
                    selectMark(mark.id);
                    onSeek(mark.timestamp);
                  }}
                >
                  <span className="mark-index">{markIndexLabel(index)}</span>
                  <span className="timecode timecode--mark">
                    {mark.timecode || formatMarkTimecode(mark.timestamp, fps, frameTimes)}
                  </span>
                </button>
                <div className="mark-item-actions">
                  <button
                    type="button"
                    className="button button--icon button--ghost mark-image"
                    title={t('image')}
                    disabled={!ready}
                    onClick={() => onAnnotate(mark)}
                  >
                    <ImageIcon />
                  </button>
                  <button
                    type="button"
                    className="button button--icon button--ghost mark-delete"
                    title={t('delete')}
                    onClick={() => setConfirmingId(mark.id)}
                  >
                    <TrashIcon />
                  </button>
                </div>
              </div>
              {confirmingId === mark.id && (
                <div className="mark-delete-confirm" role="alertdialog">
                  <span>{t('confirmDelete')}</span>
                  <button
                    type="button"
                    className="button button--compact button--danger"
                    onClick={() => {
                      deleteMark(mark.id);
                      setConfirmingId(null);
                    }}
                  >
                    {t('delete')}
                  </button>
                  <button type="button" className="button button--compact" onClick={() => setConfirmingId(null)}>
                    {t('cancel')}
                  </button>
                </div>
              )}
              <textarea
                className="mark-note"
                rows={2}
                value={mark.note}
                placeholder={t('notePlaceholder')}
                onChange={(event) => updateMarkNote(mark.id, event.target.value)}
                onFocus={() => selectMark(mark.id)}
              />
            </li>
          ))}
        </ol>
      )}
    </aside>
  );
}
