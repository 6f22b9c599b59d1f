import { describe, expect, it, vi } from 'vitest';
import { chooseFirstScreen, LOCAL_USER, type StartupDeps } from './startup';
import type { User } from './store';

const rider: User = { id: 'u1', email: 'r@example.com', local: false };

function deps(over: Partial<StartupDeps>): StartupDeps {
  return {
    waitForBackend: async () => true,
    accountsConfigured: false,
    welcomeSeen: false,
    location: 'http://localhost:8100/',
    ...over,
  };
}

describe('chooseFirstScreen', () => {
  it.each([
    { name: 'no accounts, first start: onboarding as the local user', d: {}, screen: 'welcome', user: LOCAL_USER },
    { name: 'no accounts, later start: sessions', d: { welcomeSeen: true }, screen: 'dropzone', user: LOCAL_USER },
    {
      name: 'backend down: the start failure screen',
      d: { waitForBackend: () => Promise.reject(new Error('Backend failed to start')) },
      screen: 'error',
      user: null,
    },
    { name: 'accounts, nobody signed in, first start', d: { accountsConfigured: true }, screen: 'welcome', user: null },
    { name: 'accounts, nobody signed in, later start', d: { accountsConfigured: true, welcomeSeen: true }, screen: 'login', user: null },
    {
      name: 'accounts, a stored sign-in',
      d: { accountsConfigured: true, restoreSignIn: async () => rider },
      screen: 'dropzone',
      user: rider,
    },
    {
      name: 'accounts, the sign-in callback of a browser page',
      d: {
        accountsConfigured: true,
        welcomeSeen: true,
        location: 'http://localhost:8100/auth/callback?code=abc',
        finishSignInCallback: async () => rider,
      },
      screen: 'dropzone',
      user: rider,
    },
    {
      name: 'accounts, restoring fails',
      d: { accountsConfigured: true, restoreSignIn: () => Promise.reject(new Error('keyring locked')) },
      screen: 'error',
      user: null,
    },
  ])('$name', async ({ d, screen, user }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(chooseFirstScreen(deps(d as Partial<StartupDeps>))).resolves.toEqual({ screen, user });
  });
});
