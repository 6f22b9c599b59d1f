// The shell's own pieces: the brand word-mark, the spinning wheel, the
// loading overlay, the error banner and the crash screen.
import { Component, useEffect, type ReactNode } from 'react';
import { clearBanner, store, useApp } from '../state/store';

export function Logo({ size = 28 }: { size?: number }) {
  return (
    <span className="logo" style={{ fontSize: size }} aria-label="Zelko">
      ZELKO
    </span>
  );
}

// A wheel turned once a second.
export function Spinner({ size = 40 }: { size?: number }) {
  const spokes = Array.from({ length: 8 }, (_, i) => i * 45);
  return (
    <svg className="spinner" width={size} height={size} viewBox="0 0 40 40" role="img" aria-label="Loading">
      <circle cx="20" cy="20" r="17" fill="none" stroke="var(--neon-magenta)" strokeWidth="3" />
      {spokes.map((a) => (
        <line
          key={a}
          x1="20"
          y1="20"
          x2={20 + 15 * Math.cos((a * Math.PI) / 180)}
          y2={20 + 15 * Math.sin((a * Math.PI) / 180)}
          stroke={a === 0 ? 'var(--neon-cyan)' : 'rgba(255,255,255,0.35)'}
          strokeWidth="2"
        />
      ))}
      <circle cx="20" cy="20" r="4" fill="var(--neon-magenta)" />
    </svg>
  );
}

export function LoadingOverlay() {
  const screen = useApp((s) => s.screen);
  const fading = useApp((s) => s.fading);
  if (screen !== 'loading' && !fading) return null;
  return (
    <div className={`loading-overlay ${fading ? 'fading-out' : 'fading-in'}`} data-testid="loading-overlay">
      <Logo size={64} />
      <Spinner size={48} />
    </div>
  );
}

export function ErrorBanner() {
  const banner = useApp((s) => s.banner);
  if (!banner) return null;
  return (
    <div className="error-banner" role="alert">
      <div className="error-banner-text">
        <div className="error-banner-title">{banner.title}</div>
        {banner.detail && <pre className="error-banner-detail">{banner.detail}</pre>}
      </div>
      <button className="icon-button" aria-label="Close" title="Close" onClick={clearBanner}>
        ×
      </button>
    </div>
  );
}

export function CrashScreen({ message }: { message: string }) {
  return (
    <div className="crash-screen" role="alert">
      <div className="crash-glyph">:(</div>
      <h1 className="display">SOMETHING WENT WRONG</h1>
      <p>An unexpected error occurred. Try restarting the app.</p>
      <pre className="crash-message">{message}</pre>
      <button className="button primary" onClick={() => window.location.reload()}>
        Reload App
      </button>
    </div>
  );
}

export function reportCrash(error: unknown): void {
  console.error('[Zelko] Unhandled error:', error);
  const message = error instanceof Error ? error.message : String(error);
  store.set({ crash: message || 'Unknown error' });
}

// Failures while drawing a screen end in the crash screen.
export class CrashBoundary extends Component<{ children: ReactNode }, { message: string | null }> {
  state = { message: null as string | null };

  static getDerivedStateFromError(error: unknown) {
    return { message: error instanceof Error ? error.message : String(error) };
  }

  componentDidCatch(error: unknown) {
    console.error('[Zelko] Unhandled error:', error);
  }

  render() {
    return this.state.message !== null ? <CrashScreen message={this.state.message} /> : this.props.children;
  }
}

// Escape closes the panel while it is open (not while the rider types in a
// menu of its own: those stop the key first).
export function useEscapeToClose(open: boolean, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !e.defaultPrevented) close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, close]);
}
