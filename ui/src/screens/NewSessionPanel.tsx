// The panel for a new session: a name and sport, the clips and tracks to
// analyse (scanned from a folder or picked), and the analyser to use.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ANALYZER, readText, startingAnalyzer, writeText } from '../lib/persisted';
import { pickFolder, scanFiles, syncPreview } from '../api/backend';
import { inDesktopShell, invoke, onShellEvent } from '../api/bridge';
import type { ScannedClip, SessionSummary } from '../api/types';
import { aiReachable, analyze } from '../state/analysis';
import { Spinner } from '../components/chrome';
import { store, useApp } from '../state/store';
import { formatCost, estimateAnalysis } from '../lib/estimate';
import { cutShortText, roundedDuration, formatSize, localDate, plural, scanProblems } from '../lib/format';
import { syncSummary } from '../lib/cameras';
import { asSync } from '../lib/sync';
import { describeTrack, spanBar, strayText, trackCoverage, type TrackInfo } from '../lib/tracks';

const uniqueByPath = (clips: ScannedClip[]) => clips.filter((c, i) => clips.findIndex((x) => x.path === c.path) === i);

const PLAIN_BROWSER_HINT = "In a browser, type or paste the folder's path into the box below and press Scan.";

// The rider's tracks dropped with the clips: what each holds, and which
// clips it covers on one bar of time.
function TrackList({ tracks, clips, onRemove }: { tracks: TrackInfo[]; clips: ScannedClip[]; onRemove: (path: string) => void }) {
  return (
    <div className="track-list" aria-label="Tracks">
      {tracks.map((t) => {
        const coverage = trackCoverage(t, clips);
        const bar = coverage && coverage.clipSpans.length > 0 ? spanBar(t, coverage) : null;
        const covers = t.error
          ? ''
          : coverage === null
            ? 'the clips carry no recording time: aligned when analysed'
            : coverage.covered.length > 0
              ? `covers ${coverage.covered.length} of ${plural(clips.length, 'clip')}`
              : 'covers none of these clips';
        return (
          <div className={`import-track ${t.error ? 'broken' : ''}`} key={t.path}>
            <div className="track-head">
              <span className="track-name mono">{t.name}</span>
              <span className="muted small">{describeTrack(t)}</span>
              <span className="muted small track-covers">{covers}</span>
              <button className="icon-button" title="Remove this track" aria-label={`Remove ${t.name}`} onClick={() => onRemove(t.path)}>
                ×
              </button>
            </div>
            {t.warning && (
              <div className="track-warning small" role="note">
                {t.warning}
              </div>
            )}
            {bar && (
              <div className="track-bar" aria-hidden="true">
                {bar.track && (
                  <span className="track-span" style={{ left: `${bar.track[0] * 100}%`, width: `${Math.max(0.5, (bar.track[1] - bar.track[0]) * 100)}%` }} />
                )}
                {bar.clips.map((c, i) => (
                  <span
                    key={i}
                    className={`clip-span ${c.covered ? 'covered' : ''}`}
                    title={c.filename}
                    style={{ left: `${c.from * 100}%`, width: `${Math.max(0.6, (c.to - c.from) * 100)}%` }}
                  />
                ))}
              </div>
            )}
            {bar && bar.strays.length > 0 && (
              <ul className="track-strays small" aria-label="Clips apart from the ride">
                {bar.strays.map((c, i) => (
                  <li key={i} className="mono">
                    <span className={`stray-mark ${c.covered ? 'covered' : ''}`} aria-hidden="true" />
                    {strayText(c)}
                  </li>
                ))}
              </ul>
            )}
          </div>
        );
      })}
    </div>
  );
}

// Clips of several cameras among those listed, heard before the analysis:
// "3 clips synced across 2 cameras", or null. Asked again whenever the list
// changes (a moment after, so that a burst of changes asks once).
const MAX_SYNC_PREVIEW = 24;
function useSyncPreview(clips: ScannedClip[]): string | null | 'listening' {
  const [said, setSaid] = useState<string | null | 'listening'>(null);
  const key = clips.map((c) => c.path).join('\n');
  useEffect(() => {
    if (clips.length < 2 || clips.length > MAX_SYNC_PREVIEW) {
      setSaid(null);
      return;
    }
    let live = true;
    setSaid('listening');
    const timer = setTimeout(() => {
      syncPreview(clips.map((c) => c.path))
        .then((answer) => {
          if (!live) return;
          const results = clips.map((c) => ({ video_path: c.path, video_info: { duration: c.duration }, highlights: [], speech: [] }));
          setSaid(syncSummary(asSync(answer), results));
        })
        .catch((e) => {
          console.error('[import] lining up the cameras failed:', e instanceof Error ? e.message : e);
          if (live) setSaid(null);
        });
    }, 400);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // The list's paths are what matters.
  }, [key]);
  return said;
}

