// The rider's tracks of the open session above the clip map: how each was
// lined up with the footage, buttons that move it in time, and a small
// speed and heart-rate graph of every clip it reaches.
import { useEffect, useState } from 'react';
import { attachTrack, clipTelemetry, detachTrack, type TracksAnswer } from '../api/backend';
import type { ClipResult } from '../api/types';
import { store, useApp } from '../state/store';
import { riderMessage } from '../lib/messages';
import { alignmentText, describeTrack, sparkPath } from '../lib/tracks';
import { formatSpeed } from '../lib/units';
import { useUnits } from '../state/units';

const GRAPH_W = 200;
const GRAPH_H = 36;

type Samples = [number, number, number | null][];

function ClipGraph({ sessionId, result, version }: { sessionId: string; result: ClipResult; version: number }) {
  const units = useUnits();
  const [samples, setSamples] = useState<Samples | null>(null);
  useEffect(() => {
    let live = true;
    clipTelemetry(sessionId, result.video_path)
      .then((answer) => live && setSamples(Array.isArray(answer.samples) ? answer.samples : []))
      .catch(() => live && setSamples([]));
    return () => {
      live = false;
    };
  }, [sessionId, result.video_path, version]);
  if (samples === null || samples.length < 2) return null;
  const topMph = Math.max(...samples.map((s) => s[1]));
  const rates = samples.map((s) => s[2]).filter((v): v is number => typeof v === 'number');
  const topBpm = rates.length > 0 ? Math.max(...rates) : 0;
  const lowBpm = rates.length > 0 ? Math.min(...rates) : 0;
  const name = result.clip ?? result.video_path.split('/').pop() ?? '';
  return (
    <figure className="clip-graph" aria-label={`Telemetry of ${name}`}>
      <svg width={GRAPH_W} height={GRAPH_H} viewBox={`0 0 ${GRAPH_W} ${GRAPH_H}`} role="img">
        <path d={sparkPath(samples, 1, GRAPH_W, GRAPH_H - 2, Math.max(1, topMph * 1.1))} className="speed-line" />
        {topBpm > 0 && <path d={sparkPath(samples, 2, GRAPH_W, GRAPH_H - 2, topBpm + 5, Math.max(0, lowBpm - 15))} className="bpm-line" />}
      </svg>
      <figcaption>
        <span className="mono" title={name}>
          {name}
        </span>
        <span className="muted small">
          <span className="cyan">{formatSpeed(topMph, units)}</span>
          {topBpm > 0 && (
            <>
              {' · '}
              <span className="magenta">{Math.round(topBpm)} bpm</span>
            </>
          )}
        </span>
      </figcaption>
    </figure>
  );
}

export function TrackPanel() {
  const tracks = useApp((s) => s.tracks);
  const sessionId = useApp((s) => s.sessionId);
  const results = useApp((s) => s.results);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [version, setVersion] = useState(0);
  if (tracks.length === 0) return null;

  const change = async (call: () => Promise<TracksAnswer>) => {
    setBusy(true);
    setError(null);
    try {
      const answer = await call();
      store.set({ tracks: answer.tracks, results: answer.results });
      setVersion((v) => v + 1);
    } catch (e) {
      setError(riderMessage(e).text);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="track-panel" aria-label="Tracks" data-help="moments.tracks">
      {tracks.map((t) => {
        const name = t.name ?? t.path.split('/').pop() ?? t.path;
        return (
          <div className="track-line" key={t.path}>
            <span className="track-name mono" title={t.path}>
              {name}
            </span>
            <span className="muted small">{describeTrack(t)}</span>
            <span className="muted small" data-testid="track-alignment">
              {alignmentText(t)}
            </span>
            {t.warning && (
              <span className="track-warning small" role="note">
                {t.warning}
              </span>
            )}
            {sessionId && (
              <span className="nudge" role="group" aria-label={`Move ${name} in time`}>
                {typeof t.offset === 'number' &&
                  ([-1, -0.1, 0.1, 1] as const).map((d) => (
                    <button
                      key={d}
                      className="button secondary small"
                      disabled={busy}
                      title={`Move the track ${Math.abs(d)} s ${d < 0 ? 'earlier' : 'later'} against the footage`}
                      onClick={() => void change(() => attachTrack(sessionId, t.path, Math.round((t.offset! - d) * 1000) / 1000))}
                    >
                      {d < 0 ? '−' : '+'}
                      {Math.abs(d)} s
                    </button>
                  ))}
                <button className="button secondary small" disabled={busy} title="Line the track up again automatically" onClick={() => void change(() => attachTrack(sessionId, t.path))}>
                  Auto
                </button>
                <button className="icon-button" disabled={busy} title="Remove this track from the session" aria-label={`Remove ${name}`} onClick={() => void change(() => detachTrack(sessionId, t.path))}>
                  ×
                </button>
              </span>
            )}
          </div>
        );
      })}
      {error && <div className="error-box">{error}</div>}
      {sessionId && (
        <div className="clip-graphs">
          {results
            .filter((r) => typeof r.error !== 'string')
            .map((r) => (
              <ClipGraph key={r.video_path} sessionId={sessionId} result={r} version={version} />
            ))}
        </div>
      )}
    </section>
  );
}
