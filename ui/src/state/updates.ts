// Looking for and installing an update of the desktop app, through the
// shell's updater (signatures checked there). Outside the shell there is
// never an update.
import { currentAccessToken } from '../api/auth';
import { inDesktopShell, invoke, onShellEvent } from '../api/bridge';
import { foldUpdateEvent, type UpdateProgress } from '../lib/settings';
import { store, type UpdateOffer } from './store';

let pending: UpdateOffer | null = null;

export async function checkForUpdate(): Promise<UpdateOffer | null> {
  if (!inDesktopShell()) return null;
  let token: string | null = null;
  try {
    token = await currentAccessToken();
  } catch (e) {
    console.error('[updater] token unavailable:', e instanceof Error ? e.message : e);
  }
  try {
    const answer = await invoke<Record<string, unknown> | null>('check_update', token ? { token } : {});
    if (!answer || answer.available !== true || typeof answer.version !== 'string') {
      pending = null;
      return null;
    }
    pending = {
      version: answer.version,
      notes: typeof answer.body === 'string' ? answer.body : '',
      date: typeof answer.date === 'string' ? answer.date : null,
    };
    return pending;
  } catch (e) {
    console.error('[updater] check failed:', e instanceof Error ? e.message : e);
    pending = null;
    return null;
  }
}

// Downloads and installs the pending update, reporting progress, then
// relaunches the app.
export async function installUpdate(onProgress: (p: UpdateProgress) => void): Promise<void> {
  if (!pending) throw new Error('No pending update — call checkForUpdate() first');
  let progress: UpdateProgress = { downloaded: 0, total: 0 };
  const off = onShellEvent('update-progress', (payload) => {
    const event = payload as { event?: unknown; data?: Record<string, unknown> };
    if (typeof event?.event !== 'string') return;
    progress = foldUpdateEvent(progress, { event: event.event, data: event.data });
    onProgress(progress);
  });
  try {
    await invoke('install_update');
  } finally {
    off();
  }
  await invoke('relaunch');
}

// The start-up check, 5 seconds after load; an offer opens the dialog.
let scheduled = false;

export function scheduleStartupUpdateCheck(delayMs = 5000): () => void {
  if (scheduled) return () => {};
  scheduled = true;
  const timer = setTimeout(() => {
    void checkForUpdate().then((offer) => {
      if (offer) store.set({ updateOffer: offer });
    });
  }, delayMs);
  return () => clearTimeout(timer);
}
