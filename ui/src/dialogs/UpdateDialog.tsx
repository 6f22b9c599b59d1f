// The update dialog: the offered version and its notes, then the download
// with its progress, or the failure.
import { useState } from 'react';
import { installUpdate } from '../state/updates';
import { store, useApp } from '../state/store';
import { updatePercent, updateProgressText, type UpdateProgress } from '../lib/settings';

export function UpdateDialog() {
  const offer = useApp((s) => s.updateOffer);
  const [state, setState] = useState<'idle' | 'running' | 'error'>('idle');
  const [error, setError] = useState<string | null>(null);
  const [progress, setProgress] = useState<UpdateProgress>({ downloaded: 0, total: 0 });
  if (!offer) return null;
  const close = () => {
    setState('idle');
    setError(null);
    store.set({ updateOffer: null });
  };
  const install = async () => {
    setState('running');
    setError(null);
    setProgress({ downloaded: 0, total: 0 });
    try {
      await installUpdate(setProgress);
    } catch (e) {
      console.error('[update] install failed:', e instanceof Error ? e.message : e);
      setError(e instanceof Error && e.message ? e.message : null);
      setState('error');
    }
  };
  return (
    <div className="modal-backdrop">
      <div className="modal panel update-dialog" role="dialog" aria-label="Update available">
        <h2 className="display">UPDATE AVAILABLE</h2>
        <div className="update-version mono cyan">v{offer.version}</div>
        {offer.notes !== '' && <div className="update-notes">{offer.notes}</div>}
        {state === 'idle' && (
          <div className="modal-buttons">
            <button className="button" onClick={close}>
              Later
            </button>
            <button className="button primary" onClick={() => void install()}>
              Download &amp; Install
            </button>
          </div>
        )}
        {state === 'running' && (
          <div className="update-running">
            <div className="update-bar">
              <div className="update-bar-fill" style={{ width: `${updatePercent(progress)}%` }} />
            </div>
            <div className="muted small">{updateProgressText(progress)}</div>
            <p className="muted small">Zelko will restart automatically when the install finishes.</p>
          </div>
        )}
        {state === 'error' && (
          <>
            <p className="update-error">{error ?? 'Update failed. Try again from Settings.'}</p>
            <div className="modal-buttons">
              <button className="button" onClick={close}>
                Close
              </button>
              <button className="button primary" onClick={() => void install()}>
                Try Again
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
