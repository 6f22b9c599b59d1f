// A new rider's first day: the analyzer a new session starts with, what a
// scan left out, the service's errors as sentences, and counts in words.
import { describe, expect, it } from 'vitest';
import { plural, scanProblems } from './format';
import { NO_AI_KEY_TEXT, riderMessage } from './messages';
import { startingAnalyzer } from './persisted';

describe('first day', () => {
  it('starts with the rider’s last choice, else the AI service only when it can be reached', () => {
    const cases: [string | null, boolean, 'ai' | 'local'][] = [
      [null, false, 'local'],
      [null, true, 'ai'],
      ['local', true, 'local'],
      ['ai', false, 'ai'],
      ['nonsense', false, 'local'],
    ];
    for (const [stored, reachable, expected] of cases) expect(startingAnalyzer(stored, reachable)).toBe(expected);
  });

  it('names what a scan left out', () => {
    const cases: [number, { filename: string; reason: string }[], string[], string | null][] = [
      [3, [], [], null],
      [0, [], [], 'No video files found.'],
      [0, [], ['/media/card'], '/media/card does not exist.'],
      [2, [{ filename: 'a.mp4', reason: 'File unreadable' }], [], '1 file could not be read: a.mp4 (File unreadable).'],
      [
        0,
        [{ filename: 'a.mp4', reason: 'x' }, { filename: 'b.MP4', reason: 'y' }],
        ['/p', '/q'],
        '2 paths do not exist: /p, /q. 2 files could not be read: a.mp4 (x), b.MP4 (y).',
      ],
    ];
    for (const [found, unreadable, missing, text] of cases) expect(scanProblems(found, unreadable, missing)).toBe(text);
  });

  it('turns the service’s failures into sentences without variable names or JSON', () => {
    const unconfigured =
      'Gemini access unavailable: set GEMINI_API_KEY to use the direct SDK, or set USE_WORKER_PROXY=1 and sign in to route through the Zelko worker.';
    const cases: [unknown, string, boolean][] = [
      [Object.assign(new Error(unconfigured), { code: 'no_ai_key' }), NO_AI_KEY_TEXT, true],
      [new Error('{"detail": "' + unconfigured + '", "code": "no_ai_key"}'), NO_AI_KEY_TEXT, true],
      [new Error('{"detail": "No moments to render"}'), 'No moments to render', false],
      [new Error('{"detail": ["x"]}'), 'The service gave an answer this version does not understand.', false],
      [new Error('Disk full'), 'Disk full', false],
    ];
    for (const [error, text, needsKey] of cases) {
      const said = riderMessage(error);
      expect(said.text).toBe(text);
      expect(said.needsKey).toBe(needsKey);
      expect(said.text).not.toMatch(/GEMINI_API_KEY|USE_WORKER_PROXY|[{}]/);
    }
  });

  it('counts in words', () => {
    const cases: [number, string, string][] = [
      [0, 'highlight', '0 highlights'],
      [1, 'highlight', '1 highlight'],
      [2, 'highlight', '2 highlights'],
      [1, 'clip', '1 clip'],
    ];
    for (const [n, word, text] of cases) expect(plural(n, word)).toBe(text);
  });
});

describe('local stories', () => {
  it('say when the moments give less than the chosen length', async () => {
    const { lengthShortfall } = await import('./story');
    const cases: [number, string, string | null][] = [
      [49, 'standard', 'Your moments give 0:49; Standard aims for 4–5 min'],
      [119.9, 'short', 'Your moments give 1:59; Short aims for 2–3 min'],
      [120, 'short', null],
      [300, 'extended', 'Your moments give 5:00; Extended aims for 6–8 min'],
      [10, 'unknown', null],
    ];
    for (const [seconds, length, text] of cases) expect(lengthShortfall(seconds, length)).toBe(text);
  });
});
