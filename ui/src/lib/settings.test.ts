import { describe, expect, it } from 'vitest';
import { clearQuestion, foldUpdateEvent, storageRows, storageTotal, totalSize, updatePercent, updateProgressText } from './settings';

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
