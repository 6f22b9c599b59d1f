import { describe, expect, it } from 'vitest';
import { exportingText, jobPercent, runningExports, type JobSummary } from './jobs';
import { NO_PROGRESS, segmentProgress } from './renderProgress';

const job = (over: Partial<JobSummary>): JobSummary => ({
  job_id: 'render_1', kind: 'render', session_id: 'ride', detail: {}, status: 'running', started_at: 1.8e9,
  progress_event: null, progress: {}, warnings: [], end: null, ...over,
});

describe('jobs found again', () => {
  it('lists the running exports of a session only', () => {
    const jobs = [
      job({ job_id: 'render_a' }),
      job({ job_id: 'reel_b', kind: 'reel' }),
      job({ job_id: 'render_c', status: 'done' }),
      job({ job_id: 'x', kind: 'analysis' }),
      job({ job_id: 'render_d', session_id: 'other' }),
    ];
    expect(runningExports(jobs, 'ride').map((j) => j.job_id)).toEqual(['render_a', 'reel_b']);
    expect(runningExports(jobs).map((j) => j.job_id)).toEqual(['render_a', 'reel_b', 'render_d']);
  });

  it.each([
    ['no event yet', job({}), 0],
    ['by time', job({ progress_event: 'segment', progress: { index: 1, total: 4, total_source_sec: 200, done_sec: 90 } }), 45],
    ['by segments', job({ progress_event: 'segment', progress: { index: 1, total: 4, percent: 50 } }), 38],
    ['joining', job({ progress_event: 'concat', progress: { status: 'concatenating' } }), 99],
  ])('percent: %s', (_name, j, percent) => expect(jobPercent(j)).toBe(percent));

  it('says what a session exports, and nothing when it exports nothing', () => {
    const running = job({ progress_event: 'segment', progress: { total_source_sec: 200, done_sec: 90 } });
    expect(exportingText([running], 'ride')).toBe('Exporting… 45%');
    expect(exportingText([running, job({ job_id: 'reel_2', kind: 'reel' })], 'ride')).toBe('Exporting… 45% (2 exports)');
    expect(exportingText([running], 'other')).toBeNull();
  });

  it('a segment event keeps what it does not say', () => {
    const first = segmentProgress({ index: 0, total: 3, clip: 'a.mp4' }, NO_PROGRESS);
    expect(segmentProgress({ percent: 40, total: 'x' }, first)).toEqual({ ...first, percent: 40 });
  });
});
