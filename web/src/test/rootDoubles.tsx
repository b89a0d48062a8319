// Stand-ins for the dialogs, the editor and the capture/export flows in the
// application root's suites: those have suites of their own, and here they
// only record what the root hands them.
import { vi } from 'vitest';
import type { ExportFlow, ExportFlowDeps } from '../flows/useExportFlow';
import type { MarkFlowDeps, MarkFlows } from '../flows/useMarkFlows';

type Props = Record<string, any>;

/** The latest props each stand-in was rendered with. */
export const rendered: Record<string, Props> = {};

function recordingDouble(name: string, shown: (props: Props) => boolean) {
  return function Double(props: Props) {
    rendered[name] = props;
    return shown(props) ? <div data-testid={name} /> : null;
  };
}

export const dialogDoubles = {
  MediaPicker: recordingDouble('MediaPicker', (props) => props.open),
  PlaylistDrawer: recordingDouble('PlaylistDrawer', (props) => props.open),
  RecentDialog: recordingDouble('RecentDialog', (props) => props.open),
  SettingsDialog: recordingDouble('SettingsDialog', (props) => props.open),
  AnnouncementsDialog: recordingDouble('AnnouncementsDialog', (props) => props.announcements.length > 0),
  ScreenshotEditor: recordingDouble('ScreenshotEditor', (props) => props.open),
};

function markFlowDoubles() {
  return {
    addMarkWithScreenshot: vi.fn<MarkFlows['addMarkWithScreenshot']>(async () => undefined),
    annotateMark: vi.fn<MarkFlows['annotateMark']>(async () => undefined),
    screenshotSaved: vi.fn<MarkFlows['screenshotSaved']>(),
  };
}

function exportFlowDoubles() {
  return {
    exportDir: '/home/u/exports' as string | null,
    setExportDir: vi.fn<ExportFlow['setExportDir']>(),
    chooseExportDir: vi.fn<ExportFlow['chooseExportDir']>(async () => undefined),
    exportNotes: vi.fn<ExportFlow['exportNotes']>(async () => undefined),
  };
}

/** Stand-ins for the capture and export flow hooks: they keep the root's deps and answer recording functions. */
export const flowDoubles = {
  markDeps: null as MarkFlowDeps | null,
  exportDeps: null as ExportFlowDeps | null,
  markFlows: markFlowDoubles(),
  exportFlow: exportFlowDoubles(),
  reset(): void {
    flowDoubles.markDeps = null;
    flowDoubles.exportDeps = null;
    flowDoubles.markFlows = markFlowDoubles();
    flowDoubles.exportFlow = exportFlowDoubles();
  },
  useMarkFlows(deps: MarkFlowDeps): MarkFlows {
    flowDoubles.markDeps = deps;
    return flowDoubles.markFlows;
  },
  useExportFlow(deps: ExportFlowDeps): ExportFlow {
    flowDoubles.exportDeps = deps;
    return flowDoubles.exportFlow;
  },
};

