// The backend did not answer at start-up.
import { Logo } from '../components/chrome';

export function StartFailureScreen({ onRetry }: { onRetry: () => void }) {
  return (
    <div className="screen centered start-failure">
      <Logo size={48} />
      <h1 className="display">Failed to start</h1>
      <p className="muted">The backend process didn't respond. Try restarting the app.</p>
      <button className="button primary" onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}
