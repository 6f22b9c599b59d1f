import { describe, expect, it } from 'vitest';
import type { ClipResult, StoryBeat } from '../api/types';
import {
  beatPlayedWindow, exportSeconds, isHdrClip, momentSegments, preRoll, secondsText, segmentWindow, speechWindows, storySegments, timelineFileName,
  type Segment,
} from './export';
import { categoryOf, momentKey, momentLevel } from './moments';
import { beatIncluded, beatMoment, beatRole, bestMatch, movedBeat, movedPreviews, storyCounts, storyKeys, storyShortNote, trimmedBeat } from './story';
import { wholeTimecodeSeconds } from './timecode';
import planCases from '../../../testcases/export_plan.json?raw';
import levelCases from '../../../testcases/moment_level.json?raw';
import windowCases from '../../../testcases/segment_windows.json?raw';
import momentCases from '../../../testcases/beat_moment.json?raw';

const none = { speed: false, altitude: false, gforce: false };
const res = (clip: string, extra: Partial<ClipResult>): ClipResult =>
  ({ clip, video_path: `/r/${clip}`, video_info: { duration: 120 }, highlights: [], speech: [], filler_ranges: [], ...extra }) as ClipResult;
const keysOf = (results: ClipResult[]) =>
  new Set(results.flatMap((r) => [
    ...r.highlights.map((h) => momentKey(r.clip!, h, categoryOf(h))),
    ...r.speech.map((s) => momentKey(r.clip!, s, 'speech')),
  ]));

describe('which moment a stretch shows (the shared cases)', () => {
  const { cases } = JSON.parse(momentCases) as {
    cases: { name: string; start: number; end: number; moments: { timecode: string; end_timecode?: string }[]; match: number | null }[];
  };
  it.each(cases)('$name', (c) => {
    const got = bestMatch(c.moments, c.start, c.end);
    expect(got === undefined ? null : c.moments.indexOf(got)).toBe(c.match);
  });
});

describe('how long an export lasts (the shared cases)', () => {
  const table = JSON.parse(windowCases) as {
    windows: { name: string; start: number; end: number; pre_roll: number; padding: number; duration: number | null; window: [number, number] }[];
    exports: { name: string; segments: [number, number, number, number, number][]; title: boolean; watermark: boolean; seconds: number }[];
  };
  it.each(table.windows)('$name', (c) => expect(segmentWindow(c.start, c.end, c.pre_roll, c.padding, c.duration)).toEqual(c.window));
  it.each(table.exports)('$name', (c) => {
    const mmss = (t: number) => `${Math.floor(t / 60)}:${String(t % 60).padStart(2, '0')}`;
    const results = c.segments.map(([, , , , duration], i) => res(`c${i}`, { video_info: { duration } }));
    const segments = c.segments.map(([start, end, pre, pad], i) =>
      ({ video_path: `/r/c${i}`, timecode: mmss(start), end_timecode: mmss(end), pre_roll: pre, padding: pad }) as Segment);
    expect(exportSeconds(segments, results, { title: c.title, watermark: c.watermark })).toBe(c.seconds);
  });
});

describe('slow motion in the export length', () => {
  it('adds what each slowed moment adds, by the highlight it shows', () => {
    // 60 fps: a 10 s window (pre-roll and padding 2 s) slowed at 0:15 adds
    // 1.633 s (the shared table's first case); speech and the rider's "no"
    // keep their speed; 30 fps footage keeps its speed.
    const fast = res('F', {
      video_info: { duration: 120, fps_num: 60, fps_den: 1 },
      highlights: [
        { id: 'F-0:12', timecode: '0:12', end_timecode: '0:18', peak: 15 },
        { id: 'F-0:42', timecode: '0:42', end_timecode: '0:48', peak: 45, slow_motion: false },
      ],
    });
    const slow = res('S', { video_info: { duration: 120, fps_num: 30, fps_den: 1 }, highlights: [{ id: 'S-0:12', timecode: '0:12', end_timecode: '0:18' }] });
    const seg = (r: ClipResult, t: string, e: string, extra: Partial<Segment> = {}) =>
      ({ video_path: r.video_path, timecode: t, end_timecode: e, pre_roll: 2, padding: 2, moment_ids: [`${r.clip}-${t}`], ...extra }) as Segment;
    const cards = { title: false, watermark: false };
    const segments = [seg(fast, '0:12', '0:18'), seg(fast, '0:42', '0:48'), seg(slow, '0:12', '0:18')];
    expect(exportSeconds(segments, [fast, slow], cards)).toBe(30);
    expect(exportSeconds(segments, [fast, slow], cards, true)).toBeCloseTo(31.633333, 5);
    const talking = [seg(fast, '0:12', '0:18', { speech_windows: [['0:14', '0:16']] })];
    expect(exportSeconds(talking, [fast], cards, true)).toBe(10);
    const between = [seg(fast, '0:12', '0:18', { moment_ids: [] })];
    expect(exportSeconds(between, [fast], cards, true)).toBe(10);
  });
});

