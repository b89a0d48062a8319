import { useRef, type ReactNode } from 'react';
import { CloseIcon } from '../views/icons';
import { closeOnBackdrop, useDialogStack } from './overlay';

interface ModalProps {
  /** The dialog's own class beside "modal". */
  className: string;
  label: string;
  onClose: () => void;
  closeTitle: string;
  closeLabel?: string;
  /** A mousedown on the backdrop itself closes the dialog. */
  backdropCloses: boolean;
  /** Escape closes the dialog while it is on top. */
  escapeCloses: boolean;
  footer?: ReactNode;
  children: ReactNode;
}

/**
 * The frame the three modal dialogs share: backdrop, dialog, the close button in the corner, a
 * scrolling body. It is rendered only while its dialog is open, and holds the keyboard while on top.
 */
export function Modal({
  className,
  label,
  onClose,
  closeTitle,
  closeLabel,
  backdropCloses,
  escapeCloses,
  footer,
  children,
}: ModalProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  useDialogStack(true, dialogRef, 'modal', escapeCloses ? onClose : null);
  return (
    <div className="modal-backdrop" onMouseDown={backdropCloses ? closeOnBackdrop(onClose) : undefined}>
      <div className={`modal ${className}`} role="dialog" aria-modal="true" aria-label={label} tabIndex={-1} ref={dialogRef}>
        <button
          type="button"
          className="button button--icon button--ghost modal-close"
          title={closeTitle}
          aria-label={closeLabel}
          onClick={onClose}
        >
          <CloseIcon />
        </button>
        <div className="modal-body">{children}</div>
        {footer}
      </div>
    </div>
  );
}
