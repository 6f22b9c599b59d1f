// The export dialog ("Export" in the filter bar). Video and timeline export
// settings come with the export work; for now it says what would be exported.
import { store, useApp } from '../app/store';
import { plural } from '../lib/format';

export function ExportDialog() {
  const open = useApp((s) => s.exportOpen);
  const checked = useApp((s) => s.checked.length);
  if (!open) return null;
  const close = () => store.set({ exportOpen: false });
  return (
    <div className="modal-backdrop" onClick={close}>
      <div className="modal panel" role="dialog" aria-label="Export" onClick={(e) => e.stopPropagation()}>
        <div className="panel-head">
          <h2 className="display">EXPORT</h2>
          <button className="icon-button" aria-label="Close" onClick={close}>
            ×
          </button>
        </div>
        <p>{plural(checked, 'moment')} selected.</p>
        <p className="muted">Exporting a finished video or an editor timeline opens here.</p>
        <div className="modal-buttons">
          <button className="button secondary" onClick={close}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
