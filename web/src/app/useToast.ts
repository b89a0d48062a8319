import { useCallback, useEffect, useState } from 'react';

export const TOAST_DURATION_MS = 8_000;

export interface Toast {
  message: string | null;
  /** Replaces the message on screen; the same text again changes nothing. */
  showToast: (message: string) => void;
  clearToast: () => void;
}

/** The root's one message on screen, cleared 8 s after it last changed. */
export function useToast(): Toast {
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    if (message === null) return undefined;
    const timer = setTimeout(() => setMessage(null), TOAST_DURATION_MS);
    return () => clearTimeout(timer);
  }, [message]);

  const showToast = useCallback((text: string) => setMessage(text), []);
  const clearToast = useCallback(() => setMessage(null), []);
  return { message, showToast, clearToast };
}