describe('a story shorter than its length says why', () => {
  it.each([
    ['short of Short', 69, 166, 'short', 'Short aims for 2–3 min: only 1:09 of strong moments in 2:46 of footage'],
    ['long enough', 130, 600, 'short', null],
    ['unknown length', 10, 600, 'epic', null],
  ])('%s', (_name, story, footage, length, note) => expect(storyShortNote(story, footage, length)).toBe(note));
});

describe('pre-roll', () => {
  it.each([
    ['a crash scored 6: the type wins', 'crash', { excitement: 6 }, 12],
    ['scenery scored 10: the score wins', 'scenery', { excitement: 10 }, 15],
    ['an unscored speech segment', 'speech', {}, 2],
    ['excitement is the level; zelko_level only stands in for a missing one', 'other', { excitement: 3, zelko_level: 8 }, 2],
    ['zelko_level without excitement', 'other', { zelko_level: 8 }, 9],
    ['technical scored 7', 'technical', { excitement: 7 }, 6],
  ])('%s', (_name, type, m, lead) => expect(preRoll(type, m)).toBe(lead));
});

describe('speech windows', () => {
  const r = res('A', {
    speech: [
      { timecode: '0:05', end_timecode: '0:07', kind: 'dialogue' },
      { timecode: '0:20', end_timecode: '0:22', kind: 'chatter' },
      { timecode: '0:25', notable: true },
      { timecode: '0:40', end_timecode: '0:45', kind: 'reaction' },
    ],
  });
  it('keep the wanted kinds that reach into the window', () => {
    // Window 0:08 - 2 .. 0:30 + 2 = [6, 32].
    expect(speechWindows(r, '0:08', '0:30', 2, 2)).toEqual([['0:05', '0:07'], ['0:25', '0:25']]);
    expect(speechWindows(res('B', {}), '0:08', '0:30', 2, 2)).toEqual([]);
  });
});

