// The render progress dialog: following the job to its end, cancel, failure,
// and on success the finished file: shown in its folder, shared, or (in a
// plain browser) downloaded from the backend.
import { useEffect, useRef, useState } from 'react';
import { API_BASE } from '../api/backend';
import { inDesktopShell, invoke } from '../api/bridge';
import { Spinner } from '../components/chrome';
import { cancelRenderFlow, closeRender } from '../state/render';
import { useApp } from '../state/store';
import { elapsedText, segmentLine, shownPercent } from '../lib/renderProgress';

const INSTAGRAM = 'https://www.instagram.com/';
const TIKTOK_UPLOAD = 'https://www.tiktok.com/upload';

function openSite(url: string) {
  window.open(url, '_blank', 'noopener,noreferrer');
}

// The share menu of a finished file. On this desktop: the share portal,
// "Show in folder", "Copy path", and the sites' upload pages.
export function ShareMenu({ getPath, onClose }: { getPath: () => Promise<string>; onClose: () => void }) {
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState<string | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  const shell = inDesktopShell();
  useEffect(() => {
    const outside = (e: MouseEvent) => ref.current && !ref.current.contains(e.target as Node) && onClose();
    const escape = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('mousedown', outside);
    window.addEventListener('keydown', escape);
    return () => {
      window.removeEventListener('mousedown', outside);
      window.removeEventListener('keydown', escape);
    };
  }, [onClose]);
  const run = (id: string, action: (path: string) => Promise<void>, close = true) => async () => {
    setRunning(id);
    setError(null);
    try {
      const path = await getPath();
      if (!path) throw new Error('No file to share yet. Generate the reel first.');
      await action(path);
      if (close) onClose();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setRunning(null);
    }
  };
  const reveal = (path: string) => invoke('reveal_in_finder', { path }).then(() => undefined);
  // Drawn, not a character: no font of every desktop has a "copy" sign.
  const copyIcon = (
    <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true">
      <path fill="currentColor" d="M16 1H4a2 2 0 0 0-2 2v14h2V3h12V1zm3 4H8a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2V7a2 2 0 0 0-2-2zm0 16H8V7h11v14z" />
    </svg>
  );
  const entries: { id: string; icon: React.ReactNode; label: string; hint?: string; action: (path: string) => Promise<void> }[] = [
    { id: 'share', icon: '↗', label: shell ? 'Share…' : 'Share… (app only)', hint: 'Send with the apps of this desktop', action: (p) => invoke('share_file', { path: p }).then(() => undefined) },
    { id: 'folder', icon: '◉', label: 'Show in folder', action: reveal },
    { id: 'copy', icon: copyIcon, label: 'Copy path', action: (p) => navigator.clipboard.writeText(p) },
    { id: 'instagram', icon: '▶', label: 'Post to Instagram', hint: 'Opens the site; drag the shown file in', action: async (p) => {
      await reveal(p).catch(() => {});
      openSite(INSTAGRAM);
    } },
    { id: 'tiktok', icon: '◆', label: 'Post to TikTok', hint: 'Opens TikTok’s web upload page', action: async (p) => {
      await reveal(p).catch(() => {});
      openSite(TIKTOK_UPLOAD);
    } },
  ];
  return (
    <div ref={ref} className="share-menu panel" role="menu">
      {entries.map((e) => (
        <button key={e.id} role="menuitem" className="share-entry" disabled={!shell || running !== null} onClick={() => void run(e.id, e.action)()}>
          <span className="share-icon">{running === e.id ? '…' : e.icon}</span>
          <span>
            {e.label}
            {e.hint && <span className="muted small share-hint">{e.hint}</span>}
          </span>
        </button>
      ))}
      {error && <div className="share-error">{error}</div>}
    </div>
  );
}

