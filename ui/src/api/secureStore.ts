// Where sign-in secrets are kept: the token pair and the auth client's own
// session record. Inside the desktop shell that is the system's secret store
// (the shell's secure_get / secure_set / secure_remove commands); a plain
// browser page keeps them in the page's local storage, as web apps do.
import { invoke, inDesktopShell } from './bridge';

export interface SecureStore {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
}

export const shellStore: SecureStore = {
  async getItem(key) {
    const value = await invoke<string | null>('secure_get', { key });
    return typeof value === 'string' ? value : null;
  },
  async setItem(key, value) {
    await invoke('secure_set', { key, value });
  },
  async removeItem(key) {
    await invoke('secure_remove', { key });
  },
};

export function webStore(storage: Storage = localStorage): SecureStore {
  return {
    getItem: async (key) => storage.getItem(key),
    setItem: async (key, value) => storage.setItem(key, value),
    removeItem: async (key) => storage.removeItem(key),
  };
}

export function defaultSecureStore(): SecureStore {
  return inDesktopShell() ? shellStore : webStore();
}

export const ACCESS_TOKEN_KEY = 'access_token';
export const REFRESH_TOKEN_KEY = 'refresh_token';

export interface TokenPair {
  access_token: string;
  refresh_token: string;
}

export async function persistTokenPair(store: SecureStore, pair: TokenPair): Promise<void> {
  await store.setItem(ACCESS_TOKEN_KEY, pair.access_token);
  await store.setItem(REFRESH_TOKEN_KEY, pair.refresh_token);
}

// Both tokens, or nothing when either is missing.
export async function readTokenPair(store: SecureStore): Promise<TokenPair | null> {
  const [access_token, refresh_token] = await Promise.all([
    store.getItem(ACCESS_TOKEN_KEY),
    store.getItem(REFRESH_TOKEN_KEY),
  ]);
  if (!access_token || !refresh_token) return null;
  return { access_token, refresh_token };
}

export async function removeTokenPair(store: SecureStore): Promise<void> {
  await store.removeItem(ACCESS_TOKEN_KEY);
  await store.removeItem(REFRESH_TOKEN_KEY);
}
