import { describe, expect, it } from 'vitest';
import { elapsedText, segmentLine, shownPercent, type RenderProgress } from './renderProgress';

const p = (over: Partial<RenderProgress>): RenderProgress => ({
  current: 0, total: null, percent: 0, clip: null, totalSourceSec: null, doneSec: null, ...over,
});

describe('render progress', () => {
  it.each([
    ['segment 3 of 5 at 50 % without timing', p({ current: 2, total: 5, percent: 50 }), 50],
    ['timing: 99.9 of 100 s stays at 99', p({ current: 4, total: 5, percent: 99, totalSourceSec: 100, doneSec: 99.9 }), 99],
    ['timing wins over segments', p({ current: 0, total: 5, percent: 0, totalSourceSec: 200, doneSec: 50 }), 25],
    ['nothing known yet', p({}), 0],
  ])('%s', (_name, progress, shown) => expect(shownPercent(progress)).toBe(shown));

  it.each([
    [p({ current: 2, total: 5 }), '3 / 5'],
    [p({ current: 0, total: null }), '1 / 1'],
    [p({ current: 9, total: 5 }), '5 / 5'],
    [p({ current: 0, total: 5, clip: 'Title card' }), 'Title card'],
    [p({ current: 4, total: 5, clip: 'End card' }), 'End card'],
  ])('segment line %#', (progress, line) => expect(segmentLine(progress)).toBe(line));

  it('elapsed time', () => {
    expect([elapsedText(0), elapsedText(61.7), elapsedText(600)]).toEqual(['0:00', '1:01', '10:00']);
  });
});
