import { useEffect } from 'react';
import { frontendLog } from '../player/surface';
import { errorMessage, invoke, isShell } from '../shell/shell';
import type { Announcement } from '../store/records';

interface MigrationReport {
  marks: number;
  screenshots: number;
  errors: unknown[];
}

/** How much of a malformed answer its log line quotes. */
const QUOTED_ANSWER_CHARS = 200;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

/** The failure of an answer that does not have the shape the page reads; it quotes the answer's start. */
function malformed(answer: unknown): string {
  let text: string;
  try {
    text = JSON.stringify(answer) ?? String(answer);
  } catch {
    text = String(answer);
  }
  const quoted = text.length > QUOTED_ANSWER_CHARS ? `${text.slice(0, QUOTED_ANSWER_CHARS)}…` : text;
  return `malformed answer: ${quoted}`;
}

function migrationReportOf(answer: unknown): MigrationReport {
  if (isRecord(answer) && isCount(answer.marks) && isCount(answer.screenshots) && Array.isArray(answer.errors)) {
    return { marks: answer.marks, screenshots: answer.screenshots, errors: answer.errors };
  }
  throw malformed(answer);
}

const isAnnouncement = (value: unknown): value is Announcement =>
  isRecord(value) &&
  typeof value.id === 'number' &&
  typeof value.title === 'string' &&
  typeof value.body === 'string' &&
  typeof value.level === 'string';

/** The feed's announcements; a feed the dialog could not render is refused whole. */
function announcementsOf(answer: unknown): Announcement[] {
  if (isRecord(answer) && Array.isArray(answer.announcements) && answer.announcements.every(isAnnouncement)) {
    return answer.announcements;
  }
  throw malformed(answer);
}

/**
 * The two calls made once at start inside the shell. Their failures, a malformed
 * answer included, are only logged.
 */
export function useStartupCalls(setAnnouncements: (announcements: Announcement[]) => void): void {
  useEffect(() => {
    if (!isShell()) return undefined;
    let mounted = true;
    invoke<unknown>('migrate_local_data')
      .then(migrationReportOf)
      .then(
        (report) =>
          frontendLog(
            `migrate_local_data: marks=${report.marks} screenshots=${report.screenshots} errors=${report.errors.length}`,
          ),
        (failure: unknown) => frontendLog(`migrate_local_data failed: ${errorMessage(failure)}`),
      );
    invoke<unknown>('announcements_fetch')
      .then(announcementsOf)
      .then(
        (announcements) => {
          if (mounted) setAnnouncements(announcements);
        },
        (failure: unknown) => frontendLog(`announcements_fetch failed: ${errorMessage(failure)}`),
      );
    return () => {
      mounted = false;
    };
  }, [setAnnouncements]);
}
