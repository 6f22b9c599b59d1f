// The help drawer: how the results screen works. It opens by itself the
// first time the Moments view is shown.
import { store, useApp } from '../app/store';

export function HelpDrawer() {
  const open = useApp((s) => s.helpOpen);
  if (!open) return null;
  const close = () => store.set({ helpOpen: false });
  return (
    <aside className="help-drawer panel" role="dialog" aria-label="Help">
      <div className="panel-head">
        <h2 className="display">HOW IT WORKS</h2>
        <button className="icon-button" aria-label="Close" title="Close" onClick={close}>
          ×
        </button>
      </div>
      <ul className="help-list">
        <li>
          <b className="magenta">Moments</b> lists everything found in your clips. Check the ones you want.
        </li>
        <li>
          <b className="purple">Story</b> builds a documentary-style edit from the session.
        </li>
        <li>
          <b className="cyan">Reels</b> makes vertical clips for social media.
        </li>
      </ul>
    </aside>
  );
}
