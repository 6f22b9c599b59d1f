// The Sessions screen: stored sessions to open or delete, and the panel for
// a new session.
import { useEffect, useState } from 'react';
import { deleteSession, listSessions } from '../api/backend';
import type { SessionSummary } from '../api/types';
import { Spinner } from '../components/chrome';
import { useJobs } from '../state/jobs';
import { loadStoredSession } from '../state/session';
import { exportingText } from '../lib/jobs';
import { clipCountText, localDate } from '../lib/format';
import { NewSessionPanel } from './NewSessionPanel';


function SessionRow({
  session,
  exporting,
  editing,
  busyId,
  onLoad,
  onDelete,
}: {
  session: SessionSummary;
  exporting: string | null;
  editing: boolean;
  busyId: string | null;
  onLoad: () => void;
  onDelete: () => void;
}) {
  const busy = busyId === session.id;
  const dimmed = busyId !== null && !busy;
  return (
    <li
      className={`session-row ${dimmed ? 'dimmed' : ''}`}
      onClick={() => !dimmed && onLoad()}
      aria-disabled={dimmed || undefined}
    >
      <div className="session-label">
        {session.label}
        {exporting && (
          <span className="session-exporting mono" role="status">
            {exporting}
          </span>
        )}
      </div>
      <div className="muted">{[clipCountText(session.clip_count, session.clip_total), session.sport].filter((t) => t && t.trim() !== '').join(' · ')}</div>
      <div className="muted">{localDate(session.created)}</div>
      <div className="session-actions">
        {busy ? (
          <span className="loading-inline">
            <Spinner size={16} /> Loading
          </span>
        ) : (
          <button
            className="button secondary small"
            title="Load this session"
            disabled={dimmed}
            onClick={(e) => {
              e.stopPropagation();
              onLoad();
            }}
          >
            Load
          </button>
        )}
        {editing && (
          <button
            className="icon-button"
            title="Delete session"
            aria-label={`Delete ${session.label}`}
            disabled={busyId !== null}
            onClick={(e) => {
              e.stopPropagation();
              onDelete();
            }}
          >
            ×
          </button>
        )}
      </div>
    </li>
  );
}

export function SessionsScreen() {
  const [sessions, setSessions] = useState<SessionSummary[] | null>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  const [editing, setEditing] = useState(false);
  const [busyId, setBusyId] = useState<string | null>(null);
  const jobs = useJobs();

  useEffect(() => {
    let live = true;
    listSessions()
      .then((answer) => {
        if (!live) return;
        const list = Array.isArray(answer.sessions) ? answer.sessions : [];
        setSessions(list);
        if (list.length === 0) setPanelOpen(true);
      })
      .catch((e) => {
        // A failure to list leaves the list empty; the rider can still start a session.
        console.warn('[sessions] listing failed:', e);
        if (live) setSessions([]);
      });
    return () => {
      live = false;
    };
  }, []);

  const load = (id: string) => loadStoredSession(id, (busy) => setBusyId(busy ? id : null));
  const remove = async (id: string) => {
    if (!window.confirm('Delete this session? This cannot be undone.')) return;
    try {
      await deleteSession(id);
      setSessions((list) => (list ?? []).filter((s) => s.id !== id));
    } catch (e) {
      console.error('Delete failed:', e);
    }
  };

  return (
    <div className="screen sessions-screen">
      <h1 className="display magenta screen-title">SESSIONS</h1>
      {panelOpen ? (
        <NewSessionPanel sessions={sessions ?? []} onClose={() => setPanelOpen(false)} onOpen={(id) => void load(id)} />
      ) : (
        <button className="button new-session-button" data-help="sessions.new" onClick={() => setPanelOpen(true)}>
          <b>+</b> SESSION
        </button>
      )}
      {sessions && sessions.length > 0 && (
        <section className="previous-sessions" data-help="sessions.previous">
          <div className="section-head">
            <h2 className="display">Previous Sessions</h2>
            <button
              className="button secondary small"
              title={editing ? 'Exit edit mode' : 'Edit sessions (show delete)'}
              onClick={() => setEditing((e) => !e)}
            >
              {editing ? 'Done' : 'Edit'}
            </button>
          </div>
          <ul className="session-list">
            {sessions.map((s) => (
              <SessionRow
                key={s.id}
                session={s}
                exporting={exportingText(jobs, s.id)}
                editing={editing}
                busyId={busyId}
                onLoad={() => void load(s.id)}
                onDelete={() => void remove(s.id)}
              />
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
