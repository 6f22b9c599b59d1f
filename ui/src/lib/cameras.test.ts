import { describe, expect, test } from 'vitest';
import cases from '../../../testcases/cameras.json?raw';
import type { ClipResult } from '../api/types';
import { goproChapter, sessionCameras, syncSummary } from './cameras';
import { asSync } from './sync';

interface Case {
  name: string;
  results: [string, number][];
  sync: unknown;
  rides: number;
  cameras: { ride: number | null; recording: string | null; chapters?: number; clips: [string, number][] }[];
}
const table = JSON.parse(cases) as { cases: Case[] };

const resultsOf = (listed: [string, number][]) =>
  listed.map(([path, duration]) => ({
    clip: path.slice(path.lastIndexOf('/') + 1),
    video_path: path,
    video_info: { duration },
    highlights: [],
    speech: [],
  })) as unknown as ClipResult[];

const micro = (v: number) => Math.round(v * 1e6) / 1e6;

describe('which camera filmed each clip, as the service says', () => {
  test('the table has cases', () => expect(table.cases.length).toBeGreaterThan(0));
  test.each(table.cases)('$name', (c) => {
    const results = resultsOf(c.results);
    // The interface reads a session's sync as asSync cleans it.
    const got = sessionCameras(results, asSync(c.sync));
    expect(
      got.cameras.map((camera) => ({
        ride: camera.ride,
        recording: camera.recording,
        ...(camera.recording ? { chapters: camera.chapters } : {}),
        clips: camera.clips.map((k) => [results[k.result].video_path, micro(k.start)]),
      })),
    ).toEqual(c.cameras);
    expect(got.rides).toBe(c.rides);
    // Every clip is on exactly one camera.
    expect(got.cameras.flatMap((camera) => camera.clips.map((k) => k.result)).sort((a, b) => a - b)).toEqual(results.map((_, i) => i));
  });
});

describe('camera words', () => {
  test('a chapter the sound did not place counts on its ride', () => {
    const results = resultsOf([['/r/GX010042.MP4', 600], ['/r/PXL.mp4', 120], ['/r/GX020042.MP4', 300], ['/r/other.mp4', 10]]);
    const sync = asSync({ groups: [{ clips: [{ video_path: '/r/GX010042.MP4', start: 0 }, { video_path: '/r/PXL.mp4', start: 30 }] }] });
    expect(syncSummary(sync, results)).toBe('3 clips synced across 2 cameras');
    expect(syncSummary(null, results)).toBeNull();
  });
  test.each([
    ['GX010042.MP4', { recording: 'GX0042', chapter: 1 }],
    ['/card/gh120042.mp4', { recording: 'GH0042', chapter: 12 }],
    ['GL020042.LRV', { recording: 'GL0042', chapter: 2 }],
    ['GOPR0042.MP4', { recording: 'GP0042', chapter: 1 }],
    ['GP010042.MP4', { recording: 'GP0042', chapter: 2 }],
    ['GXab0042.MP4', null],
    ['GX01004.MP4', null],
    ['IMG_0001.MOV', null],
  ])('the GoPro chapter of %s', (name, chapter) => expect(goproChapter(name)).toEqual(chapter));
});
