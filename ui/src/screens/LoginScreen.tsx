// The sign-in panel of builds with an account service.
import { Logo } from '../app/chrome';

export function LoginScreen() {
  return (
    <div className="screen centered">
      <Logo size={64} />
      <p className="muted">Sign-in is not available in this build.</p>
    </div>
  );
}
