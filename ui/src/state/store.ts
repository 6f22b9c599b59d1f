// The state the screens share, held by the app shell: one store, changed only
// through the actions below, read by components with `useApp(selector)`.
// Event handlers of long-lived streams read `store.get()` at the time an
// event arrives, never a value captured when the stream was opened.
import { useSyncExternalStore } from 'react';
import { asSync, type Sync } from '../lib/sync';
import type { TrackInfo } from '../lib/tracks';
import type { ClipResult, SessionDocument, Story } from '../api/types';
import type { ProgressMap } from '../lib/progress';
import type { RenderProgress } from '../lib/renderProgress';
import type { CropPathAnswer } from '../api/types';

export type Screen = 'loading' | 'welcome' | 'login' | 'dropzone' | 'processing' | 'results' | 'error';

export interface User {
  id: string;
  email: string | null;
  // This build signs nobody in: the rider uses the app as its only user.
  local: boolean;
  // "email" or "google" for signed-in riders.
  provider?: string;
}

export interface ImportedClip {
  filename: string;
  path?: string;
  duration?: number;
}

export interface Banner {
  title: string;
  detail: string;
}

// The notice for a session whose footage is (partly) out of reach.
export interface MissingFootage {
  doc: SessionDocument;
  sessionId: string;
  full: boolean;
}

export interface StoryParams {
  length?: string;
  vibe?: string;
  angle?: string | null;
}

export type RenderStatus = 'rendering' | 'concatenating' | 'cancelling' | 'cancelled' | 'done' | 'error';

export interface RenderState extends RenderProgress {
  status: RenderStatus;
  jobId: string | null;
  startedAt: number;
  result: { duration?: string; size_mb?: number; output_path?: string } | null;
  error: string | null;
  // What the job left out and why (a moment of a clip that cannot be found).
  warnings?: string[];
  // What the job does after its segments: joining them, mixing the music.
  finishing?: 'joining' | 'mixing';
}

export interface UpdateOffer {
  version: string;
  notes: string;
  date: string | null;
}

export interface AppState {
  screen: Screen;
  fading: boolean;
  // What the results screen shows.
  view: ResultsView;
  user: User | null;
  clips: ImportedClip[];
  results: ClipResult[];
  // The rider's tracks of the session (a watch's or bike computer's).
  tracks: TrackInfo[];
  // Clips of several cameras lined up by their sound.
  sync: Sync | null;
  progress: ProgressMap;
  sessionId: string | null;
  sessionLabel: string;
  analyzer: string | null;
  sport: string;
  story: Story | null;
  storyPreviews: Record<string, string>;
  storyParams: StoryParams | null;
  generatingStory: boolean;
  storyError: string | null;
  minLevel: number;
  activeCategories: string[] | null; // null: all
  checked: string[];
  // Clips of the session out of reach (video paths): their moments are
  // shown unavailable and never checked.
  unreachable: string[];
  // Clips of the session not analysed yet (a skip or a cancel left them).
  pendingClips: string[];
  exportOpen: boolean;
  helpOpen: boolean;
  settingsOpen: boolean;
  // The section the settings panel opens at (the menu's legal notices, the
  // AI key from the new-session panel).
  settingsSection: 'legal' | 'ai' | null;
  renderState: RenderState | null;
  missingFootage: MissingFootage | null;
  updateOffer: UpdateOffer | null;
  banner: Banner | null;
  clipMapHeight: number | null; // the rider's cap on the clip map, null: its rows up to a share of the window
  crash: string | null;
  // Where the service would crop each stretch for a vertical output (by
  // cropPathKey), null when it could not say; and the crop mode the rider
  // last picked per moment (by moment key).
  cropPaths: Record<string, CropPathAnswer | null>;
  cropModes: Record<string, 'fixed' | 'offset'>;
  // The moment opened in the Moments view (its key) and the beat shown in
  // the Story view (its beat key): a reload comes back to them.
  selectedMoment: string | null;
  selectedBeat: string | null;
}

