// The header: the word-mark, and per screen the view tabs, "New analysis",
// "Sessions" and the account settings button.
import { currentView, goToSessions, showView, store, useApp, type ResultsView } from '../state/store';
import { Logo } from '../components/chrome';
import { HelpButton } from '../dialogs/HelpDrawer';
import { storyKeys } from '../lib/story';
import { checkVisible } from '../state/selection';
import { stopFollowingAnalysis } from '../state/session';

function GearButton() {
  return (
    <button
      className="icon-button gear"
      title="Account settings"
      aria-label="Account settings"
      onClick={() => store.set({ settingsOpen: true })}
    >
      <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true">
        <path
          fill="currentColor"
          d="M19.4 13a7.5 7.5 0 0 0 0-2l2.1-1.6-2-3.5-2.5 1a7.4 7.4 0 0 0-1.7-1L15 3.2h-4l-.4 2.7a7.4 7.4 0 0 0-1.7 1l-2.5-1-2 3.5L6.6 11a7.5 7.5 0 0 0 0 2l-2.1 1.6 2 3.5 2.5-1c.5.4 1.1.7 1.7 1l.4 2.7h4l.4-2.7c.6-.3 1.2-.6 1.7-1l2.5 1 2-3.5L19.4 13zM13 15.5a3.5 3.5 0 1 1 0-7 3.5 3.5 0 0 1 0 7z"
        />
      </svg>
    </button>
  );
}

function ViewTabs() {
  const view = useApp(currentView);
  const story = useApp((s) => s.story);
  const generating = useApp((s) => s.generatingStory);
  const tab = (id: ResultsView, label: string, title?: string, onClick?: () => void) => (
    <button
      key={id}
      role="tab"
      aria-selected={view === id}
      className={`tab tab-${id} ${view === id ? 'active' : ''}`}
      title={title}
      onClick={onClick ?? (() => showView(id))}
    >
      {label}
    </button>
  );
  return (
    <nav className="view-tabs" role="tablist" data-help="tabs.views">
      {tab('moments', 'Moments', undefined, () => {
        showView('moments');
        checkVisible();
      })}
      {generating
        ? tab('story', 'Story…', undefined, () => {})
        : tab('story', 'Story', story ? 'Switch to story mode' : 'Generate a guided story for this session', () => {
            const s = store.get();
            showView('story');
            // The story's beats become the checked set.
            if (s.story) store.set({ checked: storyKeys(s.story.beats, s.results) });
          })}
      {tab('reels', 'Reels')}
    </nav>
  );
}

function NewAnalysisButton() {
  return (
    <button
      className="button secondary small"
      onClick={() => {
        if (!window.confirm('Leave this analysis? Progress will be lost.')) return;
        stopFollowingAnalysis();
        store.set({ screen: 'dropzone', results: [], clips: [], progress: {} });
      }}
    >
      New analysis
    </button>
  );
}

export function Header() {
  const screen = useApp((s) => s.screen);
  const user = useApp((s) => s.user);
  const hasResults = useApp((s) => s.results.length > 0);
  if (screen === 'login' || screen === 'welcome' || screen === 'loading' || screen === 'error') return null;
  return (
    <header className="app-header">
      <div className="header-left">
        <Logo />
      </div>
      <div className="header-center">{screen === 'results' && hasResults && <ViewTabs />}</div>
      <div className="header-right">
        {screen === 'processing' && <NewAnalysisButton />}
        {screen === 'results' && (
          <button className="button secondary small" onClick={goToSessions}>
            Sessions
          </button>
        )}
        <HelpButton />
        {(screen !== 'dropzone' || user) && <GearButton />}
      </div>
    </header>
  );
}
