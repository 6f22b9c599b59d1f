// Starting an analysis and following its events (the shell's entry points
// for the Sessions screen and the progress view).
import { getAiKeyStatus, loadSession, preflight, startAnalysis, subscribeProgress } from '../api/backend';
import { accountClient, currentAccessToken } from '../api/auth';
import { inDesktopShell, invoke } from '../api/bridge';
import { accountsConfigured } from '../api/config';
import { isCancellation, riderMessage } from '../lib/messages';
import type { ClipResult, JsonObject, ScannedClip } from '../api/types';
import type { TrackInfo } from '../lib/tracks';
import { analysisWarningsNotice, withAngles, withResult, withTelemetry, withThumbnail, type ProgressEntry } from '../lib/progress';
import { inStoredOrder } from '../lib/place';
import { asSync } from '../lib/sync';
import { followAnalysis, loadStoredSession } from './session';
import { setKeepingChecks } from './selection';
import { showBanner, store } from './store';

export interface AnalyzeChoice {
  clips: ScannedClip[];
  sport: string;
  sessionName: string;
  analyzer: 'ai' | 'local';
  tracks?: string[]; // the rider's track files to align with the clips
}

let jobId: string | null = null;
export const currentJobId = () => jobId;
// The job under way completes a stored session ("Analyse the other N").
let continuing = false;
// What the job under way warned of, shown when it ends.
let warnings: string[] = [];

function showWarnings(): void {
  const notice = analysisWarningsNotice(warnings);
  warnings = [];
  if (notice) showBanner(notice.title, notice.detail);
}

const baseName = (p: string) => p.split('/').pop() ?? p;

// The results take the order the service stored them in (the order they were
// filmed), the one the session opens in later.
async function takeStoredOrder(id: string): Promise<void> {
  try {
    const doc = await loadSession(id);
    const s = store.get();
    if (s.sessionId !== id || !Array.isArray(doc.results)) return;
    setKeepingChecks({ results: inStoredOrder(s.results, doc.results) });
  } catch (e) {
    console.warn('[analysis] stored order not read:', e);
  }
}

function onEvent(name: string, payload: JsonObject): void {
  const s = store.get();
  const clipOrder = s.clips.map((c) => c.filename);
  switch (name) {
    case 'transcode':
    case 'analysis': {
      const clip = typeof payload.clip === 'string' ? payload.clip : '';
      store.set({ progress: { ...s.progress, [clip]: { ...payload, event: name } as ProgressEntry } });
      break;
    }
    case 'result':
      store.set({ results: withResult(s.results, payload as unknown as ClipResult, clipOrder) });
      break;
    case 'thumbnail':
      store.set({ results: withThumbnail(s.results, payload) });
      break;
    case 'telemetry_update':
      store.set({ results: withTelemetry(s.results, payload) });
      break;
    case 'sync':
      store.set({ sync: asSync(payload) });
      break;
    case 'angles':
      store.set({ results: withAngles(s.results, payload) });
      break;
    case 'track':
      store.set({ tracks: [...s.tracks.filter((t) => t.path !== payload.path), payload as unknown as TrackInfo] });
      break;
    case 'warning':
      if (typeof payload.message === 'string') warnings.push(payload.message);
      break;
    case 'done': {
      const id = typeof payload.session_id === 'string' ? payload.session_id : null;
      // A session completed by a second run, or one with clips left for
      // later, opens as stored (every result, milestones and sync anew).
      if (id && (continuing || (typeof payload.pending_clips === 'number' && payload.pending_clips > 0))) {
        continuing = false;
        jobId = null;
        void loadStoredSession(id).then(showWarnings);
        break;
      }
      const story = payload.story as { beats?: unknown } | null | undefined;
      store.set({
        sessionId: typeof payload.session_id === 'string' ? payload.session_id : null,
        story: story && Array.isArray(story.beats) ? (story as never) : s.story,
        storyPreviews: (payload.story_previews as Record<string, string> | undefined) ?? s.storyPreviews,
        view: 'moments',
        screen: 'results',
      });
      jobId = null;
      showWarnings();
      if (id) void takeStoredOrder(id);
      break;
    }
    case 'warning': {
      // Something was left out (a clip's telemetry, a step over the whole
      // ride); the analysis goes on to its end.
      const message = typeof payload.message === 'string' ? payload.message : '';
      if (message !== '') showBanner('Part of the analysis was left out', riderMessage(message).text);
      break;
    }
    case 'error': {
      const message = typeof payload.message === 'string' ? payload.message : '';
      continuing = false;
      warnings = [];
      if (isCancellation(payload)) {
        showBanner('Analysis cancelled', message);
        store.set({ screen: 'dropzone' });
        jobId = null;
        break;
      }
      if (message !== '') showBanner('Analysis failed', riderMessage(payload).text);
      // Builds with an account service record the failure there; others
      // report nothing anywhere.
      const category = typeof payload.category === 'string' ? payload.category : 'unknown';
      accountClient()
        ?.logFailure(null, category, message)
        .catch((e) => console.error('[analysis] failure log failed:', e instanceof Error ? e.message : e));
      store.set({ screen: 'dropzone' });
      jobId = null;
      break;
    }
  }
}

