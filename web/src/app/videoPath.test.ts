import { describe, expect, it } from 'vitest';
import { fileNameOf } from '../paths';
import { recentEntryName } from '../store/recent';
import { isVideoPath, parentFolder } from './videoPath';

describe('path rules', () => {
  it.each([
    ['/v/clip.mp4', true],
    ['  movie.WebM \t', true],
    ['C:\\Videos\\clip.MKV', true],
    ['a.mov', true],
    ['a.avi', true],
    ['movie.mp4.', false],
    ['mp4', false],
    ['/v/notes.txt', false],
    ['/v/clip.mp4x', false],
    ['/v/clip.m-p4', false],
    ['/v/folder', false],
    ['', false],
  ])('isVideoPath(%j) is %s', (path, expected) => {
    expect(isVideoPath(path)).toBe(expected);
  });

  it.each([
    ['C:\\clip.mp4', 'C:'],
    ['/home/u/v/clip.mp4', '/home/u/v'],
    ['C:\\Videos\\a/b.mp4', 'C:\\Videos\\a'],
    ['clip.mp4', null],
    ['/clip.mp4', null],
  ])('parentFolder(%j) is %j', (path, expected) => {
    expect(parentFolder(path)).toBe(expected);
  });

  it.each([
    ['C:\\Videos\\clip.mp4', 'clip.mp4', 'clip.mp4'],
    ['C:\\Videos\\', 'C:\\Videos\\', 'Videos'],
    ['/home/u/films//', '/home/u/films//', 'films'],
    ['/', '/', '/'],
    ['clip.mp4', 'clip.mp4', 'clip.mp4'],
  ])('%j is named %j as a playlist entry and %j as a recent entry', (path, fileName, recentName) => {
    expect(fileNameOf(path)).toBe(fileName);
    expect(recentEntryName(path)).toBe(recentName);
  });
});