export function NewSessionPanel({ sessions, onClose, onOpen }: { sessions: SessionSummary[]; onClose: () => void; onOpen: (id: string) => void }) {
  const [name, setName] = useState('');
  const [sport, setSport] = useState('');
  const [clips, setClips] = useState<ScannedClip[]>([]);
  const synced = useSyncPreview(clips);
  const [tracks, setTracks] = useState<TrackInfo[]>([]);
  const [scanning, setScanning] = useState(false);
  const [scanError, setScanError] = useState<string | null>(null);
  const [match, setMatch] = useState<SessionSummary | null>(null);
  const [dragging, setDragging] = useState(false);
  const [pathText, setPathText] = useState('');
  // The rider's last choice; without one, "This computer" until the AI
  // service is known to be reachable.
  const [analyzer, setAnalyzer] = useState<'ai' | 'local'>(() => startingAnalyzer(readText(ANALYZER), false));
  const [reachable, setReachable] = useState<boolean | null>(null);
  const [starting, setStarting] = useState(false);
  const [startError, setStartError] = useState<{ title: string; message: string; needsKey: boolean } | null>(null);

  // Whether the AI service can be reached: asked when the panel opens, again
  // when the settings close (a key may have been set) and when the desktop
  // app's service comes back with a new key. Until the rider picks one here,
  // the choice follows it.
  const touched = useRef(false);
  const settingsOpen = useApp((s) => s.settingsOpen);
  const [asked, setAsked] = useState(0);
  useEffect(() => onShellEvent('backend-restarted', () => setAsked((n) => n + 1)), []);
  useEffect(() => {
    if (settingsOpen) return;
    let live = true;
    void aiReachable().then((yes) => {
      if (!live) return;
      setReachable(yes);
      if (!touched.current) setAnalyzer(startingAnalyzer(readText(ANALYZER), yes));
    });
    return () => {
      live = false;
    };
  }, [settingsOpen, asked]);

  const choose = (value: 'ai' | 'local') => {
    touched.current = true;
    setAnalyzer(value);
    setStartError(null);
  };
  const openKeySettings = () => store.set({ settingsOpen: true, settingsSection: 'ai' });
  const clipsRef = useRef(clips);
  clipsRef.current = clips;

  const scan = useCallback(
    async (paths: string[], append: boolean): Promise<boolean> => {
      let allThere = false;
      setScanning(true);
      setScanError(null);
      if (!append) {
        setClips([]);
        setTracks([]);
        setMatch(null);
      }
      try {
        const answer = await scanFiles(paths);
        const got = Array.isArray(answer.clips) ? answer.clips : [];
        const foundTracks = Array.isArray(answer.tracks) ? answer.tracks : [];
        if (foundTracks.length > 0) {
          setTracks((list) => [...list.filter((t) => !foundTracks.some((f) => f.path === t.path)), ...foundTracks]);
        }
        const unreadable = Array.isArray(answer.unreadable) ? answer.unreadable : [];
        const missing = Array.isArray(answer.missing) ? answer.missing : [];
        setScanError(scanProblems(got.length, unreadable, missing));
        allThere = missing.length === 0;
        if (got.length === 0) {
          // nothing to list
        } else if (append) {
          setClips((list) => [...list, ...uniqueByPath(got).filter((c) => !list.some((l) => l.path === c.path))]);
        } else {
          setClips(uniqueByPath(got));
          const first = paths[0] ?? '';
          const last = first.split('/').filter(Boolean).pop() ?? '';
          setMatch(sessions.find((s) => s.label === last || s.label === first) ?? null);
        }
      } catch (e) {
        setScanError(`Failed to scan: ${e instanceof Error ? e.message : String(e)}`);
      } finally {
        setScanning(false);
      }
      return allThere;
    },
    [sessions],
  );

  // Drops reach the page through the desktop shell, with their paths.
  useEffect(() => {
    const offs = [
      onShellEvent('drag-over', () => setDragging(true)),
      onShellEvent('drag-leave', () => setDragging(false)),
      onShellEvent('drag-drop', (payload) => {
        setDragging(false);
        const paths = (payload as { paths?: unknown } | null)?.paths;
        if (Array.isArray(paths) && paths.length > 0) void scan(paths.map(String), clipsRef.current.length > 0);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [scan]);

  const browse = async (append: boolean) => {
    if (!inDesktopShell()) {
      setScanError(PLAIN_BROWSER_HINT);
      return;
    }
    try {
      const paths = await invoke<string[] | null>('open_files');
      if (Array.isArray(paths) && paths.length > 0) await scan(paths, append);
    } catch (e) {
      console.error('[sessions] file dialog failed:', e);
      setScanError(`Could not open file browser: ${e instanceof Error ? e.message : String(e)}`);
    }
  };

  // The typed path goes once it was found; a mistyped one stays to be mended.
  const addTypedPath = () => {
    const path = pathText.trim();
    if (path === '') return;
    void scan([path], clips.length > 0).then((found) => {
      if (found) setPathText('');
    });
  };

  const chooseFolder = async () => {
    try {
      const folder = await pickFolder();
      if (folder) await scan([folder], clips.length > 0);
    } catch (e) {
      console.error('[sessions] folder chooser failed:', e);
      setScanError(`The folder chooser could not open here. ${PLAIN_BROWSER_HINT}`);
    }
  };

  const start = async () => {
    setStarting(true);
    setStartError(null);
    try {
      writeText(ANALYZER, analyzer);  // remembered for the next session
      const outcome = await analyze({
        clips,
        sport,
        sessionName: name,
        analyzer,
        tracks: tracks.filter((t) => !t.error).map((t) => t.path),
      });
      // Not started: everything entered stays as it was, the reason beside it.
      if (!outcome.ok) setStartError(outcome);
    } finally {
      setStarting(false);
    }
  };

  const stop = (e: React.KeyboardEvent) => e.stopPropagation();
  const totalSeconds = clips.reduce((n, c) => n + (c.duration || 0), 0);
  const totalMb = Math.round(clips.reduce((n, c) => n + (c.size_mb || 0), 0) * 10) / 10;
  const estimate = estimateAnalysis(clips.map((c) => c.duration || 0));

  return (
    <section className="panel new-session" data-help="sessions.new" aria-label="New session">
      <div className="panel-head">
        <h2 className="display">NEW SESSION</h2>
        <button className="icon-button" aria-label="Close" title="Close" onClick={onClose}>
          ×
        </button>
      </div>
      <div className="field-row">
        <label className="field">
          <span>Session Name</span>
          <input autoFocus value={name} placeholder="e.g. April 26 Rip" onChange={(e) => setName(e.target.value)} onKeyDown={stop} />
        </label>
        <label className="field">
          <span>Sport</span>
          <input value={sport} placeholder="e.g. dirtbike, skiing" onChange={(e) => setSport(e.target.value)} onKeyDown={stop} />
        </label>
      </div>
      {clips.length === 0 && (
        <div
          className={`drop-zone ${dragging ? 'dragging' : ''}`}
          role="button"
          tabIndex={0}
          onClick={() => !scanning && void browse(false)}
          onKeyDown={(e) => e.key === 'Enter' && !scanning && void browse(false)}
          onDragOver={(e) => {
            e.preventDefault();
            setDragging(true);
          }}
          onDragLeave={() => setDragging(false)}
          onDrop={(e) => {
            e.preventDefault();
            setDragging(false);
            // A plain browser hands the page files without their paths.
            if (!inDesktopShell()) setScanError(PLAIN_BROWSER_HINT);
          }}
        >
          {scanning ? (
            <>
              <Spinner size={32} />
              <div>Scanning footage...</div>
            </>
          ) : (
            <>
              <svg width="36" height="36" viewBox="0 0 24 24" aria-hidden="true" className="drop-icon">
                <path fill="currentColor" d="M11 16V7.8l-3.6 3.6L6 10l6-6 6 6-1.4 1.4L13 7.8V16h-2zm-6 4v-5h2v3h10v-3h2v5H5z" />
              </svg>
              <div>{dragging ? 'Drop to add footage' : 'Drag videos or a folder here'}</div>
              <div className="muted">
                or <u>browse files</u>
              </div>
              <div className="muted small">GoPro, Insta360, DJI... whatever you shot it on!</div>
              <div className="muted small">A watch's or bike computer's track (GPX, TCX, FIT) can come along.</div>
            </>
          )}
        </div>
      )}
      {!inDesktopShell() && (
        <div className="path-row">
          <input
            aria-label="Folder or clip path"
            value={pathText}
            placeholder="/home/you/footage/moab-ride"
            onChange={(e) => setPathText(e.target.value)}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === 'Enter') addTypedPath();
            }}
          />
          <button className="button secondary" disabled={scanning || pathText.trim() === ''} onClick={addTypedPath}>
            {clips.length > 0 ? 'Add' : 'Scan'}
          </button>
          <button className="button secondary" disabled={scanning} onClick={() => void chooseFolder()}>
            Choose folder…
          </button>
        </div>
      )}
      {clips.length === 0 && (
        <p className="pro-tip">
          <span className="cyan">Pro tip:</span> copy your footage to a hard drive first. Importing directly from an SD card is slow and
          risks errors.
        </p>
      )}
      {scanError && <div className="error-box">{scanError}</div>}
      {clips.length > 0 && (
        <>
          <table className="table clip-table">
            <thead>
              <tr>
                <th>#</th>
                <th>Filename</th>
                <th>Duration</th>
                <th>Resolution</th>
                <th>Size</th>
                <th aria-label="Remove" />
              </tr>
            </thead>
            <tbody>
              {clips.map((c, i) => (
                <tr key={c.path}>
                  <td className="muted">{i + 1}</td>
                  <td className="mono">
                    {c.filename}
                    {c.telemetry && <span className="muted small clip-telemetry"> · telemetry: {c.telemetry.toUpperCase()}</span>}
                    {c.cut_short && <div className="cut-short-note">{cutShortText(c.cut_short)}</div>}
                  </td>
                  <td>{roundedDuration(c.duration)}</td>
                  <td>
                    {c.width}x{c.height}
                  </td>
                  <td>{formatSize(c.size_mb)}</td>
                  <td>
                    <button
                      className="icon-button"
                      title="Remove this clip"
                      aria-label={`Remove ${c.filename}`}
                      onClick={() => setClips((list) => list.filter((x) => x.path !== c.path))}
                    >
                      ×
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          {synced && (
            <p className="sync-note mono small" role="status" aria-label="Cameras">
              {synced === 'listening' ? '⇄ Listening for clips of the same ride…' : `⇄ ${synced}`}
            </p>
          )}
          {tracks.length > 0 && <TrackList tracks={tracks} clips={clips} onRemove={(path) => setTracks((list) => list.filter((t) => t.path !== path))} />}
          <div className="clip-summary">
            <span className="muted">
              {plural(clips.length, 'clip')} · {roundedDuration(totalSeconds)} · {formatSize(totalMb)}
            </span>
            <button className="button secondary small" title="Browse for more videos to add" disabled={scanning} onClick={() => void browse(true)}>
              <b>+</b> {scanning ? 'Adding...' : 'Add more'}
            </button>
          </div>
          <div className="analyzer-choice" role="radiogroup" aria-label="Analyze with">
            <label className={analyzer === 'ai' ? 'chosen' : ''}>
              <input type="radio" name="analyzer" checked={analyzer === 'ai'} onChange={() => choose('ai')} />
              <span>
                <b>AI service</b>
                <span className="muted small">
                  uploads about {formatSize(Math.max(0.1, Math.round(estimate.uploadMb * 10) / 10))} of small proxies · {formatCost(estimate.cost)}
                </span>
              </span>
            </label>
            <label className={analyzer === 'local' ? 'chosen' : ''}>
              <input type="radio" name="analyzer" checked={analyzer === 'local'} onChange={() => choose('local')} />
              <span>
                <b>This computer</b>
                <span className="muted small">nothing uploaded, no key, no cost · sound, motion and GPS</span>
              </span>
            </label>
          </div>
          {reachable === false && (
            <p className="muted small ai-key-hint" data-testid="ai-key-hint">
              The AI service adds richer descriptions, speech and stories.{' '}
              <button className="link-button" onClick={openKeySettings}>
                Set an AI key
              </button>{' '}
              to use it.
            </p>
          )}
          {startError && (
            <div className="error-box start-error" role="alert">
              <b>{startError.title}</b>
              <div className="pre-line">{startError.message}</div>
              {startError.needsKey && (
                <button className="link-button" onClick={openKeySettings}>
                  Set an AI key
                </button>
              )}
            </div>
          )}
          <div className="analyze-row">
            {match ? (
              <span className="muted small">
                This footage was analyzed on {localDate(match.created)}.{' '}
                <button className="link-button" onClick={() => onOpen(match.id)}>
                  Open existing session
                </button>
              </span>
            ) : (
              <span />
            )}
            <button className="button primary" disabled={starting || scanning || reachable === null} onClick={() => void start()}>
              Analyze
            </button>
          </div>
        </>
      )}
    </section>
  );
}
