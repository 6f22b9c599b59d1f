import { describe, expect, it } from 'vitest';
import type { ClipResult } from '../api/types';
import { clampMapHeight, clipMapRows, previewPlacement } from './clipmap';

describe('clip map', () => {
  it('scales bars to the longest clip and blocks to their clip', () => {
    const results = [
      { clip: 'long', video_path: '/l', video_info: { duration: 3600 }, highlights: [{ timecode: '10:00', end_timecode: '10:00.5', category: 'crash', excitement: 11 }], speech: [] },
      { clip: 'short', video_path: '/s', video_info: { duration: 900 }, highlights: [{ timecode: '0:00', end_timecode: '1:30', category: 'mystery', excitement: 2 }], speech: [],
        filler_ranges: [{ start: '1:30', end: '15:00' }], dead_zones: [{ start: '3:00', end: '4:30' }] },
    ] as unknown as ClipResult[];
    const rows = clipMapRows(results, { minLevel: 5, active: null });
    expect(rows.map((r) => r.widthPct)).toEqual([100, 25]);
    // A half-second highlight on an hour is still 0.8 % wide.
    expect(rows[0].highlights[0]).toMatchObject({ widthPct: 0.8, color: '#FF2D8A', opacity: 1 });
    expect(rows[0].highlights[0].leftPct).toBeCloseTo(600 / 36, 6);
    expect(rows[1].highlights[0]).toMatchObject({ leftPct: 0, widthPct: 10, color: '#666', opacity: 0.1 });
    expect(rows[1].fillers[0]).toMatchObject({ leftPct: 10, widthPct: 90 });
    expect(rows[1].deadZones[0]).toMatchObject({ leftPct: 20, widthPct: 10, title: 'Dead zone: unusable footage' });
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
