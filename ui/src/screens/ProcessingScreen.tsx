// The analysis progress view: one row per clip from the job's events, the
// overall bar, and "Skip remaining".
import { cancelAnalysis, skipAnalysis } from '../api/backend';
import { useState } from 'react';
import { currentJobId } from '../state/analysis';
import { Spinner } from '../components/chrome';
import { useApp } from '../state/store';
import { overallPercent, phaseInfo, rowStatus } from '../lib/progress';
import { plural } from '../lib/format';
import { syncSummary } from '../lib/cameras';

const QUIET = new Set(['done', 'skipping', 'waiting', 'queued']);

export function ProcessingScreen() {
  const clips = useApp((s) => s.clips);
  const progress = useApp((s) => s.progress);
  const results = useApp((s) => s.results);
  const sync = useApp((s) => s.sync);
  const synced = syncSummary(sync, results);
  const names = clips.map((c) => c.filename);
  const overall = overallPercent(names, progress, results);
  const n = clips.length;

  const [stopping, setStopping] = useState<'skip' | 'cancel' | null>(null);
  const skip = () => {
    if (!window.confirm('Skip remaining clips? Analysis will finish after the current clip completes and save results so far.')) return;
    const job = currentJobId();
    setStopping('skip');
    if (job) void skipAnalysis(job).catch((e) => console.error('[skip] failed:', e));
  };
  const cancel = () => {
    if (!window.confirm('Cancel the analysis now? Clips already analysed are kept in the session; the others can be analysed later.')) return;
    const job = currentJobId();
    setStopping('cancel');
    if (job) void cancelAnalysis(job).catch((e) => console.error('[cancel] failed:', e));
  };

  return (
    <div className="screen processing-screen">
      <div className="processing-head">
        <div>
          <h1 className="display screen-title">
            ANALYZING {n} CLIP{n === 1 ? '' : 'S'}
          </h1>
          <div className="muted">
            {results.length} of {n} complete
          </div>
          {synced && (
            <div className="sync-note mono small" role="status">
              ⇄ {synced}
            </div>
          )}
        </div>
        {results.length < n && (
          <div className="processing-actions">
            {stopping ? (
              <span className="muted small" role="status">
                {stopping === 'skip' ? 'Finishing the current clip…' : 'Cancelling…'}
              </span>
            ) : (
              <>
                <button className="button secondary small" onClick={skip}>
                  Skip remaining
                </button>
                <button className="button secondary small" onClick={cancel}>
                  Cancel
                </button>
              </>
            )}
          </div>
        )}
      </div>
      <div className="overall">
        <div className="overall-line">
          <span className="display">Overall</span>
          <span className="mono">{overall}%</span>
        </div>
        <div className="bar-track">
          <div className={`bar-fill ${overall >= 100 ? 'complete' : ''}`} style={{ width: `${overall}%` }} />
        </div>
      </div>
      <ul className="progress-rows">
        {names.map((name) => {
          const status = rowStatus(name, progress, results);
          const info = phaseInfo(status.phase);
          const done = status.phase === 'done';
          const result = done ? results.find((r) => r.clip === name) : undefined;
          const moments = result ? (result.highlights?.length ?? 0) + (result.speech?.length ?? 0) : 0;
          const line = done ? 100 : status.phase === 'transcoding' ? status.phasePct : status.stage;
          const lineColor = status.phase === 'skipping' || !(status.phase in { waiting: 1, transcoding: 1, queued: 1, uploading: 1, processing: 1, analyzing: 1, done: 1 })
            ? 'var(--neon-magenta)'
            : info.color;
          return (
            <li key={name} className={`progress-row ${status.phase === 'skipping' ? 'skipped' : ''}`} data-phase={status.phase}>
              <div className="progress-row-main">
                {done ? (
                  <span className="check lime" aria-label="done">
                    ✓
                  </span>
                ) : (
                  <span className={`phase-dot ${QUIET.has(status.phase) ? '' : 'active'}`} style={{ background: info.color, color: info.color }} />
                )}
                <span className={`mono clip-name ${done || status.phase === 'waiting' || status.phase === 'queued' ? 'dim' : ''}`}>{name}</span>
                <span className="row-state">
                  {done ? plural(moments, 'highlight') : `${info.label}${status.detail ? ` · ${status.detail}` : ''}`}
                </span>
              </div>
              {status.phase !== 'waiting' && status.phase !== 'queued' && (
                <div className="row-line" style={{ width: `${line}%`, background: lineColor, opacity: done ? 0.4 : 1 }} />
              )}
            </li>
          );
        })}
      </ul>
      {overall >= 100 && (
        <div className="loading-strip">
          <Spinner size={18} /> Loading highlight data...
        </div>
      )}
    </div>
  );
}
