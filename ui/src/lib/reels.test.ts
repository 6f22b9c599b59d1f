import { describe, expect, it } from 'vitest';
import { beatSyncValue, fadeFactor, fadeLength, initialReelRender, musicFromPick, reelProgress, reelRender, volumes } from './reels';

describe('reels', () => {
  it.each([
    [{ done_sec: 5, total_source_sec: 20 }, 25],
    [{ done_sec: 20, total_source_sec: 20 }, 99],
    [{ index: 1, total: 4, percent: 50 }, 37.5],
    [{ index: 9, total: 4, percent: 0 }, 99],
    [{}, 0],
  ])('progress of %j is %s', (e, p) => expect(reelProgress(e)).toBeCloseTo(p, 6));

  it.each([
    [3, 0.75],
    [20, 2],
    [1, 0.4],
  ])('a %s s reel fades over its last %s s', (d, f) => expect(fadeLength(d)).toBeCloseTo(f, 9));

  it('fades to silence and mixes by the ratio', () => {
    expect(fadeFactor(10, 20)).toBe(1);
    expect(fadeFactor(19, 20)).toBeCloseTo(0.5, 9);
    expect(fadeFactor(20, 20)).toBe(0);
    expect(fadeFactor(5, 0)).toBe(1);
    expect(volumes(null, 0.5)).toEqual({ video: 0.5, music: 0 });
    expect(volumes({ music_track: '/m.mp3', mix_ratio: 0.25 }, 1)).toEqual({ video: 0.25, music: 0.75 });
    expect(volumes({ music_track: '/m.mp3' }, 1)).toEqual({ video: 1, music: 0 });
  });

  it('beat sync follows the track, the choice and stored configurations', () => {
    const withBeats = musicFromPick({ music_track: '/old.mp3', mix_ratio: 0.4 }, { path: '/a.mp3', label: 'A', hasBeats: true, tempo: 120 });
    expect(withBeats).toEqual({ music_track: '/a.mp3', music_label: 'A', mix_ratio: 0.4, has_beats: true, tempo_bpm: 120, beat_sync: true });
    expect(beatSyncValue(withBeats)).toBe('hard');
    const without = musicFromPick(null, { path: '/b.mp3', label: null, hasBeats: false, tempo: null });
    expect(without?.mix_ratio).toBe(0.65);
    expect(beatSyncValue(without)).toBe('off');
    expect(beatSyncValue({ music_track: '/stored.mp3' })).toBe('hard');
    expect(beatSyncValue(null)).toBeUndefined();
    expect(musicFromPick(withBeats, null)).toBeNull();
  });
});

describe('a reel card through its job', () => {
  const ev = (name: string, payload: Record<string, unknown> = {}) =>
    ({ type: 'event', name, payload, outputPath: '/s/reels/zelko_9x16.mp4', at: 42 }) as const;

  it('generates, follows the segments and the join, and is ready with its file', () => {
    let s = initialReelRender(null);
    expect(s.status).toBe('idle');
    s = reelRender(s, { type: 'start' });
    s = reelRender(s, ev('segment', { index: 0, total: 2, percent: 100 }));
    expect(s.progress).toBeGreaterThan(0);
    s = reelRender(s, ev('concat', { status: 'mixing_music' }));
    expect(s.phase).toBe('Mixing music…');
    s = reelRender(s, ev('done'));
    expect(s).toEqual({ status: 'ready', render: { path: '/s/reels/zelko_9x16.mp4', buster: '42' }, progress: 100, phase: 'Mixing music…', error: null });
    // A remix keeps the file and refreshes what the player loads.
    expect(reelRender(s, { type: 'remixed', at: 43 }).render).toEqual({ path: '/s/reels/zelko_9x16.mp4', buster: '43' });
  });

  it.each([
    { name: 'the job fails with its message', change: ev('error', { message: 'No space left on device' }), status: 'failed', error: 'No space left on device' },
    { name: 'a job error without a message', change: ev('error', {}), status: 'failed', error: 'Render failed' },
    { name: 'the request is refused', change: { type: 'failed', message: 'Not enough footage' } as const, status: 'failed', error: 'Not enough footage' },
    { name: 'an event the card does not know', change: ev('warning', { message: 'left out' }), status: 'rendering', error: null },
  ])('$name', ({ change, status, error }) => {
    const s = reelRender(reelRender(initialReelRender(null), { type: 'start' }), change);
    expect(s.status).toBe(status);
    expect(s.error).toBe(error);
  });

  it('a failed download keeps the ready reel; a new start clears the failure', () => {
    const ready = initialReelRender({ path: '/r.mp4', buster: '1' });
    const problem = reelRender(ready, { type: 'problem', message: 'Still generating' });
    expect(problem.status).toBe('ready');
    expect(problem.error).toBe('Still generating');
    expect(reelRender(problem, { type: 'start' }).error).toBeNull();
    expect(reelRender(initialReelRender(null), { type: 'remixed', at: 5 }).render).toBeNull();
  });
});
