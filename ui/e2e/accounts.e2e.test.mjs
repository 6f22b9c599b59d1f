// A build with sign-in, in Chromium against the real backend, the auth
// double and the account-service double: onboarding on the first start
// only, sign-in (with the failures a rider meets), the sign-in kept across a
// restart, storage use and clearing, the rider's own AI key used by an
// analysis, a refresh of a token the account service calls expired, password
// change, sign-out, Google sign-in through the PKCE code flow, replaying the
// intro, deleting the account, and a revoked sign-in found at start-up.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { aiReply, buildUiWith, freePort, launchBrowser, makeClips, openPage, paths, shot, startAnnouncing, startBackend, stopChild } from './support.mjs';

const SECRET = 'e2e-jwt-secret';
const RIDER = { email: 'rider@example.com', password: 'ridehard1' };

function fill(dir, name, files, bytes) {
  mkdirSync(join(dir, name), { recursive: true });
  for (let i = 0; i < files; i++) writeFileSync(join(dir, name, `${name}-${i}.bin`), Buffer.alloc(bytes, 7));
}

describe('accounts', () => {
  let auth;
  let account;
  let ui;
  let work;
  let backend;
  let port;
  let browser;
  const authBase = () => `http://127.0.0.1:${auth.port}`;
  const accountBase = () => `http://127.0.0.1:${account.port}`;
  const authRequests = async () => (await (await fetch(`${authBase()}/_control/requests`)).json()).requests;
  const accountRequests = async () => (await (await fetch(`${accountBase()}/_control/requests`)).json()).requests;
  const authState = async () => (await fetch(`${authBase()}/_control/state`)).json();
  const backendOptions = () => ({
    ui,
    port,
    // The AI double admits only the rider's own key, which the service does not have at start.
    aiKey: 'rider-own-key',
    env: {
      GEMINI_API_KEY: '',
      ZELKO_WORKER_URL: accountBase(),
      USE_WORKER_PROXY: '1',
      // Renders go to the temporary folder: one of this test's own.
      TMPDIR: join(work, 'tmp'),
    },
    seed: ({ home }) => {
      const cache = join(home, 'Videos', 'Zelko', '.cache');
      fill(cache, 'proxies', 3, 1572864);
      fill(cache, 'thumbnails', 5, 209715);
      fill(cache, 'previews', 2, 1048576);
    },
  });

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'zelko-accounts-'));
    const music = join(work, 'catalogue');
    mkdirSync(music);
    for (const [file, seconds] of [['t1.mp3', 4], ['t1.preview.mp3', 2]]) {
      const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=220', '-t', String(seconds), join(music, file)]);
      assert.equal(r.status, 0, String(r.stderr));
    }
    writeFileSync(join(music, 't1.json'), JSON.stringify({ title: 'Dust Devil', vibe: 'Hammer Down', bpm: 128, duration_seconds: 4 }));
    makeClips(join(work, 'ride'), ['GX010001.MP4'], 6);
    mkdirSync(join(work, 'tmp'));

    auth = await startAnnouncing(paths.authDouble, ['--port', '0', '--jwt-secret', SECRET, '--google-user', 'rider@gmail.test'], process.env,
      /listening on (\d+)/);
    account = await startAnnouncing(paths.accountDouble, ['--port', '0', '--jwt-secret', SECRET, '--music-dir', music], process.env,
      /listening on (\d+)/);
    await fetch(`${authBase()}/_control/users`, { method: 'POST', body: JSON.stringify(RIDER) });
    await fetch(`${authBase()}/_control/profiles`, { method: 'POST', body: JSON.stringify({ email: RIDER.email, release_channel: 'dev' }) });
    ui = buildUiWith('ui-accounts', {
      VITE_ZELKO_AUTH_URL: authBase(),
      VITE_ZELKO_AUTH_KEY: 'test-anon-key',
      VITE_ZELKO_ACCOUNT_URL: accountBase(),
      VITE_ZELKO_FEEDBACK_EMAIL: 'feedback@zelko.test',
    });
    port = await freePort();
    backend = await startBackend(backendOptions());
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    await stopChild(auth?.child);
    await stopChild(account?.child);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test('sign in, stay signed in, storage, own AI key, token refresh, sign out, Google, delete', { timeout: 300000 }, async () => {
    const { page, context, consoleLines, pageErrors } = await openPage(browser, { width: 1360, height: 900 });
    page.on('dialog', (d) => d.accept());
    const stored = () => page.evaluate(() => ({ access: localStorage.getItem('access_token'), refresh: localStorage.getItem('refresh_token') }));
    const menuSuppressed = () =>
      page.evaluate(() => {
        const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        document.querySelector('h1, h2')?.dispatchEvent(e);
        return e.defaultPrevented;
      });

    // First start: the slides, then the sign-in panel.
    await page.goto(backend.url);
    await page.getByRole('heading', { name: 'YOU RIDE. WE EDIT.' }).waitFor();
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByRole('button', { name: "Let's ride" }).click();
    const panel = page.getByRole('form', { name: 'SIGN IN' });
    await panel.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'email');
    assert.equal(await panel.getByRole('button', { name: 'Sign In' }).isDisabled(), true);
    await shot(page, '40-sign-in');

    // A five-character password is refused before any request.
    await panel.getByRole('button', { name: 'Sign up' }).click();
    const signup = page.getByRole('form', { name: 'CREATE ACCOUNT' });
    await signup.getByLabel('Email address').fill('  new@example.com ');
    await signup.getByLabel('Password', { exact: true }).fill('abcde');
    await signup.getByLabel('Confirm password').fill('abcde');
    await signup.getByRole('button', { name: 'Create Account' }).click();
    await signup.getByText('Password must be at least 6 characters').waitFor();
    assert.ok(!(await authRequests()).some((r) => r.path === '/auth/v1/signup'));
    await signup.getByRole('button', { name: 'Sign in' }).click();
    assert.equal(await panel.getByLabel('Email address').inputValue(), 'new@example.com');
    assert.equal(await panel.getByLabel('Password').inputValue(), '');

    // A wrong password: the service's message, the rider stays.
    await panel.getByLabel('Email address').fill(RIDER.email);
    await panel.getByLabel('Password').fill('wrong-pass');
    await panel.getByRole('button', { name: 'Sign In' }).click();
    await panel.getByText('Invalid login credentials').waitFor();
    assert.equal((await stored()).access, null);
    await shot(page, '41-sign-in-error');

    await panel.getByLabel('Password').fill(RIDER.password);
    await panel.getByRole('button', { name: 'Sign In' }).click();
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    const first = await stored();
    assert.equal(first.access.split('.').length, 3);
    assert.ok(first.refresh);
    await shot(page, '42-signed-in');

    // Settings: the account, storage figures, and a category cleared.
    await page.getByRole('button', { name: 'Account settings' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.getByText(RIDER.email).waitFor();
    const proxies = settings.locator('.storage-row[data-category="proxies"]');
    await proxies.getByText('3 files, 4.5 MB').waitFor();
    await settings.locator('.storage-row[data-category="thumbnails"]').getByText('5 files, 1 MB').waitFor();
    await settings.getByText('Total: 8 MB').waitFor();
    // The rider's channel (from the profiles table) heads the section; "dev" keeps the web view's menu.
    await settings.getByTestId('version-line').getByText('DEV vdev').waitFor();
    assert.equal(await menuSuppressed(), false);
    await shot(page, '43-settings');
    await settings.locator('.storage-row[data-category="thumbnails"]').getByRole('button', { name: 'Clear' }).click();
    await settings.locator('.storage-row[data-category="thumbnails"]').waitFor({ state: 'detached' });
    await settings.getByText('Total: 7 MB').waitFor();
    await settings.getByRole('button', { name: 'Check for updates' }).click();
    await settings.getByRole('button', { name: 'You’re up to date' }).waitFor();
    await settings.getByRole('button', { name: 'You’re up to date' }).click();
    await settings.getByRole('button', { name: 'You’re up to date' }).waitFor();

    // The rider's own AI key, then an analysis that uses it.
    await settings.getByTestId('ai-key-status').getByText('No key of yours is set.').waitFor();
    await settings.getByLabel('AI key').fill('rider-own-key');
    await settings.getByRole('button', { name: 'Save key' }).click();
    await settings.getByTestId('ai-key-status').getByText('Your key is set.').waitFor();
    assert.equal(await settings.getByLabel('AI key').inputValue(), '');
    await shot(page, '44-settings-key-storage');
    await settings.getByRole('button', { name: 'Close' }).first().click();

    await backend.scriptAi({ replies: [aiReply([{ timecode: '00:01', end_timecode: '00:03', category: 'speed', excitement: 8, description: 'Fast line', audio_cue: false }])] });
    await page.getByLabel('Session Name').fill('Key Ride');
    await page.getByLabel('Folder or clip path').fill(join(work, 'ride'));
    await page.getByRole('button', { name: 'Scan' }).click();
    await page.getByRole('cell', { name: 'GX010001.MP4', exact: true }).waitFor();
    await page.getByRole('button', { name: 'Analyze' }).click();
    await page.getByRole('tab', { name: 'Moments' }).waitFor({ timeout: 120000 });
    await page.getByText('Fast line').first().waitFor();
    const aiSeen = await backend.aiRequests();
    assert.ok(aiSeen.length > 0);
    assert.ok(aiSeen.every((r) => r.path.startsWith('/_control') || r.headers['x-goog-api-key'] === 'rider-own-key'), JSON.stringify(aiSeen.map((r) => r.headers)));
    assert.ok(!(await accountRequests()).some((r) => r.path.startsWith('/api/gemini')));
    const helpClose = page.getByRole('dialog', { name: 'Help' }).getByRole('button', { name: 'Close', exact: true }).last();
    if (await helpClose.count()) await helpClose.click();

    // The account service calls the token expired: one refresh, the same request again.
    await fetch(`${accountBase()}/_control/expire-tokens`, { method: 'POST' });
    const before = (await accountRequests()).length;
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const exportPanel = page.getByRole('dialog', { name: 'Export' });
    await exportPanel.getByRole('button', { name: 'Preview / Select' }).click();
    const picker = page.getByRole('dialog', { name: 'Background music' });
    await picker.getByRole('button', { name: /Hammer Down/ }).click();
    await picker.getByText('Dust Devil').waitFor();
    await picker.getByText('128 BPM · 0:04').waitFor();
    const library = (await accountRequests()).slice(before).filter((r) => r.path === '/api/music/library');
    assert.equal(library.length, 2);
    assert.notEqual(library[0].headers.authorization, library[1].headers.authorization);
    assert.ok(consoleLines.some((l) => l.includes('[worker-api] 401 on /api/music/library?scope=shared')));
    const refreshed = await stored();
    assert.notEqual(refreshed.refresh, first.refresh);
    assert.equal(library[1].headers.authorization, `Bearer ${refreshed.access}`);
    await shot(page, '45-shared-music');
    await picker.getByRole('button', { name: 'Use' }).click();
    await exportPanel.getByText('Dust Devil').waitFor({ timeout: 60000 });
    assert.ok((await accountRequests()).some((r) => r.path === '/api/music/track/t1' && r.headers.authorization === `Bearer ${refreshed.access}`));
    // The account service in trouble: a clear line, the local library still there.
    await fetch(`${accountBase()}/_control/fail`, { method: 'POST', body: JSON.stringify({ count: 1 }) });
    await exportPanel.getByRole('button', { name: 'Change' }).click();
    await picker.getByText(/^Shared library unavailable: /).waitFor();
    await picker.getByText('Dust Devil').waitFor();
    await shot(page, '45b-account-service-down');
    await picker.getByRole('button', { name: 'Close' }).click();
    await exportPanel.getByRole('button', { name: 'Close' }).first().click();

    // A restart of the app: still signed in, straight back to the session
    // the rider had open; the Sessions list is one click away.
    await backend.stop({ keepHome: true });
    backend = await startBackend({ ...backendOptions(), home: backend.home, seed: undefined });
    const grantsBefore = (await authRequests()).filter((r) => r.target.includes('grant_type=password')).length;
    await page.goto(backend.url);
    await page.getByRole('tab', { name: 'Moments' }).waitFor();
    await page.getByText('Fast line').first().waitFor();
    await page.getByRole('button', { name: 'Sessions' }).click();
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'YOU RIDE. WE EDIT.' }).count(), 0);
    assert.equal((await authRequests()).filter((r) => r.target.includes('grant_type=password')).length, grantsBefore);
    await shot(page, '46-restarted-signed-in');

    // Password change, then sign-out.
    await page.getByRole('button', { name: 'Account settings' }).click();
    await settings.getByRole('button', { name: 'Change password' }).click();
    await settings.getByLabel('New password').fill('ridehard2');
    await settings.getByLabel('Confirm password').fill('ridehard3');
    await settings.getByRole('button', { name: 'Update', exact: true }).click();
    await settings.getByText('Passwords do not match').waitFor();
    await settings.getByLabel('Confirm password').fill('ridehard2');
    await settings.getByRole('button', { name: 'Update', exact: true }).click();
    await settings.getByText('Password updated successfully').waitFor();
    await shot(page, '47-password-changed');
    await settings.getByText('Password updated successfully').waitFor({ state: 'detached', timeout: 5000 });
    await settings.getByRole('button', { name: 'Sign out' }).click();
    await panel.waitFor();
    assert.deepEqual(await stored(), { access: null, refresh: null });
    const rider = (await authState()).accounts.find((a) => a.email === RIDER.email);
    assert.equal(rider.sessions, 0);

    // Google: the browser goes to the sign-in page and comes back with a code.
    await panel.getByRole('button', { name: 'Continue with Google' }).click();
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    assert.equal(new URL(page.url()).pathname, '/');
    assert.ok((await authRequests()).some((r) => r.target.includes('grant_type=pkce')));
    assert.ok(consoleLines.some((l) => l.includes('[auth] Exchanging OAuth code for session...')));

    // The intro again from the help drawer; it returns to this rider's sessions.
    await page.getByRole('button', { name: 'Help', exact: true }).click();
    await page.getByRole('button', { name: '▶ Replay intro' }).click();
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByRole('button', { name: "Let's ride" }).click();
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();

    // Google accounts have no password to change; deleting needs DELETE exactly.
    await page.getByRole('button', { name: 'Account settings' }).click();
    await settings.getByText('rider@gmail.test').waitFor();
    await settings.getByTestId('version-line').getByText('BETA vdev').waitFor();
    assert.equal(await menuSuppressed(), true);
    assert.equal(await settings.getByRole('button', { name: 'Change password' }).count(), 0);
    await settings.getByRole('button', { name: 'Delete account' }).click();
    await settings.getByPlaceholder('Type DELETE').fill('delete');
    assert.equal(await settings.getByRole('button', { name: 'Confirm delete' }).isDisabled(), true);
    await settings.getByPlaceholder('Type DELETE').fill('DELETE');
    await shot(page, '48-delete-account');
    await settings.getByRole('button', { name: 'Confirm delete' }).click();
    await panel.waitFor();
    assert.ok(!(await authState()).accounts.some((a) => a.email === 'rider@gmail.test'));
    assert.deepEqual(await stored(), { access: null, refresh: null });

    // A sign-in revoked elsewhere is found at the next start: back to the panel, nothing kept.
    await panel.getByLabel('Email address').fill(RIDER.email);
    await panel.getByLabel('Password').fill('ridehard2');
    await panel.getByRole('button', { name: 'Sign In' }).click();
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    await fetch(`${authBase()}/_control/revoke`, { method: 'POST', body: JSON.stringify({ email: RIDER.email }) });
    await page.reload();
    await panel.waitFor();
    assert.deepEqual(await stored(), { access: null, refresh: null });
    await shot(page, '49-revoked');

    // No token ever reached a log line or an address.
    const tokens = [first.access, first.refresh, refreshed.access, refreshed.refresh];
    for (const line of consoleLines) for (const t of tokens) assert.ok(!line.includes(t), line);
    const log = readFileSync(join(backend.home, '.local', 'share', 'Zelko', 'logs', 'zelko.log'), 'utf8');
    assert.ok(log.includes('[gemini] using direct SDK'), 'the service log is the one this run wrote');
    for (const t of tokens) assert.ok(!log.includes(t));
    for (const r of [...(await authRequests()), ...(await accountRequests())]) for (const t of tokens) assert.ok(!r.target.includes(t), r.target);
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
});
