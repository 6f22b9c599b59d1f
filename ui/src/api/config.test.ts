import { describe, expect, it } from 'vitest';
import { accountsConfigured, buildSettings } from './config';

describe('build settings', () => {
  it.each([
    [{}, false],
    [{ VITE_ZELKO_AUTH_URL: 'https://auth.example' }, false],
    [{ VITE_ZELKO_AUTH_URL: ' ', VITE_ZELKO_ACCOUNT_URL: ' ' }, false],
    [{ VITE_ZELKO_AUTH_URL: 'https://auth.example', VITE_ZELKO_ACCOUNT_URL: 'https://acct.example' }, false],
    [{ VITE_ZELKO_AUTH_URL: 'https://auth.example', VITE_ZELKO_AUTH_KEY: 'pk', VITE_ZELKO_ACCOUNT_URL: 'https://acct.example/' }, true],
  ])('%j: accounts configured %s', (env, configured) => expect(accountsConfigured(buildSettings(env))).toBe(configured));
});
