import { describe, expect, it } from 'vitest';
import { helpKeyOf, spotlightRect } from './help';

describe('help', () => {
  it.each([
    [{ screen: 'dropzone', view: 'moments' }, 'sessions'],
    [{ screen: 'results', view: 'moments' }, 'moments'],
    [{ screen: 'results', view: 'story' }, 'story'],
    [{ screen: 'results', view: 'reels' }, 'reels'],
    [{ screen: 'processing', view: 'moments' }, null],
    [{ screen: 'login', view: 'moments' }, null],
  ] as const)('%j has help %s', (s, key) => expect(helpKeyOf(s)).toBe(key));

  it.each([
    ['inside the window', { top: 100, left: 50, width: 200, height: 40 }, { top: 92, left: 42, width: 216, height: 56 }],
    ['at the very top-left edge', { top: 0, left: 0, width: 100, height: 30 }, { top: 0, left: 0, width: 108, height: 38 }],
    ['3 px from the top', { top: 3, left: 20, width: 10, height: 10 }, { top: 0, left: 12, width: 26, height: 21 }],
  ])('the spotlight %s', (_n, r, out) => expect(spotlightRect(r)).toEqual(out));
});
