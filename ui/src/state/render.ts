// Starting a render and following it (the shell's entry point for the
// export panel and the render dialog).
import { cancelRender, startRender, subscribeRenderProgress, type ExportChoice } from '../api/backend';
import type { RenderOptions, Subscription } from '../api/types';
import { jobFinishing, jobProgress, type JobSummary } from '../lib/jobs';
import { isCancellation } from '../lib/messages';
import { segmentProgress } from '../lib/renderProgress';
import { store, type RenderState } from './store';

let subscription: Subscription | null = null;

const get = () => store.get().renderState;
const patch = (change: Partial<RenderState>) => {
  const now = get();
  if (now) store.set({ renderState: { ...now, ...change } });
};

export async function startRenderFlow(
  sessionId: string,
  choice: ExportChoice,
  // How many pieces the plan has (the dialog's count until the render says).
  pieces: number,
  resolution: string,
  quality: string,
  title: string,
  watermark: boolean,
  options: RenderOptions,
): Promise<void> {
  const state: RenderState = {
    status: 'rendering', current: 0, total: pieces, percent: 0, clip: null, totalSourceSec: null, doneSec: null,
    jobId: null, startedAt: Date.now(), result: null, error: null,
  };
  store.set({ exportOpen: false, renderState: state });
  try {
    const answer = await startRender(sessionId, choice, resolution, quality, title, watermark, options);
    patch({ jobId: answer.job_id });
    follow(answer.job_id);
    // Cancel was pressed before the job's start was answered.
    if (get()?.status === 'cancelling') {
      cancelRender(answer.job_id).catch((e) => console.error('[render] cancel failed:', e instanceof Error ? e.message : e));
    }
  } catch (e) {
    patch({ status: 'error', error: e instanceof Error ? e.message : String(e) });
  }
}

// Follows a job's stream into the render dialog's state.
function follow(jobId: string): void {
  subscription?.close();
  subscription = subscribeRenderProgress(jobId, (name, p) => {
    const now = get();
    if (!now) return;
    if (name === 'segment') {
      patch({ status: now.status === 'cancelling' ? 'cancelling' : 'rendering', ...segmentProgress(p, now) });
    } else if (name === 'warning') {
      if (typeof p.message === 'string') patch({ warnings: [...(now.warnings ?? []), p.message] });
    } else if (name === 'concat') {
      if (now.status !== 'cancelling') {
        patch({ status: 'concatenating', finishing: p.status === 'mixing_music' ? 'mixing' : 'joining' });
      }
    } else if (name === 'done') {
      patch({ status: 'done', result: p as RenderState['result'] });
      endFollowing();
    } else if (name === 'error') {
      const message = typeof p.message === 'string' ? p.message : '';
      if (now.status === 'cancelling' || isCancellation(p)) {
        patch({ status: 'cancelled', error: null });
      } else {
        patch({ status: 'error', error: message });
      }
      endFollowing();
    }
  });
}

// A render of this session that still runs after the page was closed and
// opened again: its dialog comes back where the job is, and follows it on.
// The events the job sent while nobody listened arrive first and move it on.
export function attachRender(job: JobSummary): void {
  if (get() !== null || job.kind !== 'render' || job.status !== 'running') return;
  const finishing = jobFinishing(job);
  store.set({
    renderState: {
      ...jobProgress(job),
      status: finishing ? 'concatenating' : 'rendering',
      finishing: finishing ?? undefined,
      jobId: job.job_id,
      startedAt: job.started_at * 1000,
      result: null,
      error: null,
      warnings: [...job.warnings],
    },
  });
  follow(job.job_id);
}

function endFollowing(): void {
  subscription?.close();
  subscription = null;
}

// "Cancel": the cancel is sent while the job's stream is still followed;
// the job's last event (or the answer, when the job had already ended)
// decides what the dialog says. The stream is closed only after that.
export async function cancelRenderFlow(): Promise<void> {
  const s = get();
  if (!s) return;
  if (!s.jobId) {
    // The job's start has not been answered yet: it is cancelled as soon as
    // it is (see startRenderFlow), and its last event closes the matter.
    patch({ status: 'cancelling' });
    return;
  }
  if (s.status === 'done' || s.status === 'error' || s.status === 'cancelled') return;
  patch({ status: 'cancelling' });
  try {
    const answered = await cancelRender(s.jobId);
    // The job ended before the cancel reached it (its last event, if still on
    // its way, has the final word).
    if (!answered && get()?.status === 'cancelling') patch({ status: 'cancelled' });
  } catch (e) {
    console.error('[render] cancel failed:', e instanceof Error ? e.message : e);
    if (get()?.status === 'cancelling') patch({ status: 'error', error: 'The export could not be cancelled.' });
  }
}

// "Close": the job is cancelled unless it already ended.
export function closeRender(): void {
  const s = get();
  subscription?.close();
  subscription = null;
  if (s?.jobId && s.status !== 'done' && s.status !== 'error' && s.status !== 'cancelled') {
    cancelRender(s.jobId).catch((e) => console.error('[render] cancel failed:', e instanceof Error ? e.message : e));
  }
  store.set({ renderState: null });
}
