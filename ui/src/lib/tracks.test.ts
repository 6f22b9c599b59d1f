import { describe, expect, it } from 'vitest';
import { alignmentText, describeTrack, missingTracksNotice, rideAndStrays, spanBar, sparkPath, strayText, trackCoverage, trackLines, utcSeconds, type TrackInfo } from './tracks';

const ten = Date.UTC(2026, 5, 1, 10) / 1000;
const track: TrackInfo = { path: '/r/ride.fit', name: 'ride.fit', format: 'fit', start: ten, end: ten + 600, has_heart_rate: true, has_power: true };

describe('tracks', () => {
  it('reads ISO times, with or without a zone', () => {
    expect(utcSeconds('2026-06-01T10:00:00Z')).toBe(ten);
    expect(utcSeconds('2026-06-01T10:00:00.000000Z')).toBe(ten);
    expect(utcSeconds('2026-06-01T12:00:00+02:00')).toBe(ten);
    expect(utcSeconds('2026-06-01T10:00:00')).toBe(ten);
    expect(utcSeconds(undefined)).toBeNull();
    expect(utcSeconds('soon')).toBeNull();
  });

  it.each([
    ['clips in UTC', 0, 0, ['a', 'b']],
    ['a camera in UTC+2 writing local time', 7200, -2, ['a', 'b']],
    ['a camera in UTC-5', -5 * 3600, 5, ['a', 'b']],
  ])('finds the coverage of %s', (_name, lag, hours, covered) => {
    const clips = [
      { path: 'a', filename: 'a.mp4', duration: 60, recorded_at: new Date((ten + 100 + lag) * 1000).toISOString() },
      { path: 'b', filename: 'b.mp4', duration: 60, recorded_at: new Date((ten + 500 + lag) * 1000).toISOString() },
      { path: 'c', filename: 'c.mp4', duration: 60 },
    ];
    const c = trackCoverage(track, clips)!;
    expect(c.shiftHours).toBe(hours);
    expect(c.covered).toEqual(covered);
    expect(c.clipSpans.map((s) => s.start)).toEqual([ten + 100, ten + 500]);
  });

  it('says when a track meets no clip, and draws both on one bar', () => {
    const far = [{ path: 'x', filename: 'x.mp4', duration: 60, recorded_at: '2026-07-01T10:00:00Z' }];
    expect(trackCoverage(track, far)!.covered).toEqual([]);
    expect(trackCoverage({ ...track, error: 'broken' }, far)).toBeNull();
    expect(trackCoverage(track, [{ path: 'y', filename: 'y.mp4', duration: 9 }])).toBeNull();

    const clips = [{ path: 'a', filename: 'a.mp4', duration: 300, recorded_at: new Date((ten + 450) * 1000).toISOString() }];
    const bar = spanBar(track, trackCoverage(track, clips)!);
    expect(bar.track).toEqual([0, 600 / 750]);
    expect(bar.clips).toEqual([{ filename: 'a.mp4', from: 450 / 750, to: 1, covered: true }]);
  });

  it('offers the lines aligned tracks have, and says how a track was aligned', () => {
    expect(trackLines([{ ...track, offset: -3600 }])).toEqual({ heartRate: true, power: true, cadence: false });
    expect(trackLines([{ ...track, offset: null }])).toEqual({ heartRate: false, power: false, cadence: false });
    expect(alignmentText({ ...track, offset: -3600, aligned_by: 'recording_time' })).toBe('aligned by recording time · offset -3600 s');
    expect(alignmentText({ ...track, offset: 0.34, aligned_by: 'gps_speed' })).toBe('aligned by GPS speed · offset +0.3 s');
    expect(alignmentText({ ...track, offset: null })).toBe('not aligned with any clip');
    expect(describeTrack(track, 'UTC')).toMatch(/^FIT · 10:00( AM)?–10:10( AM)? · heart rate, power$/);
    expect(describeTrack({ ...track, error: 'The FIT file is cut short' })).toBe('The FIT file is cut short');
  });
});

const hour = 3600;
const at = (name: string, start: number, seconds = 60) => ({ name, start: ten + start, end: ten + start + seconds });

