// Starting an analysis and following its events (the shell's entry points
// for the Sessions screen and the progress view).
import { preflight, startAnalysis, subscribeProgress } from '../api/backend';
import { accountClient, currentAccessToken } from '../api/auth';
import type { ClipResult, JsonObject, ScannedClip } from '../api/types';
import { withResult, withTelemetry, withThumbnail, type ProgressEntry } from '../lib/progress';
import { followAnalysis, stopFollowingAnalysis } from './session';
import { showBanner, store } from './store';

export interface AnalyzeChoice {
  clips: ScannedClip[];
  sport: string;
  sessionName: string;
  analyzer: 'ai' | 'local';
}

let jobId: string | null = null;
export const currentJobId = () => jobId;

const baseName = (p: string) => p.split('/').pop() ?? p;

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
    case 'done': {
      const story = payload.story as { beats?: unknown } | null | undefined;
      store.set({
        sessionId: typeof payload.session_id === 'string' ? payload.session_id : null,
        story: story && Array.isArray(story.beats) ? (story as never) : s.story,
        storyPreviews: (payload.story_previews as Record<string, string> | undefined) ?? s.storyPreviews,
        storyView: false,
        reelsView: false,
        screen: 'results',
      });
      jobId = null;
      break;
    }
    case 'error': {
      const message = typeof payload.message === 'string' ? payload.message : '';
      if (message !== '') showBanner('Analysis failed', message);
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

// Preflight, then the job; false when the analysis did not start.
export async function analyze(choice: AnalyzeChoice): Promise<boolean> {
  const paths = choice.clips.map((c) => c.path);
  store.set({
    clips: choice.clips.map((c) => ({ filename: c.filename, path: c.path, duration: c.duration })),
    sport: choice.sport,
    results: [],
    progress: {},
    checked: [],
    story: null,
    storyPreviews: {},
    minLevel: 1,
    activeCategories: null,
    storyView: false,
    reelsView: false,
    exportOpen: false,
    analyzer: choice.analyzer,
    sessionLabel: choice.sessionName,
  });
  try {
    const answer = await preflight(paths);
    if (!answer.ok) {
      const bad = answer.invalid_files ?? [];
      const lines = bad.map((f) => `• ${baseName(f.path)} — ${f.reason}`);
      showBanner(`Can't analyze — ${bad.length} file(s) are unreadable`, `${lines.join('\n')}\n\nRemove these files (or fix them) and try again.`);
      return false;
    }
  } catch (e) {
    console.error('[handleAnalyze] preflight failed:', e);
    showBanner('Could not validate files', (e instanceof Error && e.message) || 'Preflight check failed — check backend logs.');
    return false;
  }
  store.set({ screen: 'processing', banner: null });
  try {
    const token = choice.analyzer === 'local' ? null : await currentAccessToken();
    const started = await startAnalysis(paths, choice.sport, null, null, choice.sessionName, token, choice.analyzer);
    jobId = started.job_id;
    followAnalysis(subscribeProgress(started.job_id, onEvent));
    return true;
  } catch (e) {
    console.error('[handleAnalyze] startAnalysis failed:', e);
    showBanner(
      'Could not start analysis',
      (e instanceof Error && e.message) || 'Unknown error — check backend logs at ~/.local/share/Zelko/logs/zelko.log',
    );
    stopFollowingAnalysis();
    store.set({ screen: 'dropzone' });
    return false;
  }
}
