// The results of one session: the Moments, Story and Reels views.
import { currentView, useApp } from '../app/store';
import { MomentsView } from './MomentsView';

function StoryView() {
  const story = useApp((s) => s.story);
  return (
    <section className="story-view" aria-label="Story">
      <h2 className="display purple">STORY</h2>
      {story ? (
        <>
          <p className="muted">{story.summary}</p>
          <ol className="beat-list">
            {story.beats.map((b, i) => (
              <li key={i}>
                <span className="mono">{b.clip}</span> {b.timecode} → {b.end_timecode}{' '}
                <span className="muted">{b.beat}</span>
              </li>
            ))}
          </ol>
        </>
      ) : (
        <p className="muted">No story yet for this session.</p>
      )}
    </section>
  );
}

function ReelsView() {
  return (
    <section className="reels-view" aria-label="Reels">
      <h2 className="display cyan">REELS</h2>
      <p className="muted">Vertical reels of this session appear here.</p>
    </section>
  );
}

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
