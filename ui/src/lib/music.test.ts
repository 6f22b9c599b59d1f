import { describe, expect, it } from 'vitest';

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