export function RenderDialog() {
  const state = useApp((s) => s.renderState);
  const [now, setNow] = useState(Date.now());
  const [sharing, setSharing] = useState(false);
  const ended = state?.status === 'done' || state?.status === 'error' || state?.status === 'cancelled';
  // The clock ticks every second whatever the progress events do: its
  // timer depends only on whether the job runs, not on each event.
  const running = state !== null && !ended;
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [running]);
  if (!state) return null;
  const elapsed = Math.max(0, (now - state.startedAt) / 1000);
  const output = state.result?.output_path;
  const shell = inDesktopShell();
  return (
    <div className="modal-backdrop">
      <div className="modal panel render-dialog" role="dialog" aria-label="Render">
        {state.status === 'rendering' && (
          <>
            <Spinner size={32} />
            <h2 className="display">RENDERING</h2>
            <div className="mono cyan render-clip">{state.clip ?? ''}</div>
            <div className="bar-track thick">
              <div className="bar-fill solid" style={{ width: `${shownPercent(state)}%` }} />
            </div>
            <LeftOut warnings={state.warnings} />
            <div className="render-rows">
              <span>Progress</span>
              <span className="mono">{shownPercent(state)}%</span>
              <span>Segment</span>
              <span className="mono">{segmentLine(state)}</span>
              <span>Elapsed</span>
              <span className="mono">{elapsedText(elapsed)}</span>
            </div>
            <button className="link-button" onClick={() => void cancelRenderFlow()}>
              Cancel
            </button>
          </>
        )}
        {state.status === 'concatenating' && (
          <>
            <Spinner size={32} />
            <h2 className="display">{state.finishing === 'mixing' ? 'MIXING MUSIC' : 'JOINING SEGMENTS'}</h2>
            <p className="muted">Almost done...</p>
            <p className="mono muted">{elapsedText(elapsed)} elapsed</p>
            <button className="link-button" onClick={() => void cancelRenderFlow()}>
              Cancel
            </button>
          </>
        )}
        {state.status === 'cancelling' && (
          <>
            <Spinner size={32} />
            <h2 className="display">CANCELLING</h2>
            <p className="muted">Stopping the export…</p>
          </>
        )}
        {state.status === 'cancelled' && (
          <>
            <div className="done-mark muted">■</div>
            <h2 className="display">Export cancelled</h2>
            <p className="muted">Nothing was written.</p>
            <div className="modal-buttons centered">
              <button className="button secondary" onClick={closeRender}>
                Close
              </button>
            </div>
          </>
        )}
        {state.status === 'done' && (
          <>
            <div className="done-mark lime">✓</div>
            <h2 className="display">EXPORT COMPLETE</h2>
            <p className="muted">
              {state.result?.duration} · {state.result?.size_mb} MB{elapsed > 0 ? ` · rendered in ${elapsedText(elapsed)}` : ''}
            </p>
            <LeftOut warnings={state.warnings} />
            <div className="modal-buttons centered">
              {shell ? (
                <button
                  className="button primary"
                  disabled={!output}
                  title={output ? 'Show the exported video in its folder' : 'No output path returned from render'}
                  onClick={() => output && invoke('reveal_in_finder', { path: output }).catch((e) => console.error('[render] reveal failed:', e))}
                >
                  Show in folder
                </button>
              ) : (
                <a
                  className={`button primary ${output && state.jobId ? '' : 'disabled'}`}
                  href={output && state.jobId ? `${API_BASE}/render/${state.jobId}/file` : undefined}
                  download
                >
                  Download video
                </a>
              )}
              <div className="share-anchor">
                <button
                  className="button secondary"
                  disabled={!output}
                  title={output ? 'Share the video' : 'Share unavailable for this render'}
                  onClick={() => setSharing((s) => !s)}
                >
                  Share ▾
                </button>
                {sharing && output && <ShareMenu getPath={async () => output} onClose={() => setSharing(false)} />}
              </div>
              <button className="button secondary" onClick={closeRender}>
                Close
              </button>
            </div>
            {output && state.jobId && (
              <video
                className="render-result"
                aria-label="The finished video"
                src={`${API_BASE}/render/${state.jobId}/file#t=1`}
                controls
                playsInline
                preload="metadata"
                crossOrigin="anonymous"
              />
            )}
          </>
        )}
        {state.status === 'error' && (
          <>
            <div className="done-mark magenta">✕</div>
            <h2 className="display">RENDER FAILED</h2>
            <p className="failure-text">{state.error}</p>
            <div className="modal-buttons centered">
              <button className="button secondary" onClick={closeRender}>
                Close
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

// What the export left out, in the service's words.
function LeftOut({ warnings }: { warnings?: string[] }) {
  if (!warnings || warnings.length === 0) return null;
  return (
    <ul className="render-warnings" aria-label="Left out">
      {warnings.map((w, i) => (
        <li key={i}>{w}</li>
      ))}
    </ul>
  );
}