describe('moment segments', () => {
  it('two close highlights stay two; speech next to a highlight goes, elsewhere it stays', () => {
    const a = res('A', {
      highlights: [
        { timecode: '0:10', end_timecode: '0:12', category: 'scenery', excitement: 3 },
        { timecode: '0:14', end_timecode: '0:16', category: 'scenery', excitement: 3 },
        { timecode: '0:28', end_timecode: '0:30', category: 'scenery', excitement: 3 },
      ],
      speech: [{ timecode: '0:31', end_timecode: '0:33', kind: 'dialogue' }],
    });
    const b = res('B', { speech: [{ timecode: '0:31', end_timecode: '0:33', kind: 'dialogue' }] });
    const segs = momentSegments([a, b], keysOf([a, b]), none, false);
    expect(segs.map((s) => `${s.video_path} ${s.timecode}-${s.end_timecode}`)).toEqual([
      '/r/A 0:10-0:12', '/r/A 0:14-0:16', '/r/A 0:28-0:30', '/r/B 0:31-0:33',
    ]);
    expect(segs[3]).toMatchObject({ pre_roll: 2, padding: 2, speech_windows: [['0:31', '0:33']] });
  });

  it("a highlight carries the rider's vertical crop; a malformed one is left behind", () => {
    const a = res('A', {
      highlights: [
        { timecode: '0:10', end_timecode: '0:12', crop: { mode: 'fixed', x: 0.7 } },
        { timecode: '0:20', end_timecode: '0:22', crop: { mode: 'sideways', x: 0.7 } },
        { timecode: '0:30', end_timecode: '0:32' },
      ],
    });
    expect(momentSegments([a], keysOf([a]), none, false).map((s) => s.crop ?? null)).toEqual([{ mode: 'fixed', x: 0.7 }, null, null]);
  });

  it('a long gap over a filler range gets 10 s of transition footage, only with transitions on', () => {
    const a = res('A', {
      highlights: [
        { timecode: '0:10', end_timecode: '0:12', category: 'scenery', excitement: 3 },
        { timecode: '0:52', end_timecode: '0:54', category: 'scenery', excitement: 3 },
      ],
      filler_ranges: [{ start: '0:20', end: '0:32', duration: 12 }],
    });
    const withT = momentSegments([a], keysOf([a]), none, true);
    expect(withT.map((s) => `${s.timecode}-${s.end_timecode} ${s.padding}/${s.pre_roll}`)).toEqual(['0:10-0:12 2/2', '0:21-0:31 0/0', '0:52-0:54 2/2']);
    expect(withT[1]).toMatchObject({ speech_windows: [], moment_ids: [] });
    expect(momentSegments([a], keysOf([a]), none, false)).toHaveLength(2);
    expect(momentSegments([a], new Set(), none, true)).toEqual([]);
  });
});

