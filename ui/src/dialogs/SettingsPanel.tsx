// The settings panel (the account settings button, and the menu's legal
// notices). Its sections arrive with the settings work; what stands now is
// true of this build.
import { store, useApp } from '../app/store';

export function SettingsPanel() {
  const open = useApp((s) => s.settingsOpen);
  if (!open) return null;
  const close = () => store.set({ settingsOpen: false });
  return (
    <div className="modal-backdrop" onClick={close}>
      <aside className="drawer panel" role="dialog" aria-label="Settings" onClick={(e) => e.stopPropagation()}>
        <div className="panel-head">
          <h2 className="display">SETTINGS</h2>
          <button className="icon-button" aria-label="Close" title="Close" onClick={close}>
            ×
          </button>
        </div>
        <h3 className="display small-heading">PRIVACY</h3>
        <p className="muted">
          Nothing is reported: Zelko sends no usage data anywhere. Footage leaves this computer only when you ask the AI service to
          analyse it.
        </p>
      </aside>
    </div>
  );
}
