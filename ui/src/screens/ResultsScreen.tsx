// The results of one session: the Moments, Story and Reels views.
import { currentView, useApp } from '../app/store';
import { MomentsView } from './MomentsView';
import { ReelsView } from './ReelsView';
import { StoryView } from './StoryView';

export function ResultsScreen() {
  const view = useApp(currentView);
  const label = useApp((s) => s.sessionLabel);
  return (
    <div className="screen results-screen">
      {label && <h1 className="display session-title">{label}</h1>}
      {view === 'moments' && <MomentsView />}
      {view === 'story' && <StoryView />}
      {view === 'reels' && <ReelsView />}
    </div>
  );
}
