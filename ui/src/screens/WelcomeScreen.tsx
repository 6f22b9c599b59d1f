// The onboarding slides of the first start: what Zelko does, then how it
// works; "Let's ride" goes on to the Sessions screen (or the sign-in panel).
import { useState } from 'react';
import { Logo } from '../components/chrome';
import { store } from '../state/store';
import { setFlag, WELCOME_SEEN } from '../lib/persisted';

const HOW_IT_WORKS: [string, string, string][] = [
  ['Sessions', 'purple', 'Drop a folder of clips. One session per adventure.'],
  ['Moments', 'magenta', 'Zelko scans your clips for highlights, crashes, and reactions. Pick what matters.'],
  ['Story', 'purple', 'Get a documentary-style edit — Zelko does all the work.'],
  ['Reels', 'cyan', 'Multiple reels generated automatically for the socials.'],
];

export function WelcomeScreen() {
  const [slide, setSlide] = useState(1);
  const finish = () => {
    setFlag(WELCOME_SEEN);
    store.set({ screen: store.get().user ? 'dropzone' : 'login' });
  };
  return (
    <div className="screen centered welcome-screen">
      {slide === 1 ? (
        <div className="welcome-slide" key="one">
          <Logo size={120} />
          <h1 className="display welcome-heading">YOU RIDE. WE EDIT.</h1>
          <ul className="welcome-lines">
            <li>
              <span className="dot dot-magenta" />
              Drop your footage — GoPro, Insta360, DJI, phone
            </li>
            <li>
              <span className="dot dot-purple" />
              Zelko finds the highlights and exciting moments
            </li>
            <li>
              <span className="dot dot-cyan" />
              Export to Final Cut or grab a highlight reel
            </li>
          </ul>
          <button className="welcome-button" onClick={() => setSlide(2)}>
            <span>Next</span>
          </button>
        </div>
      ) : (
        <div className="welcome-slide" key="two">
          <h1 className="display welcome-heading plain">HOW IT WORKS</h1>
          <ul className="welcome-items">
            {HOW_IT_WORKS.map(([name, colour, text]) => (
              <li key={name}>
                <span className={`dot dot-${colour}`} />
                <span className="display welcome-item-name">{name}</span>
                <span className="welcome-item-text">{text}</span>
              </li>
            ))}
          </ul>
          <button className="welcome-button" onClick={finish}>
            <span>Let's ride</span>
          </button>
        </div>
      )}
    </div>
  );
}
