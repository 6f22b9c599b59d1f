// The Sessions screen: stored sessions to open or delete, and the panel for
// a new session.
import { useEffect, useState } from 'react';
import { deleteSession, listSessions } from '../api/backend';
import { inDesktopShell } from '../api/bridge';
import type { SessionSummary } from '../api/types';
import { Spinner } from '../app/chrome';
import { loadStoredSession } from '../app/session';
import { localDate } from '../lib/format';

function NewSessionPanel({ onClose }: { onClose: () => void }) {
  const [name, setName] = useState('');
  const [sport, setSport] = useState('');
  const [scanError, setScanError] = useState<string | null>(null);
  const browse = () => {
    if (!inDesktopShell()) setScanError('File browser requires the desktop app.');
  };
  const stop = (e: React.KeyboardEvent) => e.stopPropagation();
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
          <input
            autoFocus
            value={name}
            placeholder="e.g. April 26 Rip"
            onChange={(e) => setName(e.target.value)}
            onKeyDown={stop}
          />
        </label>
        <label className="field">
          <span>Sport</span>
          <input value={sport} placeholder="e.g. dirtbike, skiing" onChange={(e) => setSport(e.target.value)} onKeyDown={stop} />
        </label>
      </div>
      <div className="drop-zone" role="button" tabIndex={0} onClick={browse} onKeyDown={(e) => e.key === 'Enter' && browse()}>
        <svg width="36" height="36" viewBox="0 0 24 24" aria-hidden="true" className="drop-icon">
          <path fill="currentColor" d="M11 16V7.8l-3.6 3.6L6 10l6-6 6 6-1.4 1.4L13 7.8V16h-2zm-6 4v-5h2v3h10v-3h2v5H5z" />
        </svg>
        <div>Drag videos or a folder here</div>
        <div className="muted">
          or <u>browse files</u>
        </div>
        <div className="muted small">GoPro, Insta360, DJI... whatever you shot it on!</div>
      </div>
      <p className="pro-tip">
        <span className="cyan">Pro tip:</span> copy your footage to a hard drive first. Importing directly from an SD card is
        slow and risks errors.
      </p>
      {scanError && <div className="error-box">{scanError}</div>}
    </section>
  );
}

function SessionRow({
  session,
  editing,
  busyId,
  onLoad,
  onDelete,
}: {
  session: SessionSummary;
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
      <div className="session-label">{session.label}</div>
      <div className="muted">
        {session.clip_count} clips · {session.sport}
      </div>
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
        <NewSessionPanel onClose={() => setPanelOpen(false)} />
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
