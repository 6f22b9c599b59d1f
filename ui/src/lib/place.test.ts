import { describe, expect, it } from 'vitest';
import type { JobSummary } from '../api/types';
import { beatIndexOf, beatKey, inStoredOrder, parsePlace, placeText, placeToRestore, type Place } from './place';

const job = (kind: JobSummary['kind'], status: JobSummary['status'], session_id: string | null): JobSummary => ({
  job_id: 'j', kind, session_id, detail: {}, status, started_at: 0, progress_event: null, progress: {}, warnings: [], end: null,
});

describe('a persisted place', () => {
  it('reads back what was written', () => {
    for (const p of [
      { sessionId: 'abc_12-3', view: 'story', selected: 'GX010001.MP4@00:12' },
      { sessionId: 's1', view: 'moments', selected: null },
      { sessionId: 's1', view: 'reels', selected: null },
    ] as Place[]) {
      expect(parsePlace(placeText(p))).toEqual(p);
    }
  });

  it.each([
    ['nothing stored', null],
    ['not JSON', '{session'],
    ['a list', '["s1","story"]'],
    ['a bare string', '"s1"'],
    ['no session', '{"view":"story"}'],
    ['an empty session', '{"session_id":"","view":"story"}'],
    ['a session id with a path in it', '{"session_id":"../etc","view":"story"}'],
    ['an unknown view', '{"session_id":"s1","view":"export"}'],
    ['a view of another type', '{"session_id":"s1","view":3}'],
    ['text far too long', `{"session_id":"s1","view":"story","selected":"${'x'.repeat(3000)}"}`],
  ])('is none for %s', (_name, text) => {
    expect(parsePlace(text)).toBeNull();
  });

  it('keeps no selection that is not a non-empty string', () => {
    expect(parsePlace('{"session_id":"s1","view":"moments","selected":5}')?.selected).toBeNull();
    expect(parsePlace('{"session_id":"s1","view":"moments","selected":""}')?.selected).toBeNull();
  });

  it.each([
    ['no jobs', [], true],
    ['an analysis of this session running', [job('analysis', 'running', 's1')], false],
    ['an analysis of this session done', [job('analysis', 'done', 's1')], true],
    ['an analysis of another session running', [job('analysis', 'running', 's2')], true],
    ['a render of this session running', [job('render', 'running', 's1')], true],
  ])('is restored with %s: %s', (_name, jobs, restored) => {
    const place: Place = { sessionId: 's1', view: 'story', selected: null };
    expect(placeToRestore(place, jobs as JobSummary[])).toEqual(restored ? place : null);
  });
});

describe('beat keys', () => {
  const beats = [{ clip: 'a.mp4', timecode: '00:01' }, { clip: 'b.mp4', timecode: '00:05' }, { clip: 7 }];
  it('find the beat again, the first for an unknown or missing key', () => {
    expect(beatIndexOf(beats, beatKey(beats[1]))).toBe(1);
    expect(beatIndexOf(beats, 'gone@00:00')).toBe(0);
    expect(beatIndexOf(beats, null)).toBe(0);
    expect(beatKey(beats[2])).toBe('@');
  });
});

describe('results in stored order', () => {
  it('follow the stored list; unknown ones keep their order after it', () => {
    const r = (p: string) => ({ video_path: p });
    const shown = [r('/a'), r('/x'), r('/b'), r('/c'), r('/y')];
    const stored = [r('/c'), r('/a'), r('/b')];
    expect(inStoredOrder(shown, stored).map((x) => x.video_path)).toEqual(['/c', '/a', '/b', '/x', '/y']);
    expect(inStoredOrder([], stored)).toEqual([]);
  });
});
