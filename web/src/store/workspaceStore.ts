import { create } from 'zustand';
import { fileNameOf } from '../paths';
import type { FrameTimes } from '../player/frameTimes';
import { DEFAULT_FPS, sanitizeTime } from '../player/timecode';
import { createMark, sanitizeMarks, sortMarks, withTimecodes, type Mark } from './marks';

export type VideoStatus = 'empty' | 'loading' | 'ready' | 'error';

export interface PlaylistEntry {
  path: string;
  name: string;
}

/** The choices of the speed menu. */
export const SPEED_OPTIONS = [0.25, 0.5, 1, 1.2, 1.5, 2] as const;

export interface WorkspaceFields {
  videoPath: string | null;
  videoName: string | null;
  status: VideoStatus;
  error: string | null;
  duration: number;
  currentTime: number;
  fps: number;
  /** The open video's real frame times once the player has read them; timecodes count its frames by them. */
  frameTimes: FrameTimes | null;
  isPlaying: boolean;
  speed: number;
  marks: Mark[];
  activeMarkId: string | null;
  playlist: PlaylistEntry[];
  playlistIndex: number;
  playlistVisible: boolean;
}

export interface WorkspaceActions {
  setVideoLoading: (path: string) => void;
  setVideoReady: (duration: number, fps: number) => void;
  setVideoError: (message: string) => void;
  setTime: (seconds: number) => void;
  setDuration: (seconds: number) => void;
  setFps: (rate: number) => void;
  setFrameTimes: (frames: FrameTimes | null) => void;
  setPlaying: (playing: boolean) => void;
  setSpeed: (speed: number) => void;
  setMarks: (value: unknown) => void;
  addMark: () => Mark | null;
  updateMarkNote: (id: string, note: string) => void;
  updateMarkScreenshot: (id: string, path: string) => void;
  deleteMark: (id: string) => void;
  selectMark: (id: string | null) => void;
  setPlaylist: (entries: PlaylistEntry[], index?: number) => void;
  setPlaylistIndex: (index: number) => void;
  setPlaylistVisible: (visible: boolean) => void;
}

export type WorkspaceState = WorkspaceFields & WorkspaceActions;

export const initialWorkspaceState: Readonly<WorkspaceFields> = {
  videoPath: null,
  videoName: null,
  status: 'empty',
  error: null,
  duration: 0,
  currentTime: 0,
  fps: DEFAULT_FPS,
  frameTimes: null,
  isPlaying: false,
  speed: 1,
  marks: [],
  activeMarkId: null,
  playlist: [],
  playlistIndex: -1,
  playlistVisible: false,
};

const isPositiveRate = (rate: unknown): rate is number =>
  typeof rate === 'number' && Number.isFinite(rate) && rate > 0;

/** The open video, its playback state, its marks and the playlist; a hook taking a selector. */
export const WorkspaceStore = create<WorkspaceState>()((set, get) => ({
  ...initialWorkspaceState,

  setVideoLoading: (path) =>
    set({
      videoPath: path,
      videoName: fileNameOf(path),
      status: 'loading',
      error: null,
      duration: 0,
      currentTime: 0,
      isPlaying: false,
      speed: 1,
      marks: [],
      activeMarkId: null,
    }),

  setVideoReady: (duration, fps) => {
    const rate = isPositiveRate(fps) ? fps : DEFAULT_FPS;
    const { marks, frameTimes } = get();
    set({ status: 'ready', duration: sanitizeTime(duration), fps: rate, marks: withTimecodes(marks, rate, frameTimes) });
  },

  setVideoError: (message) => set({ status: 'error', error: message, isPlaying: false }),

  setTime: (seconds) => set({ currentTime: sanitizeTime(seconds) }),

  setDuration: (seconds) => set({ duration: Math.max(0, sanitizeTime(seconds)) }),

  setFps: (rate) => {
    if (!isPositiveRate(rate)) return;
    const { marks, frameTimes } = get();
    set({ fps: rate, marks: withTimecodes(marks, rate, frameTimes) });
  },

  setFrameTimes: (frames) => {
    const { marks, fps } = get();
    set({ frameTimes: frames, marks: withTimecodes(marks, fps, frames) });
  },

  setPlaying: (playing) => set({ isPlaying: playing }),

  setSpeed: (speed) => set({ speed: isPositiveRate(speed) ? speed : 1 }),

  setMarks: (value) => {
    const { fps, frameTimes } = get();
    set({ marks: sanitizeMarks(value, fps, frameTimes), activeMarkId: null });
  },

  addMark: () => {
    const { status, currentTime, fps, frameTimes, marks } = get();
    if (status !== 'ready') return null;
    const mark = createMark(currentTime, fps, '', Date.now(), frameTimes);
    set({ marks: sortMarks([...marks, mark]), activeMarkId: mark.id });
    return mark;
  },

  updateMarkNote: (id, note) =>
    set({ marks: get().marks.map((mark) => (mark.id === id ? { ...mark, note } : mark)) }),

  updateMarkScreenshot: (id, path) =>
    set({ marks: get().marks.map((mark) => (mark.id === id ? { ...mark, screenshot: path } : mark)) }),

  deleteMark: (id) => {
    const { marks, activeMarkId } = get();
    set({ marks: marks.filter((mark) => mark.id !== id), activeMarkId: activeMarkId === id ? null : activeMarkId });
  },

  selectMark: (id) => set({ activeMarkId: id }),

  setPlaylist: (entries, index = 0) => set({ playlist: entries, playlistIndex: entries.length > 0 ? index : -1 }),

  setPlaylistIndex: (index) => set({ playlistIndex: index }),

  setPlaylistVisible: (visible) => set({ playlistVisible: visible }),
}));
