// The service's jobs as a page that was closed and opened again finds them
// (GET /api/jobs): which exports still run, for which session, how far.
import { NO_PROGRESS, segmentProgress, shownPercent, type RenderProgress } from './renderProgress';
import type { JobSummary } from '../api/types';
export type { JobKind, JobSummary } from '../api/types';

const isExport = (j: JobSummary) => j.kind === 'render' || j.kind === 'reel';

// Renders and reels still running, of one session when one is named.
export function runningExports(jobs: JobSummary[], sessionId?: string | null): JobSummary[] {
  return jobs.filter((j) => isExport(j) && j.status === 'running' && (sessionId === undefined || j.session_id === sessionId));
}

// How far a render or reel job is, as its dialog would show it.
export function jobProgress(job: JobSummary): RenderProgress {
  return job.progress_event === 'segment' ? segmentProgress(job.progress, NO_PROGRESS) : NO_PROGRESS;
}

// Whether the job is past its segments (joining them, mixing the music).
export function jobFinishing(job: JobSummary): 'joining' | 'mixing' | null {
  if (job.progress_event !== 'concat') return null;
  return job.progress.status === 'mixing_music' ? 'mixing' : 'joining';
}

export function jobPercent(job: JobSummary): number {
  return jobFinishing(job) ? 99 : shownPercent(jobProgress(job));
}

// "Exporting… 45%" for a session's running export (the first when several).
export function exportingText(jobs: JobSummary[], sessionId: string): string | null {
  const running = runningExports(jobs, sessionId);
  if (running.length === 0) return null;
  const percent = Math.max(...running.map(jobPercent));
  const more = running.length > 1 ? ` (${running.length} exports)` : '';
  return `Exporting… ${percent}%${more}`;
}
