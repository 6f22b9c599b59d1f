import { describe, expect, it } from 'vitest';
import cropCases from '../../../testcases/crop_choice.json?raw';
import { asCropChoice, choiceFromDrag, cropCentreAt, insidePicture, pathCentreAt, reelCropRows } from './crop';
import { momentRows } from './moments';

const share = 0.3164;
const keys: [number, number][] = [[0, 0.2], [4, 0.5], [8, 0.8]];

describe('vertical crop', () => {
  it.each([
    ['before the path', -1, 0.2],
    ['on a key', 4, 0.5],
    ['between keys', 2, 0.35],
    ['after the path', 9, 0.8],
  ])('follows the path %s', (_name, t, x) => expect(pathCentreAt(keys, t)).toBeCloseTo(x, 9));

  it.each([
    ['no choice: the path', null, 0, 0.2],
    ['held at one place', { mode: 'fixed', x: 0.6 } as const, 7, 0.6],
    ['held past the edge: where it still fits', { mode: 'fixed', x: 0.99 } as const, 7, 1 - share / 2],
    ['the path shifted', { mode: 'offset', x: 0.1 } as const, 2, 0.45],
  ])('%s', (_name, choice, t, x) => expect(cropCentreAt(keys, choice, share, t)).toBeCloseTo(x, 9));

  it('turns a drag into the chosen kind of choice, and reads only valid ones', () => {
    expect(choiceFromDrag('fixed', 0.7, keys, share, 2)).toEqual({ mode: 'fixed', x: 0.7 });
    expect(choiceFromDrag('offset', 0.45, keys, share, 2)).toEqual({ mode: 'offset', x: 0.1 });
    expect(choiceFromDrag('fixed', 0.01, keys, share, 2).x).toBeCloseTo(share / 2, 4);
    expect(pathCentreAt([], 3)).toBe(0.5);
    expect(insidePicture(0.3, 1)).toBe(0.5);
    expect(asCropChoice({ mode: 'fixed', x: 0.3 })).toEqual({ mode: 'fixed', x: 0.3 });
    for (const bad of [null, {}, { mode: 'sideways', x: 0 }, { mode: 'fixed', x: '0.3' }, { mode: 'offset', x: NaN }]) {
      expect(asCropChoice(bad)).toBeNull();
    }
  });
});

describe("a reel's moments", () => {
  const results = [
    { video_path: '/r/a.mp4', highlights: [
      { timecode: '0:01', end_timecode: '0:04', description: 'drop', excitement: 9 },
      { timecode: '0:06', end_timecode: '0:08', description: 'berm', excitement: 5 },
      { timecode: '0:20', end_timecode: '0:20', description: 'pin', excitement: 4 },
    ], speech: [{ timecode: '0:01', end_timecode: '0:09', description: 'words' }] },
    { video_path: '/r/b.mp4', highlights: [{ timecode: '0:02', end_timecode: '0:05', description: 'jump', excitement: 7 }] },
  ];
  const rows = momentRows(results as never, []);
  const names = (moments: { video_path: string; timecode: string; end_timecode: string }[]) =>
    reelCropRows(moments, rows).map((r) => r.description);

  it.each([
    ['cut exactly as the highlights', [['/r/a.mp4', '0:01', '0:04'], ['/r/b.mp4', '0:02', '0:05']], ['drop', 'jump']],
    ['a beat over most of one highlight', [['/r/a.mp4', '0:03', '0:08']], ['berm']],
    ['two beats over one highlight: once', [['/r/a.mp4', '0:00', '0:03'], ['/r/a.mp4', '0:02', '0:04']], ['drop']],
    ['a highlight of no length inside the cut', [['/r/a.mp4', '0:18', '0:22']], ['pin']],
    ['no overlap: the nearest within 5 s, as a story beat shows it', [['/r/a.mp4', '0:10', '0:15']], ['berm']],
    ['no highlight within 5 s, or another clip', [['/r/a.mp4', '0:30', '0:40'], ['/r/c.mp4', '0:01', '0:04']], []],
  ])('%s', (_name, cuts, expected) => {
    expect(names((cuts as string[][]).map(([video_path, timecode, end_timecode]) => ({ video_path, timecode, end_timecode })))).toEqual(expected);
  });
});

describe('where the crop sits (the shared cases)', () => {
  const table = JSON.parse(cropCases) as {
    centres: { name: string; keys: [number, number][]; choice: unknown; share: number; t: number; centre: number }[];
    choices: { choice: unknown; valid: boolean }[];
  };
  it.each(table.centres)('$name', (c) => expect(cropCentreAt(c.keys, asCropChoice(c.choice), c.share, c.t)).toBeCloseTo(c.centre, 9));
  it.each(table.choices)('choice %#', (c) => expect(asCropChoice(c.choice) !== null).toBe(c.valid));
});
