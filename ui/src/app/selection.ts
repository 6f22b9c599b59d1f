// The checked moments follow the filters: whenever the results, the level
// minimum or the active categories change outside the Story view, and when
// the Story view is left, every visible moment becomes checked (manual
// checks are replaced).
import { visibleKeys } from '../lib/moments';
import { store, type AppState } from './store';

export function checkVisible(s: AppState = store.get()): void {
  store.set({ checked: visibleKeys(s.results, { minLevel: s.minLevel, active: s.activeCategories }) });
}

export function installCheckedRule(): () => void {
  let last = store.get();
  return store.subscribe(() => {
    const s = store.get();
    const prev = last;
    last = s;
    const filtersChanged = s.results !== prev.results || s.minLevel !== prev.minLevel || s.activeCategories !== prev.activeCategories;
    const leftStory = prev.view === 'story' && s.view !== 'story';
    if ((filtersChanged && s.view !== 'story') || leftStory) checkVisible(s);
  });
}
