// The shell's entry points that talk to the backend: loading a stored
// session, and the analysis being followed.
import { generateStoryPreviews, loadSession } from '../api/backend';
import type { SessionDocument, Subscription } from '../api/types';
import { clearBanner, openSessionData, showBanner, store, type SessionPlace } from './store';

let following: Subscription | null = null;

// The analysis whose events the interface follows (set when one starts).
export function followAnalysis(subscription: Subscription): void {
  following?.close();
  following = subscription;
}

// Stops following the analysis; its later events change nothing.
export function stopFollowingAnalysis(): void {
  following?.close();
  following = null;
}

let loading = false;

// Opens the session's data (at a place when one is given); a failure shows
// "Session data error".
export function applySession(doc: SessionDocument, place?: SessionPlace): void {
  try {
    openSessionData(doc, place);
  } catch (e) {
    console.error('Failed to apply loaded session:', e);
    showBanner('Session data error', e instanceof Error ? e.message : String(e));
    return;
  }
  const beats = doc.story?.beats;
  if (Array.isArray(beats) && beats.length > 0) {
    generateStoryPreviews(beats, doc.results ?? [])
      .then((answer) => store.set({ storyPreviews: answer.previews ?? {} }))
      .catch(() => {});
  }
}

// Loads a stored session; one at a time (true when this call did the load).
export async function loadStoredSession(id: string, onBusy?: (busy: boolean) => void): Promise<boolean> {
  if (loading) return false;
  loading = true;
  onBusy?.(true);
  try {
    clearBanner();
    let doc: SessionDocument;
    try {
      doc = await loadSession(id);
    } catch (e) {
      console.error('Failed to load session:', e);
      showBanner('Could not load session', e instanceof Error ? e.message : String(e));
      return true;
    }
    // Clips out of reach: the rider finds them or leaves them out first.
    const status = doc.file_status;
    if (status && status.missing_count > 0) {
      store.set({ missingFootage: { doc, sessionId: id, full: status.all_missing } });
      return true;
    }
    applySession(doc);
    return true;
  } finally {
    loading = false;
    onBusy?.(false);
  }
}