describe('story', () => {
  const a = res('A.MP4', {
    highlights: [
      { timecode: '0:10', end_timecode: '0:12', category: 'crash', excitement: 9, description: 'crash' },
      { timecode: '0:30', end_timecode: '0:40', category: 'speed', excitement: 5, description: 'two' },
      { timecode: '0:41', end_timecode: '0:50', category: 'speed', excitement: 5, description: 'three' },
    ],
    speech: [{ timecode: '1:20', end_timecode: '1:25', kind: 'dialogue', description: 'talk' }],
  });

  it('matches by overlap, else within 5 s, else speech, else nothing', () => {
    const at = (start: string, end: string) => beatMoment({ beat: 'climax', clip: 'A.MP4', timecode: start, end_timecode: end }, [a]);
    expect(at('0:38', '0:44').highlight?.description).toBe('three'); // 3 s of overlap beat 2 s
    expect(at('0:37', '0:44').highlight?.description).toBe('two'); // a tie: the first
    expect(at('0:35', '0:43').highlight?.description).toBe('two'); // 5 s beats 2 s
    expect(at('0:16', '0:20').highlight?.description).toBe('crash'); // 4 s after it
    expect(at('0:18', '0:20').highlight).toBeUndefined(); // 6 s after: not the highlight
    expect(at('1:29', '1:30').speech?.description).toBe('talk'); // speech 4 s before
    expect(at('2:00', '2:05').key).toBeNull();
    expect(beatMoment({ beat: 'transition', clip: 'A.MP4', timecode: '0:55' }, [a]).key).toBe('transition:A.MP4:0:55');
    expect(bestMatch([], 0, 1)).toBeUndefined();
    expect(beatRole('climax')).toEqual({ label: 'Climax', color: '#FF2D8A' });
    expect(beatRole('mystery')).toEqual({ label: 'mystery', color: '#666' });
  });

  it('three included beats counted; a left-out beat does not count', () => {
    const beats: StoryBeat[] = [
      { beat: 'climax', clip: 'A.MP4', timecode: '0:10', end_timecode: '0:20' },
      { beat: 'rising', clip: 'A.MP4', timecode: '0:30', end_timecode: '0:40' },
      { beat: 'transition', clip: 'A.MP4', timecode: '0:55', end_timecode: '1:05' },
    ];
    const keys = storyKeys(beats, [a]);
    expect(keys).toHaveLength(3);
    expect(storyCounts(beats, [a], new Set(keys))).toEqual({ included: 3, total: 3 });
    // The story as it stands is the cut: a filter that unchecks a beat's moment does not take it out.
    expect(storyCounts(beats, [a], new Set())).toEqual({ included: 3, total: 3 });
    // Taken out of the story by the rider: out of the count and the export, whatever is checked.
    const edited = beats.map((b, i) => (i === 1 ? { ...b, excluded: true } : b));
    expect(storyCounts(edited, [a], new Set(keys))).toEqual({ included: 2, total: 3 });
    expect(beatIncluded(edited[1], [a], new Set(keys))).toBe(false);
    // A beat that matches no moment counts as the export takes it: in.
    expect(storyCounts([{ clip: 'A.MP4', timecode: '3:00', end_timecode: '3:04' }], [a], new Set())).toEqual({
      included: 1,
      total: 1,
    });
  });

  it('beats move and trim as the rider edits them', () => {
    const beats: StoryBeat[] = [{ order: 1 }, { order: 2 }, { order: 3 }];
    // A moved beat takes its new place, and every beat's order is its place again.
    const tagged = beats.map((b) => ({ ...b, beat: `was ${b.order}` }));
    expect(movedBeat(tagged, 2, 0).map((b) => `${b.order} ${b.beat}`)).toEqual(['1 was 3', '2 was 1', '3 was 2']);
    expect(movedBeat(tagged, 0, 1).map((b) => `${b.order} ${b.beat}`)).toEqual(['1 was 2', '2 was 1', '3 was 3']);
    expect(movedBeat(beats, 0, -1)).toBe(beats);
    expect(movedBeat(beats, 2, 9)).toBe(beats);
    const beat: StoryBeat = { clip: 'A.MP4', timecode: '0:10', end_timecode: '0:20' };
    const cases: [string, string, number | null, StoryBeat | string][] = [
      ['0:12', '0:18', 60, { ...beat, timecode: '0:12', end_timecode: '0:18', trimmed: true }],
      [' 1:00:02 ', '1:00:09.5', null, { ...beat, timecode: '1:00:02', end_timecode: '1:00:09.5', trimmed: true }],
      ['0:18', '0:12', 60, 'The end comes after the start.'],
      ['12', '0:18', 60, 'Times look like 1:05 or 1:02:05.'],
      ['1:10', '1:20', 60, 'The clip ends before that start.'],
      ['0:50', '1:05', 60, 'The clip ends at 1:00.'],
    ];
    for (const [start, end, clip, want] of cases) expect(trimmedBeat(beat, start, end, clip)).toEqual(want);
  });

  it('beats 0:10-0:12 and 0:14-0:16 of one clip merge into one segment', () => {
    const b = res('B.MP4', {
      highlights: [
        { timecode: '0:10', end_timecode: '0:12', category: 'scenery', excitement: 3, description: 'x' },
        { timecode: '0:14', end_timecode: '0:16', category: 'scenery', excitement: 3, description: 'y' },
      ],
    });
    const beats: StoryBeat[] = [
      { beat: 'opener', clip: 'B.MP4', timecode: '0:10', end_timecode: '0:12' },
      { beat: 'opener', clip: 'B.MP4', timecode: '0:14', end_timecode: '0:16' },
      { beat: 'opener', clip: 'GONE.MP4', timecode: '0:01', end_timecode: '0:02' },
    ];
    const segs = storySegments(beats, [b], none);
    expect(segs.map((s) => `${s.timecode}-${s.end_timecode}`)).toEqual(['0:10-0:16']);
    expect(secondsText(3725.9)).toBe('1:02:05');
  });
});

describe('a timeline file name', () => {
  const now = new Date('2026-12-15T23:59:00Z');
  it.each([
    ['Ridge Loop', 'kdenlive', 'Ridge Loop.kdenlive'],
    ['  Été: "run" 1/2  ', 'mlt', 'Été run 1 2.mlt'],
    ['...hidden', 'edl', 'hidden.edl'],
    ['', 'fcpxml', 'zelko-highlights-2026-12-15.fcpxml'],
    ['///', 'otio', 'zelko-highlights-2026-12-15.otio'],
  ])('%j for %s', (title, extension, name) => expect(timelineFileName(title, extension, now)).toBe(name));
});

