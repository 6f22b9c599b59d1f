import { describe, expect, it } from 'vitest';
import { accountsConfigured, buildSettings } from './config';
import { roundedDuration, formatSize, plural } from './format';
import { clearFlag, isFlagSet, setFlag, WELCOME_SEEN, type TextStorage } from './persisted';

class MemoryStorage implements TextStorage {
  values = new Map<string, string>();
  getItem(k: string) {
    return this.values.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.values.set(k, v);
  }
  removeItem(k: string) {
    this.values.delete(k);
  }
}

const broken: TextStorage = {
  getItem: () => {
    throw new Error('denied');
  },
  setItem: () => {
    throw new Error('full');
  },
  removeItem: () => {
    throw new Error('denied');
  },
};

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

describe('persisted flags', () => {
  it('are the text "true", and a storage that fails behaves as empty', () => {
    const s = new MemoryStorage();
    expect(isFlagSet(WELCOME_SEEN, s)).toBe(false);
    setFlag(WELCOME_SEEN, s);
    expect(s.values.get('zelko_welcome_seen')).toBe('true');
    expect(isFlagSet(WELCOME_SEEN, s)).toBe(true);
    s.setItem(WELCOME_SEEN, 'yes');
    expect(isFlagSet(WELCOME_SEEN, s)).toBe(false);
    clearFlag(WELCOME_SEEN, s);
    expect(s.values.has(WELCOME_SEEN)).toBe(false);
    expect(isFlagSet(WELCOME_SEEN, broken)).toBe(false);
    expect(() => setFlag(WELCOME_SEEN, broken)).not.toThrow();
    expect(() => clearFlag(WELCOME_SEEN, broken)).not.toThrow();
    expect(isFlagSet(WELCOME_SEEN, undefined)).toBe(false);
  });
});

describe('build settings', () => {
  it.each([
    [{}, false],
    [{ VITE_ZELKO_AUTH_URL: 'https://auth.example' }, false],
    [{ VITE_ZELKO_AUTH_URL: ' ', VITE_ZELKO_ACCOUNT_URL: ' ' }, false],
    [{ VITE_ZELKO_AUTH_URL: 'https://auth.example', VITE_ZELKO_ACCOUNT_URL: 'https://acct.example' }, false],
    [{ VITE_ZELKO_AUTH_URL: 'https://auth.example', VITE_ZELKO_AUTH_KEY: 'pk', VITE_ZELKO_ACCOUNT_URL: 'https://acct.example/' }, true],
  ])('%j: accounts configured %s', (env, configured) => expect(accountsConfigured(buildSettings(env))).toBe(configured));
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
