// The shell's side of signing in: what the app does when a rider signs in
// or out, and the listeners for session changes and sign-in links.
import { auth, type SignedInUser } from '../api/auth';
import { onShellEvent } from '../api/bridge';
import { isFlagSet, WELCOME_SEEN } from '../lib/persisted';
import { showSignIn, store, type User } from './store';

export function toUser(u: SignedInUser): User {
  return { id: u.id, email: u.email, local: false, provider: u.provider };
}

// A sign-in from the panel: on to the Sessions screen.
export function signedIn(u: SignedInUser): void {
  store.set({ user: toUser(u), screen: 'dropzone' });
}

// A sign-in that came back by link: the slides first when unseen.
export function signedInByLink(u: SignedInUser): void {
  store.set({ user: toUser(u), screen: isFlagSet(WELCOME_SEEN) ? 'dropzone' : 'welcome' });
}

// Session changes of the auth client and the shell's sign-in links.
export function installAccountListeners(): () => void {
  const a = auth();
  if (!a) return () => {};
  const offSession = a.subscribe((change, user) => {
    if (change === 'signed-out' && store.get().user) showSignIn();
    if (change === 'signed-in' && user && store.get().user?.id !== user.id) store.set({ user: toUser(user) });
  });
  let offLink = () => {};
  try {
    offLink = onShellEvent('deep-link', (payload) => {
      const url = (payload as { url?: unknown } | null)?.url;
      if (typeof url !== 'string' || !url.includes('auth/callback')) return;
      void a.completeCallback(url).then((u) => {
        if (u) signedInByLink(u);
      });
    });
  } catch (e) {
    console.error('Deep link listener setup failed:', e);
  }
  return () => {
    offSession();
    offLink();
  };
}

// The plain browser's sign-in return: the code in the page address is
// exchanged, and the address goes back to "/".
export async function finishBrowserCallback(location: string): Promise<SignedInUser | null> {
  const a = auth();
  if (!a) return null;
  console.log('[auth] Exchanging OAuth code for session...');
  const u = await a.completeCallback(location);
  if (!u) console.error('[auth] OAuth code exchange failed:', 'no session');
  try {
    window.history.replaceState(null, '', '/');
  } catch {
    // The address stays; nothing depends on it.
  }
  return u;
}

// The web view's own context menu is offered only in text fields, and
// everywhere for riders on the "dev" channel.
let contextMenuEverywhere = false;

export function contextMenuAllowed(target: EventTarget | null): boolean {
  if (contextMenuEverywhere) return true;
  const el = target as HTMLElement | null;
  return Boolean(el?.closest?.('input, textarea, [contenteditable=""], [contenteditable="true"]'));
}

// Reads the channel again whenever the signed-in rider changes.
export function installContextMenuRule(): () => void {
  let current: string | null = null;
  const apply = () => {
    const user = store.get().user;
    const id = user && !user.local ? user.id : null;
    if (id === current) return;
    current = id;
    contextMenuEverywhere = false;
    const a = auth();
    if (!a || !id) return;
    a.fetchReleaseChannel(id)
      .then((channel) => {
        if (current === id) contextMenuEverywhere = channel === 'dev';
      })
      .catch((e) => console.warn('[contextmenu] channel fetch failed; keeping suppressor on:', e instanceof Error ? e.message : e));
  };
  apply();
  return store.subscribe(apply);
}
