import { describe, expect, it } from 'vitest';
import type { ClipResult } from '../api/types';
import {
  allShownChecked, reactionHolding, categoryColor, categoryCounts, hiddenCount, momentKey, momentRows, presentCategories, rowVisible,
  speechKind, toggleAllShown, toggleCategory, visibleKeys,
} from './moments';
import { wholeTimecodeSeconds } from './timecode';

const result = (clip: string, highlights: object[], speech: object[] = []): ClipResult =>
  ({ clip, video_path: `/ride/${clip}`, highlights, speech }) as unknown as ClipResult;

const results: ClipResult[] = [
  result('B.MP4', [{ timecode: '0:30', end_timecode: '0:40', category: 'Crash', excitement: 9, description: 'Big crash at the bottom of the hill' }]),
  result('A.MP4', [
    { timecode: '1:00', end_timecode: '1:05', category: 'speed', excitement: 5, description: 'Fast' },
    { timecode: '0:10', category: 'scenery', excitement: 8, description: 'View' },
  ], [
    { timecode: '0:20', end_timecode: '0:25', kind: 'chatter', description: 'talk' },
    { timecode: '0:50', end_timecode: '0:52', notable: true, description: 'whoa' },
  ]),
];

describe('timecodes', () => {
  it.each([
    ['4:05', 245], ['1:02:03', 3723], ['0:07.9', 7], ['75:30', 4530], ['5', 0], ['a:b', 0], ['1:2:3:4', 0], [undefined, 0],
  ])('%s reads %s seconds', (text, seconds) => expect(wholeTimecodeSeconds(text)).toBe(seconds));
});

