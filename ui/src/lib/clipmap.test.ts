import { describe, expect, it } from 'vitest';
import type { ClipResult } from '../api/types';
import { clampMapHeight, clipMapRows, previewPlacement } from './clipmap';
import { asSync, syncSummary } from './sync';

describe('clip map', () => {
  it('scales bars to the longest clip and blocks to their clip', () => {
    const results = [
      { clip: 'long', video_path: '/l', video_info: { duration: 3600 }, highlights: [{ timecode: '10:00', end_timecode: '10:00.5', category: 'crash', excitement: 11 }], speech: [] },
      { clip: 'short', video_path: '/s', video_info: { duration: 900 }, highlights: [{ timecode: '0:00', end_timecode: '1:30', category: 'mystery', excitement: 2 }], speech: [],
        filler_ranges: [{ start: '1:30', end: '15:00' }], dead_zones: [{ start: '3:00', end: '4:30' }] },
    ] as unknown as ClipResult[];
    const rows = clipMapRows(results, { minLevel: 5, active: null }).map((r) => r.bars[0]);
    expect(rows.map((r) => r.widthPct)).toEqual([100, 25]);
    // A half-second highlight on an hour is still 0.8 % wide.
    expect(rows[0].highlights[0]).toMatchObject({ widthPct: 0.8, color: '#FF2D8A', opacity: 1 });
    expect(rows[0].highlights[0].leftPct).toBeCloseTo(600 / 36, 6);
    expect(rows[1].highlights[0]).toMatchObject({ leftPct: 0, widthPct: 10, color: '#666', opacity: 0.1 });
    expect(rows[1].fillers[0]).toMatchObject({ leftPct: 10, widthPct: 90 });
    expect(rows[1].deadZones[0]).toMatchObject({ leftPct: 20, widthPct: 10, title: 'Dead zone: unusable footage' });
  });

  it('draws a synced ride on one timeline, a row per camera', () => {
    const clip = (name: string, duration: number) => ({ clip: name, video_path: `/r/${name}`, video_info: { duration }, highlights: [], speech: [] });
    // The helmet filmed two clips one after the other; the chest one long
    // clip from 10 s into the first; the phone is another ride.
    const results = [clip('helmet1', 60), clip('chest', 100), clip('phone', 40), clip('helmet2', 50)] as unknown as ClipResult[];
    const sync = { groups: [{ clips: [
      { video_path: '/r/helmet1', start: 0 }, { video_path: '/r/chest', start: 10 }, { video_path: '/r/helmet2', start: 62 },
    ] }] };
    const rows = clipMapRows(results, { minLevel: 0, active: null }, sync);
    expect(rows.map((r) => [r.label, r.title, r.camera, r.ride])).toEqual([
      ['Camera 1', 'helmet1 + helmet2', true, '3 clips synced across 2 cameras'],
      ['Camera 2', 'chest', true, undefined],
      ['phone', 'phone', false, undefined],
    ]);
    // The ride runs 112 s, the longest thing on the map.
    expect(rows[0].bars.map((b) => [b.clip, b.leftPct, b.widthPct].map((v) => (typeof v === 'number' ? Math.round(v * 10) / 10 : v)))).toEqual([
      ['helmet1', 0, 53.6], ['helmet2', 55.4, 44.6],
    ]);
    expect(rows[1].bars[0].leftPct).toBeCloseTo((10 / 112) * 100, 6);
    expect(rows[2].bars[0].widthPct).toBeCloseTo((40 / 112) * 100, 6);
    expect(syncSummary(null, results)).toBeNull();
    expect(asSync({ groups: [{ clips: [{ video_path: '/r/phone', start: 0 }] }] })).toBeNull();
  });

  it('draws the chapters of one recording on one row, one after the other', () => {
    const chapter = (name: string, duration: number, n: number) => ({
      clip: name, video_path: `/r/${name}`, video_info: { duration }, highlights: [], speech: [],
      recording: { id: 'GX0102', chapter: n, chapters: 2 },
    });
    const results = [
      chapter('GX010102.MP4', 600, 1), { clip: 'phone', video_path: '/r/phone', video_info: { duration: 100 }, highlights: [], speech: [] },
      chapter('GX020102.MP4', 200, 2),
    ] as unknown as ClipResult[];
    const rows = clipMapRows(results, { minLevel: 0, active: null });
    expect(rows.map((r) => [r.label, r.title, r.chapters, r.duration])).toEqual([
      ['GX010102.MP4', 'GX010102.MP4 + GX020102.MP4', 2, 800],
      ['phone', 'phone', undefined, 100],
    ]);
    expect(rows[0].bars.map((b) => [b.result, b.leftPct, b.widthPct])).toEqual([[0, 0, 75], [2, 75, 25]]);
  });

  it.each([
    { name: 'above when there is room', block: { top: 400, bottom: 432, left: 500, right: 520 }, top: 258, labelOnly: false },
    { name: 'near the top: below', block: { top: 100, bottom: 132, left: 500, right: 520 }, top: 140, labelOnly: false },
    { name: 'no room either way, upper half: label under', block: { top: 100, bottom: 132, left: 500, right: 520 }, height: 200, top: 136, labelOnly: true },
    { name: 'no room, lower half: label above', block: { top: 120, bottom: 152, left: 500, right: 520 }, height: 200, top: 92, labelOnly: true },
  ])('hover preview $name', ({ block, height, top, labelOnly }) => {
    const p = previewPlacement(block, 1280, height ?? 800);
    expect(p).toMatchObject({ top, labelOnly });
  });

  it('keeps the preview inside the window and the map height in range', () => {
    expect(previewPlacement({ top: 400, bottom: 432, left: 0, right: 10 }, 1280, 800).left).toBe(8);
    expect(previewPlacement({ top: 400, bottom: 432, left: 1270, right: 1280 }, 1280, 800).left).toBe(1280 - 192 - 8);
    expect([clampMapHeight(20), clampMapHeight(300), clampMapHeight(900)]).toEqual([80, 300, 600]);
  });
});
