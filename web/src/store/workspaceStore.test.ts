import { beforeEach, describe, expect, it } from 'vitest';
import { FrameTimes } from '../player/frameTimes';
import { VFR_RATE, VFR_SEGMENTS } from '../test/frameFixtures';
import { WorkspaceStore, initialWorkspaceState } from './workspaceStore';

const store = () => WorkspaceStore.getState();

beforeEach(() => {
  WorkspaceStore.setState(WorkspaceStore.getInitialState(), true);
});

function readyWithMarks() {
  store().setVideoLoading('C:\\Videos\\clip.mp4');
  store().setVideoReady(60, 25);
  store().setMarks([
    { id: 'a', timestamp: 1 },
    { id: 'b', timestamp: 2 },
  ]);
}

describe('WorkspaceStore', () => {
  it('starts empty', () => {
    expect(WorkspaceStore.getInitialState()).toMatchObject(initialWorkspaceState);
  });

  it('resets the video at a load start but keeps the rate and the playlist', () => {
    readyWithMarks();
    store().setFps(50);
    store().setPlaylist([{ path: '/a.mp4', name: 'a.mp4' }], 0);
    store().setSpeed(2);
    store().selectMark('a');
    store().setVideoLoading('/v/next.mkv');
    expect(store()).toMatchObject({
      videoPath: '/v/next.mkv',
      videoName: 'next.mkv',
      status: 'loading',
      error: null,
      duration: 0,
      currentTime: 0,
      isPlaying: false,
      speed: 1,
      marks: [],
      activeMarkId: null,
      fps: 50,
      playlistIndex: 0,
    });
  });

  it.each([
    ['C:\\Videos\\clip.mp4', 'clip.mp4'],
    ['C:\\Videos\\', 'C:\\Videos\\'],
    ['/home/u/a b.webm', 'a b.webm'],
  ])('names %s as %s', (path, name) => {
    store().setVideoLoading(path);
    expect(store().videoName).toBe(name);
  });

  it.each([
    ['x', 0, 0, 25],
    [Number.NaN, -1, 0, 25],
    [42.5, 29.97, 42.5, 29.97],
  ])('setVideoReady(%o, %o) gives duration %d at %d fps', (duration, fps, expectedDuration, expectedFps) => {
    store().setVideoLoading('/v.mp4');
    store().setVideoReady(duration as number, fps);
    expect(store()).toMatchObject({ status: 'ready', duration: expectedDuration, fps: expectedFps });
  });

  it('recomputes every timecode when the rate changes, and ignores bad rates', () => {
    readyWithMarks();
    store().setFps(50);
    expect(store().marks.map((m) => m.timecode)).toEqual(['00:00:01 #50', '00:00:02 #100']);
    const before = store();
    store().setFps(0);
    store().setFps(Number.NaN);
    expect(store()).toBe(before);
    store().setVideoReady(60, 10);
    expect(store().marks.map((m) => m.timecode)).toEqual(['00:00:01 #10', '00:00:02 #20']);
  });

  it('counts marks by the video\'s real frame times once they are known, and by the rate again without them', () => {
    const frames = FrameTimes.from({ segments: VFR_SEGMENTS });
    store().setVideoLoading('/v/vfr.mp4');
    store().setVideoReady(3, VFR_RATE);
    store().setMarks([{ id: 'a', timestamp: 0.4 }]);
    expect(store().marks[0].timecode).toBe('00:00:00 #15');
    store().setFrameTimes(frames);
    expect(store().marks[0].timecode).toBe('00:00:00 #12');
    store().setTime(1 + 15 / 24);
    expect(store().addMark()?.timecode).toBe('00:00:01 #45');
    store().setFps(40);
    store().setMarks([...store().marks, { id: 'b', timestamp: 1.02 }]);
    expect(store().marks.map((mark) => mark.timecode)).toEqual(['00:00:00 #12', '00:00:01 #30', '00:00:01 #45']);
    store().setFrameTimes(null);
    expect(store().marks.map((mark) => mark.timecode)).toEqual(['00:00:00 #16', '00:00:01 #41', '00:00:01 #65']);
  });

  it.each([
    [0, 1],
    [-1, 1],
    [Number.NaN, 1],
    [8, 8],
    [0.25, 0.25],
  ])('setSpeed(%o) stores %d', (speed, stored) => {
    store().setSpeed(speed);
    expect(store().speed).toBe(stored);
  });

  it.each([
    [-2, 0, 0],
    [Number.NaN, 0, 0],
    [3.5, 3.5, 3.5],
  ])('setTime and setDuration take %o as %d', (seconds, time, duration) => {
    store().setTime(seconds);
    store().setDuration(seconds);
    expect([store().currentTime, store().duration]).toEqual([time, duration]);
  });

  it('marks an error and stops playing', () => {
    store().setVideoLoading('/v.mp4');
    store().setPlaying(true);
    store().setVideoError('无法加载视频：/v.mp4');
    expect(store()).toMatchObject({ status: 'error', error: '无法加载视频：/v.mp4', isPlaying: false });
  });

  it('adds no mark unless the video is ready', () => {
    store().setVideoLoading('/v.mp4');
    const before = store();
    expect(store().addMark()).toBeNull();
    expect(store()).toBe(before);
  });

  it('adds a mark at the current time, in order, and selects it', () => {
    readyWithMarks();
    store().setTime(1.5);
    const added = store().addMark();
    expect(added).toMatchObject({ timestamp: 1.5, timecode: '00:00:01 #38', note: '' });
    expect(store().marks.map((m) => m.id)).toEqual(['a', added!.id, 'b']);
    expect(store().activeMarkId).toBe(added!.id);
  });

  it('edits and deletes marks, always with a new list', () => {
    readyWithMarks();
    store().selectMark('a');
    const before = store().marks;
    store().updateMarkNote('missing', 'x');
    expect(store().marks).not.toBe(before);
    expect(store().marks).toEqual(before);
    store().updateMarkNote('b', 'seen');
    store().updateMarkScreenshot('b', '/s/b.png');
    expect(store().marks[1]).toEqual({ id: 'b', timestamp: 2, timecode: '00:00:02 #50', note: 'seen', screenshot: '/s/b.png' });
    expect(Object.keys(store().marks[1])).toEqual(['id', 'timestamp', 'timecode', 'note', 'screenshot']);
    store().deleteMark('b');
    expect(store().activeMarkId).toBe('a');
    store().deleteMark('a');
    expect(store().activeMarkId).toBeNull();
    expect(store().marks).toEqual([]);
  });

  it('clears the selection when marks are set', () => {
    readyWithMarks();
    store().selectMark('a');
    store().setMarks([{ id: 'c', timestamp: 1 }]);
    expect(store().activeMarkId).toBeNull();
  });

  it.each([
    [[], 3, -1],
    [[{ path: '/a.mp4', name: 'a.mp4' }], undefined, 0],
    [[{ path: '/a.mp4', name: 'a.mp4' }, { path: '/b.mp4', name: 'b.mp4' }], 1, 1],
  ])('setPlaylist(%o, %o) gives index %d', (entries, index, expected) => {
    store().setPlaylist(entries, index);
    expect(store().playlistIndex).toBe(expected);
  });
});
