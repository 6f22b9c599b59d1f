// The start-up sequence: wait for the backend, then choose the first screen.
// Builds without an auth service have no sign-in: the rider goes on as the
// app's only (local) user, through the onboarding slides on the first start.
// Builds with one finish a sign-in callback or restore a stored sign-in;
// those steps come from the sign-in module.
import type { Screen, User } from './store';

export const LOCAL_USER: User = { id: 'local', email: null, local: true };

export interface StartupDeps {
  waitForBackend: () => Promise<boolean>;
  accountsConfigured: boolean;
  welcomeSeen: boolean;
  // The page address (for the sign-in callback of a plain browser page).
  location: string;
  // Sign-in steps of builds with an auth service; none means "no sign-in".
  finishSignInCallback?: (location: string) => Promise<User | null>;
  restoreSignIn?: () => Promise<User | null>;
}

export interface FirstScreen {
  screen: Screen;
  user: User | null;
}

function isSignInCallback(location: string): boolean {
  try {
    const url = new URL(location);
    return url.pathname.includes('/auth/callback') && url.searchParams.has('code');
  } catch {
    return false;
  }
}

// Never fails: any failure of a step gives the start failure screen.
export async function chooseFirstScreen(deps: StartupDeps): Promise<FirstScreen> {
  try {
    await deps.waitForBackend();
    const afterSignIn: Screen = deps.welcomeSeen ? 'dropzone' : 'welcome';
    if (!deps.accountsConfigured) return { screen: afterSignIn, user: LOCAL_USER };
    if (isSignInCallback(deps.location) && deps.finishSignInCallback) {
      const user = await deps.finishSignInCallback(deps.location);
      if (user) return { screen: afterSignIn, user };
    }
    const restored = deps.restoreSignIn ? await deps.restoreSignIn() : null;
    if (restored) return { screen: 'dropzone', user: restored };
    return { screen: deps.welcomeSeen ? 'login' : 'welcome', user: null };
  } catch (e) {
    console.error('[startup] failed:', e);
    return { screen: 'error', user: null };
  }
}
