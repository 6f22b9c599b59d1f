import { describe, expect, it } from 'vitest';
import { clipCountText, cutShortText, roundedDuration, formatSize, plural } from './format';

describe('format', () => {
  it.each([
    [0, '0:00'],
    [7.4, '0:07'],
    [59.5, '1:00'],
    [245, '4:05'],
    [3599.4, '59:59'],
    [3600, '1:00:00'],
    [3723, '1:02:03'],
    [-5, '0:00'],
    [Number.NaN, '0:00'],
  ])('duration %s s reads %s', (seconds, shown) => expect(roundedDuration(seconds)).toBe(shown));

  it.each([
    [12.5, '12.5 MB'],
    [1023.9, '1023.9 MB'],
    [1024, '1.0 GB'],
    [1536, '1.5 GB'],
  ])('size %s MB reads %s', (mb, shown) => expect(formatSize(mb)).toBe(shown));

  it('counts words', () => {
    expect(plural(1, 'clip')).toBe('1 clip');
    expect(plural(0, 'clip')).toBe('0 clips');
  });
});

describe('the one clock writer', () => {
  it('rounds or drops the fraction as its caller says, with hours or unbounded minutes', async () => {
    const { clockText, roundedDuration, truncatedDuration, minutesSeconds } = await import('./format');
    const cases: [number, 'nearest' | 'down', boolean, string][] = [
      [59.6, 'nearest', true, '1:00'],
      [59.6, 'down', true, '0:59'],
      [3725, 'down', true, '1:02:05'],
      [3725, 'down', false, '62:05'],
      [-3, 'nearest', true, '0:00'],
      [Number.NaN, 'down', true, '0:00'],
    ];
    for (const [s, rounding, hours, text] of cases) expect(clockText(s, rounding, hours)).toBe(text);
    expect(roundedDuration(8.5)).toBe('0:09');
    expect(truncatedDuration(8.5)).toBe('0:08');  // the service's format_duration
    expect(minutesSeconds(3725)).toBe('62:05');
  });
});

describe('what a session and a clip say of themselves', () => {
  it.each([
    [4, undefined, '4 clips'],
    [1, 1, '1 clip'],
    [2, 4, '2 of 4 clips analysed'],
    [1, 3, '1 of 3 clips analysed'],
  ])('%i analysed of %s: %s', (analysed, total, text) => {
    expect(clipCountText(analysed, total)).toBe(text);
  });

  it('a clip cut short says how much can be read', () => {
    expect(cutShortText({ readable: 16.4, duration: 75 })).toBe('Cut short: only 0:16 of 1:15 can be read');
  });
});
