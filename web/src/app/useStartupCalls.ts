import { useEffect } from 'react';
import type { Announcement } from '../dialogs/records';
import { frontendLog } from '../player/surface';
import { errorMessage, invoke, isShell } from '../shell/shell';

interface MigrationReport {
  marks: number;
  screenshots: number;
  errors: string[];
}

interface AnnouncementFeed {
  announcements: Announcement[];
}

/** The two calls made once at start inside the shell; their failures are only logged. */
export function useStartupCalls(setAnnouncements: (announcements: Announcement[]) => void): void {
  useEffect(() => {
    if (!isShell()) return undefined;
    let mounted = true;
    invoke<MigrationReport>('migrate_local_data').then(
      (report) =>
        frontendLog(
          `migrate_local_data: marks=${report.marks} screenshots=${report.screenshots} errors=${report.errors.length}`,
        ),
      (failure: unknown) => frontendLog(`migrate_local_data failed: ${errorMessage(failure)}`),
    );
    invoke<AnnouncementFeed>('announcements_fetch').then(
      (feed) => {
        if (mounted) setAnnouncements(feed.announcements);
      },
      (failure: unknown) => frontendLog(`announcements_fetch failed: ${errorMessage(failure)}`),
    );
    return () => {
      mounted = false;
    };
  }, [setAnnouncements]);
}