// Whether the AI service can be asked: a key of the rider's (kept by the
// app, or given to this run of the service, or the service's own), or a
// signed-in rider of a build with the maker's relay.
export async function aiReachable(): Promise<boolean> {
  const user = store.get().user;
  if (accountsConfigured() && user && !user.local) return true;
  try {
    if (inDesktopShell() && (await invoke<boolean>('has_ai_key'))) return true;
    return (await getAiKeyStatus()).has_key;
  } catch (e) {
    console.error('[analysis] AI key state unreadable:', e instanceof Error ? e.message : e);
    return false;
  }
}

export type StartOutcome = { ok: true } | { ok: false; title: string; message: string; needsKey: boolean };

// Preflight, then the job. Nothing changes on screen until the job has
// started: a failure is answered to the caller, whose form keeps what the
// rider entered.
export async function analyze(choice: AnalyzeChoice): Promise<StartOutcome> {
  const paths = choice.clips.map((c) => c.path);
  try {
    const answer = await preflight(paths);
    if (!answer.ok) {
      const bad = answer.invalid_files ?? [];
      // The file is named first; its path need not be said again in the reason.
      const lines = bad.map((f) => `• ${baseName(f.path)} — ${f.reason.replace(`${f.path}: `, '')}`);
      return {
        ok: false,
        title: `Can't analyze — ${bad.length === 1 ? '1 file is' : `${bad.length} files are`} unreadable`,
        message: `${lines.join('\n')}\n\nRemove these files (or fix them) and try again.`,
        needsKey: false,
      };
    }
  } catch (e) {
    console.error('[handleAnalyze] preflight failed:', e);
    return { ok: false, title: 'Could not validate files', message: riderMessage(e).text, needsKey: false };
  }
  let started: { job_id: string };
  try {
    const token = choice.analyzer === 'local' ? null : await currentAccessToken();
    started = await startAnalysis(paths, choice.sport, null, null, choice.sessionName, token, choice.analyzer, choice.tracks ?? []);
  } catch (e) {
    console.error('[handleAnalyze] startAnalysis failed:', e);
    const said = riderMessage(e);
    return { ok: false, title: 'Could not start analysis', message: said.text, needsKey: said.needsKey };
  }
  store.set({
    clips: choice.clips.map((c) => ({ filename: c.filename, path: c.path, duration: c.duration })),
    sport: choice.sport,
    results: [],
    tracks: [],
    sync: null,
    progress: {},
    checked: [],
    story: null,
    storyPreviews: {},
    minLevel: 1,
    activeCategories: null,
    view: 'moments',
    exportOpen: false,
    analyzer: choice.analyzer,
    sessionLabel: choice.sessionName,
    screen: 'processing',
    banner: null,
  });
  jobId = started.job_id;
  warnings = [];
  followAnalysis(subscribeProgress(started.job_id, onEvent));
  return { ok: true };
}

// "Analyse the other N": the session's clips left for later, analysed as
// the session was (same analyzer), joined to it.
export async function analyzeRest(): Promise<void> {
  const s = store.get();
  if (!s.sessionId || s.pendingClips.length === 0) return;
  const analyzer = s.analyzer === 'local' ? 'local' : 'ai';
  let started: { job_id: string };
  try {
    const token = analyzer === 'local' ? null : await currentAccessToken();
    started = await startAnalysis(s.pendingClips, s.sport, null, null, '', token, analyzer, [], s.sessionId);
  } catch (e) {
    showBanner('Could not start analysis', riderMessage(e).text);
    return;
  }
  store.set({
    clips: s.pendingClips.map((p) => ({ filename: baseName(p), path: p })),
    results: [],
    progress: {},
    exportOpen: false,
    screen: 'processing',
    banner: null,
  });
  continuing = true;
  jobId = started.job_id;
  warnings = [];
  followAnalysis(subscribeProgress(started.job_id, onEvent));
}
