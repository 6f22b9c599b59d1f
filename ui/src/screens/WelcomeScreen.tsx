// The first start: who Zelko is for, then on to the Sessions screen.
import { Logo } from '../app/chrome';
import { store } from '../app/store';
import { setFlag, WELCOME_SEEN } from '../lib/persisted';

export function WelcomeScreen() {
  const start = () => {
    setFlag(WELCOME_SEEN);
    store.set({ screen: store.get().user ? 'dropzone' : 'login' });
  };
  return (
    <div className="screen centered welcome-screen">
      <Logo size={96} />
      <p className="tagline">Drop in a ride. Get the highlights.</p>
      <ul className="welcome-points">
        <li>
          <span className="magenta">Find</span> the best moments of every clip, scored 1 to 11
        </li>
        <li>
          <span className="purple">Tell</span> the story of the ride, with speed and altitude from your GoPro
        </li>
        <li>
          <span className="cyan">Export</span> a finished video, reels, or a timeline for your editor
        </li>
      </ul>
      <button className="button primary large" onClick={start}>
        Get started
      </button>
    </div>
  );
}
