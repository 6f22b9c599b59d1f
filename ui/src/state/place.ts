// The rider's place in a session, kept across reloads: written whenever it
// changes, opened again on start-up.
import { listJobs, loadSession } from '../api/backend';
import { clearFlag, readText, writeText } from '../lib/persisted';
import { parsePlace, placeText, placeToRestore, PLACE } from '../lib/place';
import { checkVisible } from './selection';
import { applySession } from './session';
import { store, type AppState } from './store';

function currentPlaceText(s: AppState): string | null {
  if (s.screen !== 'results' || !s.sessionId) return null;
  const selected = s.view === 'moments' ? s.selectedMoment : s.view === 'story' ? s.selectedBeat : null;
  return placeText({ sessionId: s.sessionId, view: s.view, selected });
}

// Keeps the place in local storage while a session is open; the Sessions
// list (and sign-in) forget it.
export function installPlaceRule(): () => void {
  let last: string | null = null;
  return store.subscribe(() => {
    const s = store.get();
    if (s.screen === 'dropzone' || s.screen === 'login' || s.screen === 'welcome') {
      if (last !== '') clearFlag(PLACE);
      last = '';
      return;
    }
    const text = currentPlaceText(s);
    if (text === null || text === last) return;
    last = text;
    writeText(PLACE, text);
  });
}

// Opens the kept place again once the backend answers: true when it did. A
// session that is gone, has footage out of reach or is still being
// analysed leaves the rider on the Sessions list, without a word.
export async function restorePlace(): Promise<boolean> {
  const place = parsePlace(readText(PLACE));
  if (!place) return false;
  try {
    const { jobs } = await listJobs();
    if (!placeToRestore(place, jobs)) return false;
    const doc = await loadSession(place.sessionId);
    if (doc.file_status && doc.file_status.missing_count > 0) return false;
    const hasStory = Array.isArray(doc.story?.beats);
    applySession(doc, {
      view: place.view === 'story' && !hasStory ? 'moments' : place.view,
      selectedMoment: place.view === 'moments' ? place.selected : null,
      selectedBeat: place.view === 'story' ? place.selected : null,
    });
    // Checked as on any load (the rule checks nothing while the Story view shows).
    checkVisible();
    return store.get().screen === 'results' && store.get().sessionId === place.sessionId;
  } catch (e) {
    console.warn('[place] not restored:', e);
    return false;
  }
}
