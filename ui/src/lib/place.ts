// Where the rider was in a session (its id, the results view, the moment or
// beat selected), kept in local storage so a reload comes back to it.
import type { JobSummary } from '../api/types';

export const PLACE = 'zelko_place';

export type PlaceView = 'moments' | 'story' | 'reels';

export interface Place {
  sessionId: string;
  view: PlaceView;
  // The moment's key (Moments) or the beat's key (Story); null for none.
  selected: string | null;
}

const VIEWS: readonly string[] = ['moments', 'story', 'reels'];
const MAX_TEXT = 2000;

// The stored text of a place.
export function placeText(place: Place): string {
  return JSON.stringify({ session_id: place.sessionId, view: place.view, selected: place.selected });
}

// The place a stored text names, or null for anything damaged or odd.
export function parsePlace(text: string | null): Place | null {
  if (text === null || text.length > MAX_TEXT) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.session_id !== 'string' || !/^[A-Za-z0-9_-]{1,128}$/.test(v.session_id)) return null;
  if (typeof v.view !== 'string' || !VIEWS.includes(v.view)) return null;
  const selected = typeof v.selected === 'string' && v.selected !== '' ? v.selected : null;
  return { sessionId: v.session_id, view: v.view as PlaceView, selected };
}

// Whether a reload opens the place again: not while an analysis of its
// session still runs (the Sessions list shows that job).
export function placeToRestore(place: Place | null, jobs: JobSummary[]): Place | null {
  if (!place) return null;
  const analysing = jobs.some((j) => j.kind === 'analysis' && j.status === 'running' && j.session_id === place.sessionId);
  return analysing ? null : place;
}

// A beat's key: its clip and start, unchanged when beats are moved.
export function beatKey(beat: { clip?: unknown; timecode?: unknown }): string {
  return `${typeof beat.clip === 'string' ? beat.clip : ''}@${typeof beat.timecode === 'string' ? beat.timecode : ''}`;
}

// The index of the beat a key names, the first when none does.
export function beatIndexOf(beats: { clip?: unknown; timecode?: unknown }[], key: string | null): number {
  const i = key === null ? -1 : beats.findIndex((b) => beatKey(b) === key);
  return i < 0 ? 0 : i;
}

// The results in the order the service stored them (the order it films
// them in); results it did not store keep their place after those.
export function inStoredOrder<T extends { video_path: string }>(results: T[], stored: { video_path?: unknown }[]): T[] {
  const order = stored.map((r) => r.video_path);
  const position = (r: T) => {
    const i = order.indexOf(r.video_path);
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  return results.map((r, i) => ({ r, i, p: position(r) })).sort((a, b) => a.p - b.p || a.i - b.i).map((x) => x.r);
}
