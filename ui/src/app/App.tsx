// The app shell: the start-up sequence, the screen shown, the header, the
// error banner, the dialogs, and the listeners for the desktop shell.
import { useCallback, useEffect } from 'react';
import { auth, type SignedInUser } from '../api/auth';
import { waitForBackend } from '../api/backend';
import { onShellEvent } from '../api/bridge';
import { ExportDialog } from '../dialogs/ExportDialog';
import { HelpDrawer } from '../dialogs/HelpDrawer';
import { UpdateDialog } from '../dialogs/UpdateDialog';
import { MissingFootageNotice } from '../dialogs/MissingFootageNotice';
import { RenderDialog } from '../dialogs/RenderDialog';
import { SettingsPanel } from '../dialogs/SettingsPanel';
import { accountsConfigured } from '../api/config';
import { isFlagSet, WELCOME_SEEN } from '../lib/persisted';
import { LoginScreen } from '../screens/LoginScreen';
import { ProcessingScreen } from '../screens/ProcessingScreen';
import { ResultsScreen } from '../screens/ResultsScreen';
import { SessionsScreen } from '../screens/SessionsScreen';
import { StartFailureScreen } from '../screens/StartFailureScreen';
import { WelcomeScreen } from '../screens/WelcomeScreen';
import { contextMenuAllowed, finishBrowserCallback, installAccountListeners, installContextMenuRule, toUser } from '../state/account';
import { CrashScreen, ErrorBanner, LoadingOverlay, reportCrash } from '../components/chrome';
import { Header } from './Header';
import { installCheckedRule } from '../state/selection';
import { chooseFirstScreen } from '../state/startup';
import { installPlaceRule, restorePlace } from '../state/place';
import { scheduleStartupUpdateCheck } from '../state/updates';
import { store, useApp } from '../state/store';

export const FADE_MS = 500;

let started = false;

async function startUp(): Promise<void> {
  store.set({ screen: 'loading', fading: false });
  const a = auth();
  const first = await chooseFirstScreen({
    waitForBackend: () => waitForBackend(),
    accountsConfigured: accountsConfigured(),
    welcomeSeen: isFlagSet(WELCOME_SEEN),
    location: window.location.href,
    finishSignInCallback: a ? async (location) => nullableUser(await finishBrowserCallback(location)) : undefined,
    restoreSignIn: a ? async () => nullableUser(await a.restore()) : undefined,
  });
  performance.mark('zelko-backend-ready');
  store.set({ user: first.user, fading: true });
  // A reload comes back to the session the rider had open.
  const restored = first.screen === 'dropzone' && (await restorePlace());
  await new Promise((resolve) => setTimeout(resolve, FADE_MS));
  if (!restored) store.set({ screen: first.screen });
  store.set({ fading: false });
  performance.mark('zelko-first-screen');
  scheduleStartupUpdateCheck();
}

const nullableUser = (u: SignedInUser | null) => (u ? toUser(u) : null);

// The web view's own context menu only where text is edited (and for the
// "dev" channel).
function suppressContextMenu(e: MouseEvent) {
  if (!contextMenuAllowed(e.target)) e.preventDefault();
}

export function App() {
  const screen = useApp((s) => s.screen);
  const crash = useApp((s) => s.crash);

  useEffect(() => {
    if (!started) {
      started = true;
      void startUp();
    }
    const offChecked = installCheckedRule();
    const offPlace = installPlaceRule();
    const offLegal = onShellEvent('open-legal-notices', () => store.set({ settingsOpen: true, settingsSection: 'legal' }));
    const offHelp = onShellEvent('open-help', () => store.set({ helpOpen: true }));
    // Session changes and zelko://auth/callback links.
    const offAccount = installAccountListeners();
    const offMenuRule = installContextMenuRule();
    // Links carry codes and tokens: only where they lead is logged.
    const offLinkLog = onShellEvent('deep-link', (payload) => {
      const url = (payload as { url?: unknown } | null)?.url;
      if (typeof url === 'string') console.log('[deep-link] received', url.split(/[?#]/)[0]);
    });
    const offLink = () => {
      offAccount();
      offMenuRule();
      offLinkLog();
    };
    const onError = (e: ErrorEvent) => reportCrash(e.error ?? e.message);
    const onRejection = (e: PromiseRejectionEvent) => reportCrash(e.reason);
    window.addEventListener('error', onError);
    window.addEventListener('unhandledrejection', onRejection);
    window.addEventListener('contextmenu', suppressContextMenu);
    return () => {
      offChecked();
      offPlace();
      offLegal();
      offHelp();
      offLink();
      window.removeEventListener('error', onError);
      window.removeEventListener('unhandledrejection', onRejection);
      window.removeEventListener('contextmenu', suppressContextMenu);
    };
  }, []);

  const retry = useCallback(() => void startUp(), []);

  if (crash !== null) return <CrashScreen message={crash} />;
  return (
    <div className="app">
      <Header />
      <main className="app-main">
        {screen === 'welcome' && <WelcomeScreen />}
        {screen === 'login' && <LoginScreen />}
        {screen === 'dropzone' && <SessionsScreen />}
        {screen === 'processing' && <ProcessingScreen />}
        {screen === 'results' && <ResultsScreen />}
        {screen === 'error' && <StartFailureScreen onRetry={retry} />}
      </main>
      <ErrorBanner />
      <MissingFootageNotice />
      <ExportDialog />
      <RenderDialog />
      <SettingsPanel />
      <HelpDrawer />
      <UpdateDialog />
      <LoadingOverlay />
    </div>
  );
}
