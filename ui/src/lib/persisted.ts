// The interface's own flags, kept in the web view's local storage as text.
// A storage that cannot be read or written (private modes, a full disk)
// behaves as an empty one.

export const WELCOME_SEEN = 'zelko_welcome_seen';
export const MOMENTS_HELP_SEEN = 'zelko_moments_help_seen';
// The analyzer a new session starts with: "ai" or "local".
export const ANALYZER = 'zelko_analyzer';
// The rider's units: "imperial" or "metric".
export const UNITS = 'zelko_units';

export interface TextStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function defaultStorage(): TextStorage | undefined {
  try {
    return typeof localStorage === 'undefined' ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export function isFlagSet(key: string, storage: TextStorage | undefined = defaultStorage()): boolean {
  try {
    return storage?.getItem(key) === 'true';
  } catch {
    return false;
  }
}

export function setFlag(key: string, storage: TextStorage | undefined = defaultStorage()): void {
  try {
    storage?.setItem(key, 'true');
  } catch {
    // Not kept: the flag is asked again next time.
  }
}

export function clearFlag(key: string, storage: TextStorage | undefined = defaultStorage()): void {
  try {
    storage?.removeItem(key);
  } catch {
    // Nothing to clear.
  }
}

export function readText(key: string, storage: TextStorage | undefined = defaultStorage()): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string, storage: TextStorage | undefined = defaultStorage()): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // Not kept: the default is used next time.
  }
}

// The analyzer a new session starts with: the rider's last choice when there
// is one; else the AI service when it can be reached, this computer when not
// (a first analysis without a key just works).
export function startingAnalyzer(stored: string | null, aiReachable: boolean): 'ai' | 'local' {
  if (stored === 'ai' || stored === 'local') return stored;
  return aiReachable ? 'ai' : 'local';
}