describe('moments', () => {
  it('keys name clip, times, type and the first 20 characters', () => {
    expect(momentKey('A.MP4', { timecode: '0:10', description: 'Rider drops into the steep chute' }, 'technical'))
      .toBe('A.MP4:0:10::technical:Rider drops into the');
    const one = momentKey('A', { timecode: '0:01', end_timecode: '0:02', description: '12345678901234567890-first' }, 'x');
    const two = momentKey('A', { timecode: '0:01', end_timecode: '0:02', description: '12345678901234567890-second' }, 'x');
    expect(one).toBe(two);
  });

  it.each([
    [{ kind: 'to_camera' }, 4, 'To Camera'],
    [{ kind: 'reaction' }, 3, 'Reaction'],
    [{ kind: 'dialogue' }, 2, 'Dialogue'],
    [{ kind: 'chatter' }, 1, 'Chatter'],
    [{ notable: true }, 3, 'Notable'],
    [{}, 1, null],
  ])('speech %j has level %s', (s, level, label) => {
    expect(speechKind(s as never)).toMatchObject({ level, label });
  });

  it('rows follow the import order, then time; filters hide by level and category', () => {
    const rows = momentRows(results, ['A.MP4', 'B.MP4']);
    expect(rows.map((r) => `${r.clip} ${r.timecode} ${r.type}`)).toEqual([
      'A.MP4 0:10 scenery', 'A.MP4 0:20 speech', 'A.MP4 0:50 speech', 'A.MP4 1:00 speed', 'B.MP4 0:30 crash',
    ]);
    expect(momentRows(results, ['B.MP4'])[0].clip).toBe('B.MP4'); // unknown clips last
    const at = (min: number, active: string[] | null = null) =>
      rows.filter((r) => rowVisible(r, { minLevel: min, active })).map((r) => `${r.clip} ${r.timecode}`);
    expect(at(2)).toEqual(['A.MP4 0:10', 'A.MP4 0:50', 'A.MP4 1:00', 'B.MP4 0:30']); // chatter gone at 2
    expect(at(4)).toEqual(['A.MP4 0:10', 'A.MP4 1:00', 'B.MP4 0:30']); // notable gone at 4
    expect(at(8)).toEqual(['A.MP4 0:10', 'B.MP4 0:30']);
    expect(at(1, ['speech'])).toEqual(['A.MP4 0:20', 'A.MP4 0:50']);
    expect(at(1, [])).toEqual([]);
    expect(visibleKeys(results, { minLevel: 8, active: null }).sort()).toEqual(
      ['A.MP4:0:10::scenery:View', 'B.MP4:0:30:0:40:crash:Big crash at the bot'],
    );
  });

  it('present categories in table order, and their counts', () => {
    expect(presentCategories(results)).toEqual(['crash', 'scenery', 'speed', 'speech']);
    expect(categoryCounts(results)).toEqual({ crash: 1, speed: 1, scenery: 1, speech: 2 });
  });

  it('climbs and descents of the local analysis have categories of their own', () => {
    const ride = [result('DJI.MP4', [
      { timecode: '0:07', end_timecode: '0:52', category: 'climb', excitement: 6, description: 'Climb of 120 m in 0:40' },
      { timecode: '1:10', end_timecode: '1:40', category: 'descent', excitement: 5, description: 'Descent of 60 m in 0:25' },
    ])];
    expect(presentCategories(ride)).toEqual(['climb', 'descent']);
    expect(categoryColor('climb')).not.toBe(categoryColor('other'));
    expect(categoryColor('descent')).not.toBe(categoryColor('other'));
  });

  it.each([
    { name: 'all active: all but this one', active: null, toggle: 'crash', next: ['scenery', 'speed', 'speech'] },
    { name: 'the last active one off: all again', active: ['crash'], toggle: 'crash', next: null },
    { name: 'one off', active: ['crash', 'speed'], toggle: 'speed', next: ['crash'] },
    { name: 'one on', active: ['crash'], toggle: 'speed', next: ['crash', 'speed'] },
    { name: 'the last missing one on: all', active: ['crash', 'scenery', 'speed'], toggle: 'speech', next: null },
  ])('toggling a category: $name', ({ active, toggle, next }) => {
    expect(toggleCategory(active, toggle, presentCategories(results))).toEqual(next);
  });

  it('counts hidden categories and toggles the shown rows', () => {
    const present = presentCategories(results);
    expect(hiddenCount(null, present)).toBe(0);
    expect(hiddenCount(['crash'], present)).toBe(3);
    const rows = momentRows(results, ['A.MP4', 'B.MP4']);
    const shown = rows.slice(0, 2);
    let checked = new Set<string>([rows[0].key]);
    expect(allShownChecked(shown, checked)).toBe(false);
    checked = toggleAllShown(shown, checked);
    expect(allShownChecked(shown, checked)).toBe(true);
    checked.add(rows[4].key);
    checked = toggleAllShown(shown, checked);
    expect([...checked]).toEqual([rows[4].key]); // hidden rows keep their state
    expect(allShownChecked([], checked)).toBe(false);
  });
});

describe('speech inside a reaction', () => {
  const clip = {
    clip: 'A.MP4', video_path: '/r/A.MP4', video_info: { duration: 60 },
    highlights: [
      { timecode: '0:10', end_timecode: '0:16', category: 'reaction', excitement: 8, description: 'Loud reaction' },
      { timecode: '0:30', end_timecode: '0:34', category: 'speed', excitement: 6, description: 'Fast' },
    ],
    speech: [
      { timecode: '0:11', end_timecode: '0:14', kind: 'reaction', description: 'Whoa, did you see that?' },
      { timecode: '0:31', end_timecode: '0:33', kind: 'dialogue', description: 'Keep left' },
      { timecode: '0:40', end_timecode: '0:45', kind: 'dialogue', description: 'Lunch?' },
    ],
  } as unknown as ClipResult;

  it('is listed once, as the reaction carrying its words; other speech stays', () => {
    const rows = momentRows([clip], ['A.MP4']);
    expect(rows.map((r) => [r.type, r.description, r.quote])).toEqual([
      ['reaction', 'Loud reaction', 'Whoa, did you see that?'],
      ['speed', 'Fast', undefined],
      ['speech', 'Keep left', undefined],
      ['speech', 'Lunch?', undefined],
    ]);
    expect(reactionHolding(clip, clip.speech[0])).toBe(clip.highlights[0]);
    expect(reactionHolding(clip, clip.speech[1])).toBeNull();
    expect(categoryCounts([clip]).speech).toBe(2);
    expect(visibleKeys([clip], { minLevel: 1, active: null })).toHaveLength(4);
  });
});
