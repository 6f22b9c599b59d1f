// The "?" button and the help drawer: what the screen shown does, with a
// spotlight on the part of the screen each line is about.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { store, useApp } from '../state/store';
import { HELP, helpKeyOf, spotlightRect, type Rect } from '../lib/help';
import { clearFlag, WELCOME_SEEN } from '../lib/persisted';

function Spotlight({ target }: { target: string }) {
  const [rect, setRect] = useState<Rect | null>(null);
  useLayoutEffect(() => {
    const measure = () => {
      const el = document.querySelector(`[data-help="${CSS.escape(target)}"]`);
      if (!el) return setRect(null);
      const r = el.getBoundingClientRect();
      setRect(spotlightRect({ top: r.top, left: r.left, width: r.width, height: r.height }));
    };
    measure();
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [target]);
  if (!rect) return null;
  return <div className="help-spotlight" data-testid="help-spotlight" style={{ ...rect }} aria-hidden="true" />;
}

export function HelpButton() {
  const key = useApp(helpKeyOf);
  const exportOpen = useApp((s) => s.exportOpen);
  const open = useApp((s) => s.helpOpen);
  if (!key || exportOpen) return null;
  // In the header, beside the settings: it never covers the screen's own controls.
  return (
    <button
      className={`help-button ${open ? 'open' : ''}`}
      aria-label={open ? 'Close help' : 'Help'}
      title={open ? 'Close help' : 'Help'}
      onClick={() => store.set({ helpOpen: !open })}
    >
      ?
    </button>
  );
}

export function HelpDrawer() {
  const open = useApp((s) => s.helpOpen);
  const key = useApp(helpKeyOf);
  const [spot, setSpot] = useState<string | null>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const returnTo = useRef<Element | null>(null);
  const close = () => store.set({ helpOpen: false });

  useEffect(() => {
    if (!open) return;
    returnTo.current = document.activeElement;
    closeRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      setSpot(null);
      const back = returnTo.current;
      if (back instanceof HTMLElement && document.contains(back)) back.focus();
    };
  }, [open]);

  if (!open || !key) return null;
  const help = HELP[key];
  const replayIntro = () => {
    clearFlag(WELCOME_SEEN);
    store.set({ helpOpen: false, screen: 'welcome' });
  };
  return (
    <>
      {spot ? <Spotlight target={spot} /> : <div className="help-backdrop" onClick={close} />}
      <aside className="help-drawer" role="dialog" aria-label="Help">
        <div className="help-head">
          <h2 className="display">HELP</h2>
          <span className="help-chip">{help.chip}</span>
          <button ref={closeRef} className="icon-button help-close" aria-label="Close" title="Close" onClick={close}>
            ×
          </button>
        </div>
        <div className="help-body">
          <p className="help-lede">{help.lede}</p>
          <ul className="help-list">
            {help.bullets.map((b) => (
              <li key={b.term}>
                <span>
                  <b>{b.term}</b> — {b.text}
                </span>
                <button
                  className="help-magnifier"
                  aria-label="Highlight this feature on screen"
                  title="Highlight feature"
                  onMouseEnter={() => setSpot(b.target)}
                  onMouseLeave={() => setSpot(null)}
                  onFocus={() => setSpot(b.target)}
                  onBlur={() => setSpot(null)}
                >
                  <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true">
                    <circle cx="10" cy="10" r="6.5" fill="none" stroke="currentColor" strokeWidth="2.2" />
                    <path d="M15 15l6 6" stroke="currentColor" strokeWidth="2.2" />
                  </svg>
                </button>
              </li>
            ))}
          </ul>
        </div>
        <div className="help-foot">
          <button className="link-button" onClick={replayIntro}>
            ▶ Replay intro
          </button>
          <button className="button small" onClick={close}>
            Close
          </button>
        </div>
      </aside>
    </>
  );
}
