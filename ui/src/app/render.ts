// Starting a render and following it (the shell's entry point for the
// export panel and the render dialog).
import { cancelRender, startRender, subscribeRenderProgress, type RenderOptions } from '../api/backend';
import type { JsonObject, Subscription } from '../api/types';
import type { RenderProgress } from '../lib/renderProgress';
import { store } from './store';

export type RenderStatus = 'rendering' | 'concatenating' | 'done' | 'error';

export interface RenderState extends RenderProgress {
  status: RenderStatus;
  jobId: string | null;
  startedAt: number;
  result: { duration?: string; size_mb?: number; output_path?: string } | null;
  error: string | null;
}

let subscription: Subscription | null = null;

const get = () => store.get().renderState as RenderState | null;
const patch = (change: Partial<RenderState>) => {
  const now = get();
  if (now) store.set({ renderState: { ...now, ...change } as unknown as Record<string, unknown> });
};

export async function startRenderFlow(
  segments: JsonObject[],
  resolution: string,
  quality: string,
  title: string,
  watermark: boolean,
  options: RenderOptions,
): Promise<void> {
  const state: RenderState = {
    status: 'rendering', current: 0, total: segments.length, percent: 0, clip: null, totalSourceSec: null, doneSec: null,
    jobId: null, startedAt: Date.now(), result: null, error: null,
  };
  store.set({ exportOpen: false, renderState: state as unknown as Record<string, unknown> });
  try {
    const answer = await startRender(segments, resolution, quality, title, watermark, options);
    patch({ jobId: answer.job_id });
    subscription?.close();
    subscription = subscribeRenderProgress(answer.job_id, (name, p) => {
      const num = (v: unknown, old: number | null) => (typeof v === 'number' ? v : old);
      const now = get();
      if (!now) return;
      if (name === 'segment') {
        patch({
          status: 'rendering',
          current: num(p.index, now.current) ?? 0,
          total: num(p.total, now.total),
          percent: num(p.percent, now.percent) ?? 0,
          clip: typeof p.clip === 'string' ? p.clip : now.clip,
          totalSourceSec: num(p.total_source_sec, now.totalSourceSec),
          doneSec: num(p.done_sec, now.doneSec),
        });
      } else if (name === 'concat') {
        patch({ status: 'concatenating' });
      } else if (name === 'done') {
        patch({ status: 'done', result: p as RenderState['result'] });
      } else if (name === 'error') {
        patch({ status: 'error', error: typeof p.message === 'string' ? p.message : '' });
      }
    });
  } catch (e) {
    patch({ status: 'error', error: e instanceof Error ? e.message : String(e) });
  }
}

// "Cancel" and "Close": the job is cancelled unless it already ended.
export function closeRender(): void {
  const s = get();
  subscription?.close();
  subscription = null;
  if (s?.jobId && s.status !== 'done' && s.status !== 'error') void cancelRender(s.jobId);
  store.set({ renderState: null });
}
