import { describe, expect, it } from 'vitest';
import type { ClipResult } from '../api/types';
import { clampMapHeight, clipMapRows, previewPlacement, type MapRow } from './clipmap';
import { syncSummary } from './cameras';
import { asSync } from './sync';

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

  const clip = (path: string, duration: number, highlights: unknown[] = []) => ({
    clip: path.slice(path.lastIndexOf('/') + 1), video_path: path, video_info: { duration }, highlights, speech: [],
  });
  const rowsOf = (rows: MapRow[]) => rows.map((r) => [r.label, r.title, r.camera, r.chapters, r.duration, r.ride]);
  const barsOf = (row: MapRow) => row.bars.map((b) => [b.clip, Math.round(b.leftPct * 10) / 10, Math.round(b.widthPct * 10) / 10]);

  it('draws the chapters of one recording on one row, one after the other', () => {
    const results = [clip('/r/GX010102.MP4', 600), clip('/r/phone', 100), clip('/r/GX020102.MP4', 200)] as unknown as ClipResult[];
    const rows = clipMapRows(results, { minLevel: 0, active: null });
    expect(rowsOf(rows)).toEqual([
      ['GX010102.MP4', 'GX010102.MP4 + GX020102.MP4', false, 2, 800, undefined],
      ['phone', 'phone', false, undefined, 100, undefined],
    ]);
    expect(rows[0].bars.map((b) => [b.result, b.leftPct, b.widthPct])).toEqual([[0, 0, 75], [2, 75, 25]]);
  });

  it('keeps the chapters of a recording on its camera when another camera is synced', () => {
    // The sound lined the phone up with the first chapter only; the second
    // runs on from the first's end on the GoPro's row, its moment with it.
    const results = [
      clip('/r/GX010042.MP4', 600), clip('/r/PXL_0001.mp4', 120),
      clip('/r/GX020042.MP4', 300, [{ timecode: '1:00', end_timecode: '1:30', category: 'crash', excitement: 9 }]),
    ] as unknown as ClipResult[];
    const sync = asSync({ groups: [{ clips: [{ video_path: '/r/GX010042.MP4', start: 0 }, { video_path: '/r/PXL_0001.mp4', start: 560 }] }] });
    const rows = clipMapRows(results, { minLevel: 0, active: null }, sync);
    expect(rowsOf(rows)).toEqual([
      ['Camera 1', 'GX010042.MP4 + GX020042.MP4', true, 2, 900, '3 clips synced across 2 cameras'],
      ['Camera 2', 'PXL_0001.mp4', true, undefined, 120, undefined],
    ]);
    expect(barsOf(rows[0])).toEqual([['GX010042.MP4', 0, 66.7], ['GX020042.MP4', 66.7, 33.3]]);
    expect(barsOf(rows[1])).toEqual([['PXL_0001.mp4', 62.2, 13.3]]);
    // The crash sits a minute into the second chapter: ride 660 of 900.
    const crash = rows[0].bars[1].highlights[0];
    expect(rows[0].bars[1].leftPct + (crash.leftPct * rows[0].bars[1].widthPct) / 100).toBeCloseTo((660 / 900) * 100, 6);
  });

  it('tells two cameras that numbered their files alike apart, and draws LRV twins over their chapters', () => {
    const results = [
      clip('/ride/helmet/GX010042.MP4', 600), clip('/ride/chest/GX010042.MP4', 400), clip('/ride/helmet/GL010042.LRV', 600),
      clip('/ride/helmet/GX020042.MP4', 300), clip('/ride/chest/GX020042.MP4', 100),
    ] as unknown as ClipResult[];
    const sync = asSync({ groups: [{ clips: [{ video_path: '/ride/helmet/GX010042.MP4', start: 0 }, { video_path: '/ride/chest/GX010042.MP4', start: 5 }] }] });
    const rows = clipMapRows(results, { minLevel: 0, active: null }, sync);
    expect(rowsOf(rows)).toEqual([
      ['Camera 1', 'GX010042.MP4 + GL010042.LRV + GX020042.MP4', true, 2, 900, '5 clips synced across 2 cameras'],
      ['Camera 2', 'GX010042.MP4 + GX020042.MP4', true, 2, 500, undefined],
    ]);
    expect(barsOf(rows[0])).toEqual([['GX010042.MP4', 0, 66.7], ['GL010042.LRV', 0, 66.7], ['GX020042.MP4', 66.7, 33.3]]);
    expect(barsOf(rows[1])).toEqual([['GX010042.MP4', 0.6, 44.4], ['GX020042.MP4', 45, 11.1]]);
    // Without the sync: a row per recording, twins drawn over their chapter.
    expect(rowsOf(clipMapRows(results, { minLevel: 0, active: null }))).toEqual([
      ['GX010042.MP4', 'GX010042.MP4 + GL010042.LRV + GX020042.MP4', false, 2, 900, undefined],
      ['GX010042.MP4', 'GX010042.MP4 + GX020042.MP4', false, 2, 500, undefined],
    ]);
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
