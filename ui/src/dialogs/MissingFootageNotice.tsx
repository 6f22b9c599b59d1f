// The notice for a stored session whose footage is out of reach: all of it
// or some of it. The rider names a folder where the clips are now ("Find
// them…": looked for by name, and below it, with the session's tracks), or
// leaves them out (their moments are shown unavailable and never exported).
// Tracks not found there are named.
import { useState } from 'react';
import { pickFolder, relinkClips } from '../api/backend';
import { inDesktopShell } from '../api/bridge';
import { applySession, loadStoredSession } from '../state/session';
import { showBanner, store, useApp } from '../state/store';
import { plural } from '../lib/format';
import { missingTracksNotice } from '../lib/tracks';
import { riderMessage } from '../lib/messages';

export function MissingFootageNotice() {
  const notice = useApp((s) => s.missingFootage);
  const [folder, setFolder] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  if (!notice) return null;
  const status = notice.doc.file_status ?? { total_clips: 0, missing_count: 0, all_missing: true, missing_folders: [] };
  const folders = status.missing_folders ?? [];
  const close = () => {
    setResult(null);
    store.set({ missingFootage: null });
  };
  const label = notice.doc.label ?? '';
  const missing = status.missing_count;

  const find = async () => {
    let where = folder.trim();
    if (where === '' && inDesktopShell()) where = (await pickFolder().catch(() => null)) ?? '';
    if (where === '') {
      setResult('Type or paste the folder where the clips are now.');
      return;
    }
    setBusy(true);
    try {
      const answer = await relinkClips(notice.sessionId, where);
      const left = answer.session.file_status?.missing_count ?? 0;
      const tracks = missingTracksNotice(answer.missing_tracks ?? []);
      if (left === 0) {
        setResult(null);
        setFolder('');
        store.set({ missingFootage: null });
        applySession(answer.session);
        if (tracks) showBanner(tracks.title, tracks.text);
        return;
      }
      const clips =
        answer.found.length === 0
          ? `None of the missing clips are in ${where}.`
          : `Found ${plural(answer.found.length, 'clip')}; ${left} still missing.`;
      setResult(tracks ? `${clips} ${tracks.text}` : clips);
      store.set({ missingFootage: { doc: answer.session, sessionId: notice.sessionId, full: answer.session.file_status?.all_missing === true } });
    } catch (e) {
      setResult(riderMessage(e).text);
    } finally {
      setBusy(false);
    }
  };

  const leaveOut = () => {
    close();
    applySession(notice.doc);
  };

  return (
    <div className="modal-backdrop" onClick={close}>
      <div className="modal panel missing-notice" role="dialog" aria-modal="true" onClick={(e) => e.stopPropagation()}>
        <div className="warning-icon" aria-hidden="true">
          !
        </div>
        <h2 className="display">{notice.full ? 'FOOTAGE NOT FOUND' : 'SOME CLIPS MISSING'}</h2>
        {label !== '' && <p className="muted">Session: {label}</p>}
        <p>
          {notice.full
            ? `This session references ${plural(status.total_clips, 'clip')}, but none of the source files are currently reachable. Connect the drive containing this footage, or find the clips in the folder they moved to.`
            : missing === 1
              ? `1 of ${plural(status.total_clips, 'clip')} is unreachable. Find it in the folder it moved to, or leave it out: its moments stay in the list but are not exported.`
              : `${missing} of ${plural(status.total_clips, 'clip')} are unreachable. Find them in the folder they moved to, or leave them out: their moments stay in the list but are not exported.`}
        </p>
        <h3>{missing === 1 ? 'Missing file' : 'Missing files'}</h3>
        <ul className="missing-files">
          {folders.map((f, i) => (
            <li key={i}>
              <code className="folder">{f.folder || '(unknown)'}</code>
              {(f.clips ?? []).map((name, k) => (
                <div key={k} className="mono">
                  {name || '(no name)'}
                </div>
              ))}
            </li>
          ))}
        </ul>
        <label className="small muted" htmlFor="find-folder">
          Folder where the clips are now
        </label>
        <div className="find-clips">
          <input
            id="find-folder"
            type="text"
            className="input mono"
            placeholder={inDesktopShell() ? 'Leave empty to choose a folder' : '/media/rider/new-drive/ride'}
            value={folder}
            onChange={(e) => setFolder(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void find();
            }}
          />
          <button className="button primary" disabled={busy} onClick={() => void find()}>
            {busy ? 'Looking…' : 'Find them…'}
          </button>
        </div>
        <p className="find-result muted" role="status">
          {result ?? ''}
        </p>
        <div className="modal-buttons">
          {notice.full ? (
            <>
              <button className="button secondary" onClick={close}>
                Cancel
              </button>
              <button
                className="button secondary"
                onClick={() => {
                  close();
                  void loadStoredSession(notice.sessionId);
                }}
              >
                Retry
              </button>
            </>
          ) : (
            <button className="button secondary" onClick={leaveOut}>
              Leave them out
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