export const initialState: AppState = {
  screen: 'loading',
  fading: false,
  view: 'moments',
  user: null,
  clips: [],
  results: [],
  tracks: [],
  sync: null,
  progress: {},
  sessionId: null,
  sessionLabel: '',
  analyzer: null,
  sport: 'dirtbike',
  story: null,
  storyPreviews: {},
  storyParams: null,
  generatingStory: false,
  storyError: null,
  minLevel: 1,
  activeCategories: null,
  checked: [],
  unreachable: [],
  pendingClips: [],
  exportOpen: false,
  helpOpen: false,
  settingsOpen: false,
  settingsSection: null,
  renderState: null,
  missingFootage: null,
  updateOffer: null,
  banner: null,
  clipMapHeight: null,
  crash: null,
  cropPaths: {},
  cropModes: {},
  selectedMoment: null,
  selectedBeat: null,
};

type Listener = () => void;

export function createStore<S>(initial: S) {
  let state = initial;
  const listeners = new Set<Listener>();
  return {
    get: () => state,
    set(change: Partial<S> | ((s: S) => Partial<S>)) {
      const patch = typeof change === 'function' ? change(state) : change;
      state = { ...state, ...patch };
      for (const l of [...listeners]) l();
    },
    subscribe(listener: Listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    reset() {
      state = initial;
      for (const l of [...listeners]) l();
    },
  };
}

export const store = createStore<AppState>(initialState);

// A piece of the state; the component renders again when it changes. The
// selector must return state members or primitives (no new objects).
export function useApp<T>(selector: (s: AppState) => T): T {
  return useSyncExternalStore(store.subscribe, () => selector(store.get()));
}

// ----------------------------------------------------------------- actions

export function showBanner(title: string, detail: string): void {
  store.set({ banner: { title, detail } });
}

export function clearBanner(): void {
  store.set({ banner: null });
}

// What leaving a session clears ("Sessions", sign-out).
const sessionCleared: Partial<AppState> = {
  results: [],
  sync: null,
  clips: [],
  checked: [],
  unreachable: [],
  pendingClips: [],
  story: null,
  storyPreviews: {},
  storyParams: null,
  storyError: null,
  sessionId: null,
  sessionLabel: '',
  exportOpen: false,
  view: 'moments',
  cropModes: {},
  selectedMoment: null,
  selectedBeat: null,
};

// "Sessions": back to the Sessions screen with the session put away.
export function goToSessions(): void {
  store.set({ ...sessionCleared, screen: 'dropzone' });
}

// Back to the sign-in panel with everything of the rider put away.
export function showSignIn(): void {
  store.set({
    ...sessionCleared,
    user: null,
    progress: {},
    settingsOpen: false,
    helpOpen: false,
    missingFootage: null,
    renderState: null,
    screen: 'login',
  });
}

// Where an opened session is shown: its view and what is selected there.
export type SessionPlace = Pick<AppState, 'view' | 'selectedMoment' | 'selectedBeat'>;

// A loaded session's data, shown in the Moments view unless a place is given.
export function openSessionData(doc: SessionDocument, place?: SessionPlace): void {
  const results = Array.isArray(doc.results) ? doc.results : [];
  const lastComponent = (p: unknown) => (typeof p === 'string' ? (p.split('/').pop() ?? '') : '');
  store.set({
    sport: typeof doc.sport === 'string' && doc.sport !== '' ? doc.sport : 'dirtbike',
    results,
    tracks: Array.isArray(doc.tracks) ? doc.tracks : [],
    sync: asSync(doc.sync),
    clips: results.map((r) => ({ filename: (typeof r.clip === 'string' && r.clip) || lastComponent(r.video_path) })),
    sessionId: typeof doc.id === 'string' ? doc.id : null,
    sessionLabel: typeof doc.label === 'string' ? doc.label : '',
    analyzer: typeof doc.analyzer === 'string' ? doc.analyzer : null,
    story: doc.story && Array.isArray(doc.story.beats) ? doc.story : null,
    storyParams: doc.story_params ?? null,
    storyPreviews: {},
    unreachable: Array.isArray(doc.file_status?.missing_paths) ? doc.file_status.missing_paths : [],
    pendingClips: Array.isArray(doc.pending_clips) ? doc.pending_clips.filter((p) => typeof p === 'string') : [],
    view: 'moments',
    selectedMoment: null,
    selectedBeat: null,
    minLevel: 1,
    activeCategories: null,
    ...place,
    screen: 'results',
  });
}

export type ResultsView = 'moments' | 'story' | 'reels';

export function showView(view: ResultsView): void {
  store.set({ view });
}

export function currentView(s: AppState): ResultsView {
  return s.view;
}
