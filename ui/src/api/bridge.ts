// The desktop shell's bridge. Inside the desktop window the shell registers a
// script message handler "zelko" that answers `postMessage({cmd, args})` with
// a promise, and sends its own events to the page as a "zelko-shell" window
// event ({event, payload}). In a plain browser there is no bridge: commands
// fail and no shell event ever arrives.
//
// Commands: get_backend_port, reveal_in_finder {path}, share_file {path},
// set_ai_key {key} (empty: remove), has_ai_key, check_update {token?},
// install_update (answers when done), relaunch, get_version, open_url {url}
// (web and mail addresses), secure_get / secure_set / secure_remove {key,
// value} (the system's secret store), open_files (the native open dialog:
// chosen video paths, or {kind: 'audio'}).
// Events: open-legal-notices, open-help, deep-link {url}, drag-over,
// drag-leave, drag-drop {paths}, backend-restarted, update-progress
// {event: Started|Progress|Finished, data}.

interface ReplyingHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

interface ShellWindow {
  webkit?: { messageHandlers?: { zelko?: ReplyingHandler } };
}

function handler(): ReplyingHandler | undefined {
  if (typeof window === 'undefined') return undefined;
  return (window as unknown as ShellWindow).webkit?.messageHandlers?.zelko;
}

export function inDesktopShell(): boolean {
  return handler() !== undefined;
}

export class NotInShellError extends Error {
  constructor(cmd: string) {
    super(`"${cmd}" needs the desktop app`);
    this.name = 'NotInShellError';
  }
}

// Runs a native command of the shell and returns its answer.
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const h = handler();
  if (!h) throw new NotInShellError(cmd);
  const answer = await h.postMessage({ cmd, args });
  // The shell answers {error} for a command that failed.
  if (answer && typeof answer === 'object' && 'error' in answer) {
    throw new Error(String((answer as { error: unknown }).error));
  }
  return answer as T;
}

export interface ShellEventDetail {
  event: string;
  payload: unknown;
}

// Calls `listener` for each shell event of that name; returns the remover.
export function onShellEvent(name: string, listener: (payload: unknown) => void): () => void {
  if (typeof window === 'undefined') return () => {};
  const wrapped = (e: Event) => {
    const detail = (e as CustomEvent<ShellEventDetail>).detail;
    if (detail && detail.event === name) listener(detail.payload);
  };
  window.addEventListener('zelko-shell', wrapped);
  return () => window.removeEventListener('zelko-shell', wrapped);
}