describe('rideAndStrays', () => {
  it.each([
    ['no clips', [], undefined, [], []],
    ['one clip', [at('a', 0)], undefined, ['a'], []],
    ['a ride with breaks under the gap', [at('a', 0), at('b', 5 * hour), at('c', 10 * hour)], undefined, ['a', 'b', 'c'], []],
    ['a clip from a year before, listed first', [at('old', -365 * 24 * hour), at('a', 0), at('b', 300)], undefined, ['a', 'b'], ['old']],
    ['a clip just past the gap after the last', [at('a', 0), at('b', 300), at('late', 300 + 60 + 6 * hour + 1)], undefined, ['a', 'b'], ['late']],
    ['a clip just within the gap', [at('a', 0), at('b', 300), at('late', 300 + 60 + 6 * hour)], undefined, ['a', 'b', 'late'], []],
    ['a long clip whose end keeps the run open', [at('a', 0, 8 * hour), at('b', 13 * hour)], undefined, ['a', 'b'], []],
    ['two outings: the one of more clips', [at('x', -48 * hour), at('a', 0), at('b', 300)], undefined, ['a', 'b'], ['x']],
    ['two outings of one clip each: the longer', [at('x', -48 * hour, 30), at('a', 0, 90)], undefined, ['a'], ['x']],
    ['two equal outings: the earlier', [at('a', 0), at('x', 48 * hour)], undefined, ['a'], ['x']],
    ['the outing the track covers, though it has fewer clips', [at('x', -48 * hour), at('y', -47 * hour), at('a', 0)], [ten - 10, ten + 600], ['a'], ['x', 'y']],
    ['a track covering nothing: the outing of more clips', [at('x', -48 * hour), at('y', -47 * hour), at('a', 0)], [ten + 90 * 24 * hour, ten + 91 * 24 * hour], ['x', 'y'], ['a']],
  ] as [string, { name: string; start: number; end: number }[], [number, number] | undefined, string[], string[]][])(
    'finds the ride of %s',
    (_name, spans, trackSpan, ride, strays) => {
      const got = rideAndStrays(spans, trackSpan);
      expect(got.ride.map((s) => s.name)).toEqual(ride);
      expect(got.strays.map((s) => s.name)).toEqual(strays);
    },
  );

  it('scales the bar to the ride and lists a stray clip apart, with its date', () => {
    const clips = [
      { path: 'old', filename: 'old.mp4', duration: 60, recorded_at: '2025-06-01T09:00:00Z' },
      { path: 'a', filename: 'a.mp4', duration: 150, recorded_at: new Date((ten + 0) * 1000).toISOString() },
      { path: 'b', filename: 'b.mp4', duration: 150, recorded_at: new Date((ten + 600) * 1000).toISOString() },
    ];
    const bar = spanBar(track, trackCoverage(track, clips)!);
    expect(bar.track).toEqual([0, 600 / 750]);
    expect(bar.clips).toEqual([
      { filename: 'a.mp4', from: 0, to: 150 / 750, covered: true },
      { filename: 'b.mp4', from: 600 / 750, to: 1, covered: false },
    ]);
    expect(bar.strays).toEqual([{ filename: 'old.mp4', start: Date.UTC(2025, 5, 1, 9) / 1000, covered: false }]);
    expect(strayText(bar.strays[0], 'UTC')).toMatch(/^old\.mp4 · .*2025.* · apart from the ride$/);
    expect(strayText(bar.strays[0], 'UTC')).toMatch(/Jun/);
  });

  it('leaves off a track from another day and scales the bar to the clips', () => {
    const clips = [
      { path: 'a', filename: 'a.mp4', duration: 100, recorded_at: '2026-07-01T10:00:00Z' },
      { path: 'b', filename: 'b.mp4', duration: 100, recorded_at: '2026-07-01T10:03:20Z' },
    ];
    const bar = spanBar(track, trackCoverage(track, clips)!);
    expect(bar.track).toBeNull();
    expect(bar.clips.map((c) => [c.from, c.to])).toEqual([
      [0, 100 / 300],
      [200 / 300, 1],
    ]);
    expect(bar.strays).toEqual([]);
  });
});

describe('sparkPath', () => {
  it('draws time across and the value up, skipping missing values', () => {
    const samples: [number, number, number | null][] = [
      [0, 0, null],
      [5, 10, 150],
      [10, 20, 160],
    ];
    expect(sparkPath(samples, 1, 100, 40, 20)).toBe('M0.0,40.0 L50.0,20.0 L100.0,0.0');
    expect(sparkPath(samples, 2, 100, 40, 200)).toBe('M0.0,10.0 L100.0,8.0');
    expect(sparkPath(samples, 2, 100, 40, 170, 150)).toBe('M0.0,40.0 L100.0,20.0');
    expect(sparkPath([[0, 1, null]], 1, 100, 40, 20)).toBe('');
  });
});

describe('missingTracksNotice', () => {
  it.each([
    ['none', [], null],
    [
      'one track',
      ['/media/card/ride/ride.fit'],
      {
        title: 'Track not found',
        text: 'Track ride.fit is not in that folder: its lines are missing from the graphs and the overlays until it is found or attached again.',
      },
    ],
    [
      'three tracks, one without a folder',
      ['/a/ride.fit', '/b/helmet.gpx', 'watch.tcx'],
      {
        title: 'Tracks not found',
        text: 'Tracks ride.fit, helmet.gpx and watch.tcx are not in that folder: their lines are missing from the graphs and the overlays until they are found or attached again.',
      },
    ],
  ])('names %s', (_name, paths, notice) => {
    expect(missingTracksNotice(paths)).toEqual(notice);
  });
});
