// Imported first by the root's suites that replace the dialogs, the editor and
// the capture/export flows with the recording stand-ins, and the page reload.
import { vi } from 'vitest';

vi.mock('../dialogs/MediaPicker', async () => ({ MediaPicker: (await import('./rootDoubles')).dialogDoubles.MediaPicker }));
vi.mock('../dialogs/PlaylistDrawer', async () => ({
  PlaylistDrawer: (await import('./rootDoubles')).dialogDoubles.PlaylistDrawer,
}));
vi.mock('../dialogs/RecentDialog', async () => ({ RecentDialog: (await import('./rootDoubles')).dialogDoubles.RecentDialog }));
vi.mock('../dialogs/SettingsDialog', async () => ({
  SettingsDialog: (await import('./rootDoubles')).dialogDoubles.SettingsDialog,
}));
vi.mock('../dialogs/AnnouncementsDialog', async () => ({
  AnnouncementsDialog: (await import('./rootDoubles')).dialogDoubles.AnnouncementsDialog,
}));
vi.mock('../editor/ScreenshotEditor', async () => ({
  ScreenshotEditor: (await import('./rootDoubles')).dialogDoubles.ScreenshotEditor,
}));
vi.mock('../flows/useMarkFlows', async () => ({ useMarkFlows: (await import('./rootDoubles')).flowDoubles.useMarkFlows }));
vi.mock('../flows/useExportFlow', async () => ({
  useExportFlow: (await import('./rootDoubles')).flowDoubles.useExportFlow,
}));
vi.mock('../app/reload', () => ({ reloadPage: vi.fn() }));
