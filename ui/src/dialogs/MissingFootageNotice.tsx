// The notice for a stored session whose footage is out of reach: all of it
// (the session does not open; "Retry") or some of it (it opens anyway).
import { applySession, loadStoredSession } from '../app/session';
import { store, useApp } from '../app/store';
import { plural } from '../lib/format';

export function MissingFootageNotice() {
  const notice = useApp((s) => s.missingFootage);
  if (!notice) return null;
  const status = notice.doc.file_status ?? { total_clips: 0, missing_count: 0, all_missing: true, missing_folders: [] };
  const folders = status.missing_folders ?? [];
  const close = () => store.set({ missingFootage: null });
  const label = notice.doc.label ?? '';
  return (
    <div className="modal-backdrop" onClick={close}>
      <div className="modal panel" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <div className="warning-icon" aria-hidden="true">
          !
        </div>
        <h2 className="display">{notice.full ? 'FOOTAGE NOT FOUND' : 'SOME CLIPS MISSING'}</h2>
        {label !== '' && <p className="muted">Session: {label}</p>}
        <p>
          {notice.full
            ? `This session references ${plural(status.total_clips, 'clip')}, but none of the source files are currently reachable. Connect the drive containing this footage and try again.`
            : `${status.missing_count} of ${status.total_clips}${status.missing_count === 1 ? ' clip is' : ' clips are'} unreachable. You can still view the session, but some previews and exports may not work.`}
        </p>
        <h3>{folders.length === 1 ? 'Missing folder' : 'Missing folders'}</h3>
        <ul className="missing-folders">
          {folders.map((f, i) => (
            <li key={i}>
              <code>{f.folder || '(unknown)'}</code> <span className="muted">{plural(f.clip_count, 'clip')}</span>
            </li>
          ))}
        </ul>
        <div className="modal-buttons">
          <button className="button secondary" onClick={close}>
            Cancel
          </button>
          {notice.full ? (
            <button
              className="button primary"
              onClick={() => {
                close();
                void loadStoredSession(notice.sessionId);
              }}
            >
              Retry
            </button>
          ) : (
            <button
              className="button primary"
              onClick={() => {
                close();
                applySession(notice.doc);
              }}
            >
              Open anyway
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