// One plan with the service: the shared table of cases.
describe('the export plan as the service makes it', () => {
  const { cases } = JSON.parse(planCases) as {
    cases: {
      name: string;
      session: { results: ClipResult[]; story?: { beats: StoryBeat[] } };
      choice: { story?: boolean; moment_ids?: string[]; transitions?: boolean };
      pieces: Record<string, unknown>[];
      missing?: string[];
      played?: { windows: [number, number][]; seconds: number; left_out?: number };
    }[];
  };
  it.each(cases)('$name', ({ session, choice, pieces, missing, played }) => {
    const results = session.results;
    const got = (choice.story
      ? storySegments(session.story?.beats ?? [], results, none)
      : momentSegments(results, new Set(choice.moment_ids ?? []), none, choice.transitions === true)
    ).map(({ overlay_speed: _s, overlay_altitude: _a, overlay_gforce: _g, ...rest }) => rest);
    expect(got).toEqual(pieces);
    if (!played) return;
    const gone = new Set(missing ?? []);
    const reachable = got.filter((p) => !gone.has(p.video_path)) as Segment[];
    const windows = reachable.map((p) => {
      const r = results.find((x) => x.video_path === p.video_path);
      const d = typeof r?.video_info?.duration === 'number' ? r.video_info.duration : null;
      return segmentWindow(wholeTimecodeSeconds(p.timecode), wholeTimecodeSeconds(p.end_timecode), p.pre_roll, p.padding, d);
    });
    expect(windows).toEqual(played.windows);
    expect(exportSeconds(reachable, results, { title: false, watermark: false })).toBe(played.seconds);
    expect(got.length - reachable.length).toBe(played.left_out ?? 0);
  });
});

describe('the level of a moment (the shared cases)', () => {
  const { cases } = JSON.parse(levelCases) as { cases: { moment: Record<string, unknown>; level: number }[] };
  it.each(cases)('$moment', ({ moment, level }) => expect(momentLevel(moment)).toBe(level));
});

describe('isHdrClip', () => {
  it.each([
    [{ color_transfer: 'arib-std-b67' }, true],
    [{ color_transfer: 'smpte2084' }, true],
    [{ color_transfer: 'bt709' }, false],
    [{}, false],
    [undefined, false],
  ])('%j is HDR: %s', (info, hdr) => {
    expect(isHdrClip(info as never)).toBe(hdr);
  });
});

describe('what a story beat plays', () => {
  const a = res('A.MP4', {
    video_info: { duration: 30 },
    highlights: [{ id: 'jump', timecode: '0:10', end_timecode: '0:14', category: 'jump', excitement: 8 }],
  });
  it.each([
    { name: 'an untrimmed beat: lead-in and padding, ended at the clip', beat: { clip: 'A.MP4', timecode: '0:10', end_timecode: '0:29' }, want: { from: 1, to: 30, exact: false } },
    { name: 'a trimmed beat: exactly its times', beat: { clip: 'A.MP4', timecode: '0:10', end_timecode: '0:14', trimmed: true }, want: { from: 10, to: 14, exact: true } },
    { name: 'a beat taken out still says what it would play', beat: { clip: 'A.MP4', timecode: '0:11', end_timecode: '0:13', trimmed: true, excluded: true }, want: { from: 11, to: 13, exact: true } },
    { name: 'a beat of no clip here', beat: { clip: 'B.MP4', timecode: '0:10' }, want: null },
  ])('$name', ({ beat, want }) => expect(beatPlayedWindow(beat as StoryBeat, [a])).toEqual(want));

  it('a moved beat keeps its preview under its new order', () => {
    const beats: StoryBeat[] = [{ order: 1 }, { order: 2 }, { order: 3 }];
    expect(movedPreviews({ '1': 'one.mp4', '2': 'two.mp4', '3': 'three.mp4' }, beats, 2, 0)).toEqual({ '1': 'three.mp4', '2': 'one.mp4', '3': 'two.mp4' });
    expect(movedPreviews({ '2': 'two.mp4' }, beats, 1, 1)).toEqual({ '2': 'two.mp4' });
  });
});
