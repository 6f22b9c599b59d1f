// What the interface does with each of the service's failure codes, by the
// table the service's suite reads too: the sentence it shows and the key it
// offers for a refused request, and how a render and an analysis that end
// with the code end.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import table from '../../../testcases/failure_codes.json?raw';
import { FakeEventSource, fakeFetch, json } from '../testing/fakes';
import { loadSession } from '../api/backend';
import { FAILURE_CODES, riderMessage } from '../lib/messages';
import { analyze } from './analysis';
import { startRenderFlow } from './render';
import { store } from './store';

interface Case {
  code: string;
  statuses: number[];
  ui: { text: string | null; needsKey: boolean; ends: 'cancelled' | 'error' };
}

const cases = (JSON.parse(table) as { codes: Case[] }).codes;
const SENTENCE = 'What the service said, in its own words.';
// The event a job ends with.
const ending = (code: string) => JSON.stringify({ message: SENTENCE, code, category: 'whatever', countable: false });

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  FakeEventSource.opened = [];
  vi.stubGlobal('EventSource', FakeEventSource);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('failure codes', () => {
  it('are the service’s list, in its order', () => {
    expect([...FAILURE_CODES]).toEqual(cases.map((c) => c.code));
  });

  it.each(cases)('$code: a refused request says what the table says', async ({ code, statuses, ui }) => {
    const status = statuses.find((s) => s >= 400) ?? 500;
    vi.stubGlobal('fetch', fakeFetch(() => json({ detail: SENTENCE, code }, status)).fetch);
    const refused = await loadSession('ride').then(
      () => null,
      (e: unknown) => e,
    );
    expect(refused).toMatchObject({ status, code, message: SENTENCE });
    expect(riderMessage(refused)).toEqual({ text: ui.text ?? SENTENCE, needsKey: ui.needsKey });
    // The same failure as a job's event.
    expect(riderMessage(JSON.parse(ending(code)))).toEqual({ text: ui.text ?? SENTENCE, needsKey: ui.needsKey });
  });

  it('decide without the words: a sentence alone is shown as it is', () => {
    const unconfigured = new Error('Gemini access unavailable: set GEMINI_API_KEY to use the direct SDK');
    expect(riderMessage(unconfigured)).toEqual({ text: unconfigured.message, needsKey: false });
    expect(riderMessage({ message: SENTENCE, code: 'a_code_of_a_later_version' })).toEqual({ text: SENTENCE, needsKey: false });
  });

  it.each(cases)('$code: a render that ends with it ends as the table says', async ({ code, ui }) => {
    vi.stubGlobal('fetch', fakeFetch(() => json({ job_id: 'render_1', output_path: '/out.mp4' })).fetch);
    store.set({ renderState: null });
    await startRenderFlow('s1', { moment_ids: ['m1'] }, 1, '1080p', 'high', '', false, {});
    const stream = FakeEventSource.last();
    expect(stream.url).toContain('/render/progress/render_1');
    stream.emit('error', ending(code));
    const state = store.get().renderState;
    expect(state?.status).toBe(ui.ends);
    expect(state?.error).toBe(ui.ends === 'cancelled' ? null : SENTENCE);
    expect(stream.readyState).toBe(FakeEventSource.CLOSED);
  });

  it.each(cases)('$code: an analysis that ends with it ends as the table says', async ({ code, ui }) => {
    vi.stubGlobal(
      'fetch',
      fakeFetch((req) => (req.url.endsWith('/preflight') ? json({ ok: true, invalid_files: [] }) : json({ job_id: 'job_1' }))).fetch,
    );
    const started = await analyze({
      clips: [{ filename: 'a.mp4', path: '/a.mp4', duration: 10 } as never],
      sport: 'mtb',
      sessionName: '',
      analyzer: 'local',
    });
    expect(started).toEqual({ ok: true });
    expect(store.get().screen).toBe('processing');
    FakeEventSource.last().emit('error', ending(code));
    const banner = store.get().banner;
    expect(store.get().screen).toBe('dropzone');
    if (ui.ends === 'cancelled') {
      expect(banner).toEqual({ title: 'Analysis cancelled', detail: SENTENCE });
    } else {
      expect(banner).toEqual({ title: 'Analysis failed', detail: ui.text ?? SENTENCE });
    }
  });
});
