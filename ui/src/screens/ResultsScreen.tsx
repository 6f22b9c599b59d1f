// The results of one session: the Moments, Story and Reels views.
import { useEffect } from 'react';
import { currentView, store, useApp } from '../app/store';
import { isFlagSet, MOMENTS_HELP_SEEN, setFlag } from '../lib/persisted';
import { plural } from '../lib/format';

function MomentsView() {
  const results = useApp((s) => s.results);
  useEffect(() => {
    // The first Moments view on this installation opens the help.
    if (!isFlagSet(MOMENTS_HELP_SEEN)) {
      setFlag(MOMENTS_HELP_SEEN);
      store.set({ helpOpen: true });
    }
  }, []);
  if (results.length === 0) {
    return <p className="empty-note">This session has no clips with results.</p>;
  }
  return (
    <section className="moments-view" aria-label="Moments">
      <table className="table">
        <thead>
          <tr>
            <th>Clip</th>
            <th>Highlights</th>
            <th>Speech</th>
          </tr>
        </thead>
        <tbody>
          {results.map((r, i) => (
            <tr key={i}>
              <td className="mono">{r.clip ?? r.video_path.split('/').pop()}</td>
              <td>{plural(Array.isArray(r.highlights) ? r.highlights.length : 0, 'highlight')}</td>
              <td>{plural(Array.isArray(r.speech) ? r.speech.length : 0, 'segment')}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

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
