import { describe, expect, it } from 'vitest';
import { asCropChoice, choiceFromDrag, cropCentreAt, insidePicture, pathCentreAt } from './crop';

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
