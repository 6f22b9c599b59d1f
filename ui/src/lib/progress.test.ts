import { describe, expect, it } from 'vitest';
import type { ClipResult } from '../api/types';
import { analysisWarningsNotice, overallPercent, rowStatus, withResult, withTelemetry, withThumbnail, type ProgressMap } from './progress';

const done = (clip: string, extra: object = {}) =>
  ({ clip, video_path: `/r/${clip}`, highlights: [], speech: [], ...extra }) as unknown as ClipResult;

describe('progress rows', () => {
  it.each([
    { name: 'no event yet', e: undefined, phase: 'waiting', stage: 0, detail: '' },
    { name: 'transcoding at 50%', e: { event: 'transcode', percent: 50 }, phase: 'transcoding', stage: 6, detail: '50%' },
    { name: 'transcoded: queued', e: { event: 'transcode', percent: 100 }, phase: 'queued', stage: 12, detail: '' },
    { name: 'uploading', e: { event: 'analysis', phase: 'uploading', proxy_mb: 3.2 }, phase: 'uploading', stage: 10, detail: '3.2 MB' },
    { name: 'processing', e: { event: 'analysis', phase: 'processing', elapsed: 4, proxy_mb: 3.2 }, phase: 'processing', stage: 20, detail: '4s · 3.2 MB' },
    { name: 'analyzing 150 s', e: { event: 'analysis', phase: 'analyzing', elapsed: 150 }, phase: 'analyzing', stage: 30 + 0.5 * 65, detail: '150s' },
    { name: 'analyzing 300 s or more', e: { event: 'analysis', phase: 'analyzing', elapsed: 900 }, phase: 'analyzing', stage: 91.75, detail: '900s' },
    { name: 'chunk 2 of 4 for 600 s', e: { event: 'analysis', phase: 'analyzing', elapsed: 600, chunk: 2, total_chunks: 4 }, phase: 'analyzing', stage: 31.25 + 0.65 * 21.25, detail: '600s · part 2/4' },
    { name: 'an unknown phase', e: { event: 'analysis', phase: 'thinking' }, phase: 'thinking', stage: 0, detail: '' },
  ])('$name', ({ e, phase, stage, detail }) => {
    const map: ProgressMap = e ? { 'a.mp4': e as ProgressMap[string] } : {};
    const s = rowStatus('a.mp4', map, []);
    expect(s.phase).toBe(phase);
    expect(s.stage).toBeCloseTo(stage, 6);
    expect(s.detail).toBe(detail);
  });

  it('a result makes a clip done; the overall bar is the rounded mean', () => {
    const map: ProgressMap = { 'a.mp4': { event: 'transcode', percent: 50 } };
    expect(rowStatus('b.mp4', map, [done('b.mp4')]).phase).toBe('done');
    expect(overallPercent(['a.mp4', 'b.mp4'], map, [done('b.mp4')])).toBe(53); // (6 + 100) / 2
    expect(overallPercent([], map, [])).toBe(0);
  });
});

describe('results as events arrive', () => {
  it('keeps import order whatever the arrival order', () => {
    let results: ClipResult[] = [];
    for (const clip of ['c.mp4', 'a.mp4', 'x.mp4', 'b.mp4']) results = withResult(results, done(clip), ['a.mp4', 'b.mp4', 'c.mp4']);
    expect(results.map((r) => r.clip)).toEqual(['x.mp4', 'a.mp4', 'b.mp4', 'c.mp4']);
  });

  it('patches stills by start, and telemetry keeps the stills shown', () => {
    let results = [done('a.mp4', {
      highlights: [{ timecode: '0:10' }, { timecode: '0:20' }],
      speech: [{ timecode: '0:15' }],
      filler_ranges: [{ start: '0:30', end: '0:40' }],
    })];
    results = withThumbnail(results, { clip: 'a.mp4', type: 'highlight', timecode: '0:20', filename: 'h.jpg' });
    results = withThumbnail(results, { clip: 'a.mp4', type: 'speech', timecode: '0:15', filename: 's.jpg' });
    results = withThumbnail(results, { clip: 'a.mp4', type: 'filler', timecode: '0:30', filename: 'f.jpg' });
    results = withThumbnail(results, { clip: 'other.mp4', type: 'highlight', timecode: '0:10', filename: 'no.jpg' });
    expect(results[0].highlights.map((h) => h.thumbnail)).toEqual([undefined, 'h.jpg']);
    expect(results[0].speech[0].thumbnail).toBe('s.jpg');
    expect(results[0].filler_ranges![0].thumbnail).toBe('f.jpg');
    results = withTelemetry(results, { video_path: '/r/a.mp4', highlights: [{ timecode: '0:20', telemetry: [] }, { timecode: '1:00', source: 'telemetry' }] });
    expect(results[0].highlights.map((h) => [h.timecode, h.thumbnail])).toEqual([['0:20', 'h.jpg'], ['1:00', undefined]]);
    expect(results[0].has_telemetry).toBe(true);
  });
});

describe('analysis warnings', () => {
  it.each([
    { name: 'none', messages: [], notice: null },
    { name: 'blank ones', messages: ['', '  '], notice: null },
    {
      name: 'one',
      messages: ['Hearing speech failed: the helper program stopped unexpectedly (signal 11, Segmentation fault).'],
      notice: {
        title: 'Analysis finished with a warning',
        detail: 'Hearing speech failed: the helper program stopped unexpectedly (signal 11, Segmentation fault).',
      },
    },
    {
      name: 'the same twice, and another',
      messages: ['Lining up the cameras failed.', 'DJI_0001.SRT is too large.', 'Lining up the cameras failed.'],
      notice: { title: 'Analysis finished with warnings', detail: 'Lining up the cameras failed. DJI_0001.SRT is too large.' },
    },
  ])('$name', ({ messages, notice }) => {
    expect(analysisWarningsNotice(messages)).toEqual(notice);
  });
});
