import { describe, expect, it } from 'vitest';
import { clearQuestion, foldUpdateEvent, storageRows, storageTotal, totalSize, updatePercent, updateProgressText } from './settings';
import { helpKeyOf, spotlightRect } from './help';
import { deleteConfirmed, newPasswordProblem, signUpProblem } from './passwords';

describe('storage figures', () => {
  it('lists the known categories that are not empty, in the panel order', () => {
    const rows = storageRows({
      thumbnails: { size_mb: 0.4, count: 12 },
      previews: { size_mb: 1536, count: 40 },
      proxies: { size_mb: 0, count: 0 },
      renders: { size_mb: 0, count: 2 },
      other: { size_mb: 5, count: 1 },
    });
    expect(rows).toEqual([
      { key: 'previews', label: 'Preview clips', text: '40 files, 1.5 GB' },
      { key: 'thumbnails', label: 'Thumbnails', text: '12 files, 0.4 MB' },
      { key: 'renders', label: 'Render work files', text: '2 files, 0 MB' },
    ]);
  });

  it.each([
    [0, '0 MB'],
    [12.6, '13 MB'],
    [1023.4, '1023 MB'],
    [1024, '1.0 GB'],
    [2560, '2.5 GB'],
  ])('a total of %s MB reads %s', (mb, text) => expect(totalSize(mb)).toBe(text));

  it('sums every category of the answer', () => {
    expect(storageTotal({ proxies: { size_mb: 1.5, count: 1 }, logs: { size_mb: 2, count: 1 }, none: undefined })).toBe(3.5);
  });

  it.each([
    ['all', "Clear all cached files? They'll"],
    ['proxies', "Clear proxies? They'll"],
  ])('the question for %s', (key, start) => expect(clearQuestion(key).startsWith(start)).toBe(true));
});

describe('update download', () => {
  const events = [
    { event: 'Started', data: { contentLength: 52428800 } },
    { event: 'Progress', data: { chunkLength: 10485760 } },
    { event: 'Progress', data: { chunkLength: 15728640 } },
  ];
  it('halfway through 50 MB reads 25.0 / 50.0 MB', () => {
    const p = events.reduce(foldUpdateEvent, { downloaded: 0, total: 0 });
    expect(updateProgressText(p)).toBe('25.0 / 50.0 MB');
    expect(updatePercent(p)).toBe(50);
    const done = foldUpdateEvent(p, { event: 'Finished' });
    expect(updatePercent(done)).toBe(100);
  });
  it.each([
    ['no total yet', { downloaded: 500, total: 0 }, 0, 'Preparing…'],
    ['more than the total', { downloaded: 300, total: 200 }, 100, '0.0 / 0.0 MB'],
  ])('%s', (_n, p, percent, text) => {
    expect(updatePercent(p)).toBe(percent);
    expect(updateProgressText(p)).toBe(text);
  });
  it('a start without a length counts from 0 of 0', () =>
    expect(foldUpdateEvent({ downloaded: 9, total: 9 }, { event: 'Started', data: {} })).toEqual({ downloaded: 0, total: 0 }));
});

describe('help', () => {
  it.each([
    [{ screen: 'dropzone', storyView: false, reelsView: false }, 'sessions'],
    [{ screen: 'results', storyView: false, reelsView: false }, 'moments'],
    [{ screen: 'results', storyView: true, reelsView: false }, 'story'],
    [{ screen: 'results', storyView: false, reelsView: true }, 'reels'],
    [{ screen: 'processing', storyView: false, reelsView: false }, null],
    [{ screen: 'login', storyView: false, reelsView: false }, null],
  ] as const)('%j has help %s', (s, key) => expect(helpKeyOf(s)).toBe(key));

  it.each([
    ['inside the window', { top: 100, left: 50, width: 200, height: 40 }, { top: 92, left: 42, width: 216, height: 56 }],
    ['at the very top-left edge', { top: 0, left: 0, width: 100, height: 30 }, { top: 0, left: 0, width: 108, height: 38 }],
    ['3 px from the top', { top: 3, left: 20, width: 10, height: 10 }, { top: 0, left: 12, width: 26, height: 21 }],
  ])('the spotlight %s', (_n, r, out) => expect(spotlightRect(r)).toEqual(out));
});

describe('password rules', () => {
  it.each([
    ['abcde', 'abcde', 'Password must be at least 6 characters', 'Password must be at least 6 characters'],
    ['abcde', 'abcdx', 'Passwords do not match', 'Password must be at least 6 characters'],
    ['abcdef', 'abcdeg', 'Passwords do not match', 'Passwords do not match'],
    ['abcdef', 'abcdef', null, null],
  ])('%s / %s', (pw, confirm, signUp, change) => {
    expect(signUpProblem(pw, confirm)).toBe(signUp);
    expect(newPasswordProblem(pw, confirm)).toBe(change);
  });
  it.each([
    ['DELETE', true],
    ['delete', false],
    ['DELETE ', false],
    ['', false],
  ])('"%s" confirms deletion: %s', (typed, ok) => expect(deleteConfirmed(typed)).toBe(ok));
});

describe('shared music catalogue', () => {
  it('groups by the table vibes in order and leaves out the rest', async () => {
    const { vibeSections } = await import('./music');
    const sections = vibeSections([
      { id: 'a', vibe: 'Drift' },
      { id: 'b', vibe: 'Hammer Down' },
      { id: 'c', vibe: 'Other' },
      { id: 'd' },
      { id: 'e', vibe: 'Drift' },
    ]);
    expect(sections.map((s) => [s.vibe, s.tracks.map((t) => t.id)])).toEqual([
      ['Hammer Down', ['b']],
      ['Drift', ['a', 'e']],
    ]);
  });
  it.each([
    [{ id: 'x', bpm: 120, duration_seconds: 185.4 }, '120 BPM · 3:05'],
    [{ id: 'x', duration_seconds: 59.6 }, 'no BPM · 1:00'],
    [{ id: 'x' }, 'no BPM'],
  ])('%j reads %s', async (t, line) => {
    const { sharedTrackLine } = await import('./music');
    expect(sharedTrackLine(t)).toBe(line);
  });
});
