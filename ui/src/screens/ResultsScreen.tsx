// The results of one session: the Moments, Story and Reels views.
import { useEffect } from 'react';
import { analyzeRest } from '../state/analysis';
import { reattachRenders } from '../state/jobs';
import { currentView, useApp } from '../state/store';
import { clipCountText } from '../lib/format';
import { ExportsList } from './ExportsList';
import { MomentsView } from './MomentsView';
import { ReelsView } from './ReelsView';
import { StoryView } from './StoryView';

export function ResultsScreen() {
  const view = useApp(currentView);
  const label = useApp((s) => s.sessionLabel);
  const pending = useApp((s) => s.pendingClips);
  const analysed = useApp((s) => s.results.length);
  const sessionId = useApp((s) => s.sessionId);
  // A render of this session that ran on while the page was away is shown again.
  useEffect(() => {
    if (sessionId) void reattachRenders(sessionId);
  }, [sessionId]);
  return (
    <div className="screen results-screen">
      {(label || sessionId) && (
        <div className="session-head">
          {label && <h1 className="display session-title">{label}</h1>}
          {sessionId && <ExportsList sessionId={sessionId} />}
        </div>
      )}
      {pending.length > 0 && (
        <div className="pending-note" role="status">
          <span>{clipCountText(analysed, analysed + pending.length)}.</span>
          <button className="button primary small" onClick={() => void analyzeRest()}>
            Analyse the other {pending.length}
          </button>
        </div>
      )}
      {view === 'moments' && <MomentsView />}
      {view === 'story' && <StoryView />}
      {view === 'reels' && <ReelsView />}
    </div>
  );
}
