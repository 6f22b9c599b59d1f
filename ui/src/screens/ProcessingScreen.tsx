// The analysis progress view: one row per clip while the analysis runs.
import { Spinner } from '../app/chrome';
import { useApp } from '../app/store';

export function ProcessingScreen() {
  const clips = useApp((s) => s.clips);
  return (
    <div className="screen processing-screen">
      <h1 className="display cyan screen-title">ANALYZING</h1>
      <div className="panel">
        <Spinner size={24} /> <span className="muted">{clips.length} clips</span>
      </div>
    </div>
  );
}
