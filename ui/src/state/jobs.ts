// The service's running jobs, as the screens that come back to them need
// them: the Sessions list shows what still exports, an opened session
// follows its render again.
import { useEffect, useState } from 'react';
import { listJobs } from '../api/backend';
import { runningExports, type JobSummary } from '../lib/jobs';
import { attachRender } from './render';

const POLL_MS = 2000;

// The jobs the service knows, asked again every two seconds while some
// export still runs.
export function useJobs(): JobSummary[] {
  const [jobs, setJobs] = useState<JobSummary[]>([]);
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = async () => {
      try {
        const answer = await listJobs();
        if (!live) return;
        setJobs(answer.jobs);
        if (runningExports(answer.jobs).length > 0) timer = setTimeout(() => void ask(), POLL_MS);
      } catch (e) {
        console.warn('[jobs] listing failed:', e);
      }
    };
    void ask();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);
  return jobs;
}

// An opened session whose render still runs shows it again.
export async function reattachRenders(sessionId: string): Promise<void> {
  try {
    const { jobs } = await listJobs();
    const render = runningExports(jobs, sessionId).find((j) => j.kind === 'render');
    if (render) attachRender(render);
  } catch (e) {
    console.warn('[jobs] listing failed:', e);
  }
}
