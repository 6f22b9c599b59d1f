import { afterEach, describe, expect, it } from 'vitest';
import type { ClipResult } from '../api/types';
import { momentRows } from '../lib/moments';
import { installCheckedRule, setKeepingChecks } from './selection';
import { store } from './store';

const result = (crop?: { mode: 'fixed'; x: number }): ClipResult[] =>
  [{ clip: 'a.mp4', video_path: '/r/a.mp4', highlights: [
    { timecode: '0:10', end_timecode: '0:14', excitement: 8, description: 'drop', ...(crop ? { crop } : {}) },
    { timecode: '0:40', end_timecode: '0:44', excitement: 6, description: 'berm' },
  ], speech: [] }] as unknown as ClipResult[];

describe('checked moments', () => {
  let stop: () => void = () => undefined;
  afterEach(() => stop());

  it('follow new results, but a change without new findings keeps the rider’s checks', () => {
    store.set({ view: 'moments', results: [], checked: [], minLevel: 1, activeCategories: null });
    stop = installCheckedRule();
    store.set({ results: result() });
    const [drop, berm] = momentRows(store.get().results, []).map((r) => r.key);
    expect(store.get().checked).toEqual([drop, berm]);
    // The rider leaves the berm out, then holds the drop's crop.
    store.set({ checked: [drop] });
    setKeepingChecks({ results: result({ mode: 'fixed', x: 0.3 }), checked: [...store.get().checked] });
    expect(store.get().results[0].highlights[0].crop).toEqual({ mode: 'fixed', x: 0.3 });
    expect(store.get().checked).toEqual([drop]);
    // New findings check every visible moment again.
    store.set({ results: result() });
    expect(store.get().checked).toEqual([drop, berm]);
  });
});
