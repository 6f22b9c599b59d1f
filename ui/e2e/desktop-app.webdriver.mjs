// The desktop app itself (GTK window, WebKit view, its shell commands and
// the system's secret store), driven through WebKit's own WebDriver service:
// the rider's AI key set in the settings is kept in the keyring, reaches the
// backend (restarted between jobs) and is sent by an analysis; a sign-in
// build keeps its tokens in the keyring and is still signed in after the app
// restarts; signing out removes them. Run inside a session bus with an
// unlocked gnome-keyring and a virtual display (see desktop/tests).
// ZELKO_WD_TRACE=1 prints every WebDriver call and the app's output.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { aiReply, buildUiWith, freePort, makeClips, paths, repo, startAnnouncing, stopChild } from './support.mjs';

const shell = process.env.ZELKO_SHELL ?? join(paths.build, 'backend', 'zelko');
const feedtest = process.env.ZELKO_FEEDTEST_SHELL ?? join(paths.build, 'backend', 'zelko-feedtest');
const shots = process.env.ZELKO_DESKTOP_SHOTS ?? join(paths.build, 'test-output', 'desktop');
const SECRET = 'desktop-jwt-secret';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function eventually(check, what, limit = 30000) {
  const end = Date.now() + limit;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(250);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

// A W3C WebDriver client of the few commands used here.
class Driver {
  constructor(base) {
    this.base = base;
  }
  async call(method, path, body) {
    if (process.env.ZELKO_WD_TRACE) console.error('[wd]', method, path, body ? JSON.stringify(body).slice(0, 80) : '');
    // No call may hang the test: a minute is far beyond any of them.
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60000),
    }).catch((e) => {
      throw new Error(`${method} ${path}: ${e.message}`);
    });
    const doc = await res.json();
    if (doc.value && doc.value.error) throw new Error(`${method} ${path}: ${doc.value.error} ${doc.value.message}`);
    return doc.value;
  }
  // A new session starts the app; on a loaded machine the first try can
  // miss its time limit (the program and WebKit still starting), so it is
  // tried again before the test gives up.
  async open(binary = shell) {
    let failure;
    for (let attempt = 1; attempt <= 3; attempt++) {
      try {
        const value = await this.call('POST', '/session', {
          // The test waits for what it needs itself; WebDriver waits for no page load.
          capabilities: { alwaysMatch: { pageLoadStrategy: 'none', 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
        });
        this.session = `/session/${value.sessionId}`;
        return;
      } catch (e) {
        failure = e;
        console.error(`[wd] session ${attempt} of 3 failed: ${e.message}`);
        await sleep(2000);
      }
    }
    throw failure;
  }
  async close() {
    if (this.session) await this.call('DELETE', this.session).catch(() => {});
    this.session = null;
  }
  // Ends the app this service started when closing the session did not (a
  // loaded machine can stop the service before it has closed the app): the
  // app is known by the --automation flag only a WebDriver service passes.
  static async endApps(binary) {
    const running = () => spawnSync('pgrep', ['-f', `^${binary} --automation`], { encoding: 'utf8' }).stdout.trim();
    for (const signal of ['TERM', 'KILL']) {
      if (running() === '') return;
      spawnSync('pkill', [`-${signal}`, '-f', `^${binary} --automation`]);
      for (let i = 0; i < 50 && running() !== ''; i++) await sleep(100);
    }
  }
  script(source, ...args) {
    return this.call('POST', `${this.session}/execute/sync`, { script: source, args });
  }
  // The shown element of that tag named `label`: its aria-label, else the
  // text of the label around it (inputs), else its own text. The last one
  // in the page when several are: dialogs come after the screen under them.
  async find(tag, label) {
    const id = await eventually(
      () =>
        this.script(
          `const [tag, label] = arguments;
           const name = (e) => e.getAttribute('aria-label') ?? (tag === 'input' ? e.closest('label')?.firstChild?.textContent?.trim() : e.textContent.trim());
           const el = [...document.querySelectorAll(tag)].filter((e) => name(e) === label && e.getClientRects().length > 0).pop();
           return el ? (el.dataset.wd ??= String(Math.random())) : null;`,
          tag,
          label,
        ),
      `${tag} "${label}"`,
    ).catch(async (e) => {
      await this.shot('failed-find').catch(() => {});
      throw e;
    });
    const value = await this.call('POST', `${this.session}/element`, { using: 'css selector', value: `[data-wd="${id}"]` });
    return Object.values(value)[0];
  }
  async click(tag, label) {
    const el = await this.find(tag, label);
    await this.call('POST', `${this.session}/element/${el}/click`, {});
  }
  async type(label, text) {
    const el = await this.find('input', label);
    await this.call('POST', `${this.session}/element/${el}/clear`, {});
    await this.call('POST', `${this.session}/element/${el}/value`, { text });
  }
  async waitText(text, limit) {
    try {
      return await eventually(() => this.script('return document.body.innerText.includes(arguments[0]);', text), `"${text}"`, limit);
    } catch (e) {
      await this.shot('failed-wait').catch(() => {});
      throw e;
    }
  }
  // The virtual display as the rider would see it (WebKit's own screenshot
  // command can wait forever for a frame under Xvfb).
  async shot(name) {
    mkdirSync(shots, { recursive: true });
    const r = spawnSync('import', ['-window', 'root', join(shots, `${name}.png`)], { encoding: 'utf8', timeout: 20000 });
    if (r.status !== 0) throw new Error(`screenshot failed: ${r.stderr}`);
  }
}

const secret = (...attrs) => spawnSync('secret-tool', ['lookup', ...attrs], { encoding: 'utf8' }).stdout;

describe('desktop app', () => {
  let work;
  let ai;
  let auth;
  let account;
  let driverProcess;
  let driver;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'zelko-desktop-'));
    makeClips(join(work, 'ride'), ['GX010001.MP4'], 6);
    mkdirSync(join(work, 'tmp'));
    ai = await startAnnouncing(paths.geminiDouble, ['--port', '0', '--api-key', 'rider-desktop-key'], process.env, /listening on (\d+)/);
    auth = await startAnnouncing(paths.authDouble, ['--port', '0', '--jwt-secret', SECRET], process.env, /listening on (\d+)/);
    account = await startAnnouncing(paths.accountDouble, ['--port', '0', '--jwt-secret', SECRET], process.env, /listening on (\d+)/);
    await fetch(`http://127.0.0.1:${auth.port}/_control/users`, {
      method: 'POST',
      body: JSON.stringify({ email: 'rider@example.com', password: 'ridehard1' }),
    });
  });

  after(async () => {
    await driver?.close();
    await stopChild(driverProcess);
    for (const app of [shell, feedtest]) await Driver.endApps(app);
    for (const d of [ai, auth, account]) await stopChild(d?.child);
    if (work) rmSync(work, { recursive: true, force: true });
  });

  // A WebDriver service whose app (`binary`) runs in `home` with that interface.
  async function startDriver(home, ui, { binary = shell, env = {} } = {}) {
    await driver?.close();
    await stopChild(driverProcess);
    for (const app of [shell, feedtest]) await Driver.endApps(app);
    const port = await freePort();
    driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
      stdio: process.env.ZELKO_WD_TRACE ? 'inherit' : 'ignore',
      env: {
        ...process.env,
        HOME: home,
        XDG_DATA_HOME: '',
        XDG_VIDEOS_DIR: '',
        GEMINI_API_KEY: '',
        GEMINI_API_BASE: `http://127.0.0.1:${ai.port}`,
        ZELKO_UI_DIR: ui,
        WEBKIT_DISABLE_DMABUF_RENDERER: '1',
        // Renders go to the temporary folder: one of this test's own.
        TMPDIR: join(work, 'tmp'),
        ...env,
      },
    });
    driver = new Driver(`http://127.0.0.1:${port}`);
    await eventually(() => fetch(`http://127.0.0.1:${port}/status`).then((r) => r.ok), 'the WebDriver service');
    await driver.open(binary);
  }

  test('the AI key set in the settings is kept in the keyring and used by an analysis', { timeout: 240000 }, async () => {
    const home = join(work, 'home-key');
    mkdirSync(home);
    await startDriver(home, paths.ui);
    await driver.waitText('YOU RIDE. WE EDIT.');
    await driver.click('button', 'Next');
    await driver.click('button', "Let's ride");
    await driver.waitText('NEW SESSION');
    // The window inside the screen, the header's last buttons inside the window.
    const xdotool = (...args) => spawnSync('xdotool', args, { encoding: 'utf8' }).stdout.trim();
    const [screenW, screenH] = xdotool('getdisplaygeometry').split(/\s+/).map(Number);
    const windowId = xdotool('search', '--onlyvisible', '--name', '^Zelko$').split(/\s+/)[0];
    const g = Object.fromEntries(
      xdotool('getwindowgeometry', '--shell', windowId).split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]),
    );
    console.log(`window ${g.WIDTH}x${g.HEIGHT} at ${g.X},${g.Y} on a ${screenW}x${screenH} screen`);
    assert.ok(g.X >= 0 && g.Y >= 0 && g.X + g.WIDTH <= screenW && g.Y + g.HEIGHT <= screenH, JSON.stringify(g));
    for (const label of ['Help', 'Account settings']) {
      await driver.find('button', label);
      const inside = await driver.script(
        `const b = [...document.querySelectorAll('button')].find((e) => e.getAttribute('aria-label') === arguments[0]).getBoundingClientRect();
         return b.left >= 0 && b.top >= 0 && b.right <= window.innerWidth && b.bottom <= window.innerHeight;`,
        label,
      );
      assert.ok(inside, `${label} outside the window`);
    }
    await driver.shot(`05-new-session-${screenW}x${screenH}`);
    await driver.click('button', 'Account settings');
    await driver.waitText('No key of yours is set.');
    // The shell tells the page when its backend is back with the new key.
    await driver.script(
      "window.__zelkoRestarts = 0; window.addEventListener('zelko-shell', (e) => { if (e.detail?.event === 'backend-restarted') window.__zelkoRestarts++; }); return true;",
    );
    await driver.type('AI key', 'rider-desktop-key');
    await driver.click('button', 'Save key');
    await driver.waitText('Key saved in your keyring.');
    await driver.shot('10-settings-key');
    assert.equal(secret('service', 'gemini'), 'rider-desktop-key');
    await driver.click('button', 'Close');

    // The backend comes back with the key; an analysis sends it.
    await fetch(`http://127.0.0.1:${ai.port}/_control/script`, {
      method: 'POST',
      body: JSON.stringify({ replies: [aiReply([{ timecode: '00:01', end_timecode: '00:03', category: 'speed', excitement: 8, description: 'Desktop line', audio_cue: false }])] }),
    });
    await driver.waitText('NEW SESSION');
    await eventually(() => driver.script('return window.__zelkoRestarts > 0;'), 'the backend restarted with the key', 60000);
    // Footage arrives as the shell hands over a drop on the window.
    await driver.script(
      "window.dispatchEvent(new CustomEvent('zelko-shell', { detail: { event: 'drag-drop', payload: { paths: [arguments[0]] } } }));",
      join(work, 'ride'),
    );
    await driver.waitText('GX010001.MP4');
    await driver.click('button', 'Analyze');
    await driver.waitText('Desktop line', 120000);
    await driver.shot('11-analysed-with-key');
    const requests = (await (await fetch(`http://127.0.0.1:${ai.port}/_control/requests`)).json()).requests.filter((r) => !r.path.startsWith('/_control'));
    assert.ok(requests.length > 0);
    assert.ok(requests.every((r) => r.headers['x-goog-api-key'] === 'rider-desktop-key'));

    // A new start reads the key from the keyring (and comes back to the
    // session the rider had open).
    await startDriver(home, paths.ui);
    await driver.waitText('Desktop line');
    // The start-up screen fades out over it.
    await eventually(() => driver.script('return document.querySelector("[data-testid=loading-overlay]") === null;'), 'the start-up screen gone');
    await driver.shot('11b-restarted-in-the-session');
    await driver.click('button', 'Account settings');
    await driver.waitText('Your key is set.');
    await driver.click('button', 'Remove key');
    await driver.waitText('No key of yours is set.');
    assert.equal(secret('service', 'gemini'), '');
  });

  test('a sign-in build keeps its tokens in the keyring across a restart, and signing out removes them', { timeout: 240000 }, async () => {
    const ui = buildUiWith('ui-accounts-desktop', {
      VITE_ZELKO_AUTH_URL: `http://127.0.0.1:${auth.port}`,
      VITE_ZELKO_AUTH_KEY: 'test-anon-key',
      VITE_ZELKO_ACCOUNT_URL: `http://127.0.0.1:${account.port}`,
    });
    const home = join(work, 'home-sign-in');
    mkdirSync(home);
    await startDriver(home, ui);
    await driver.click('button', 'Next');
    await driver.click('button', "Let's ride");
    await driver.waitText('Welcome back');
    await driver.type('Email address', 'rider@example.com');
    await driver.type('Password', 'ridehard1');
    await driver.shot('12-sign-in');
    await driver.click('button', 'Sign In');
    await driver.waitText('NEW SESSION');
    const access = secret('name', 'access_token');
    assert.equal(access.split('.').length, 3);
    assert.ok(secret('name', 'refresh_token').length > 10);
    assert.ok(secret('name', 'zelko-auth').includes('"refresh_token"'));
    // Nothing of it in the page's own storage.
    assert.equal(await driver.script('return Object.keys(localStorage).filter((k) => /token|auth/.test(k)).length;'), 0);

    await startDriver(home, ui);
    await driver.waitText('SESSIONS');
    await driver.shot('13-restarted-signed-in');
    assert.equal(await driver.script("return document.body.innerText.includes('Welcome back');"), false);
    await driver.click('button', 'Account settings');
    await driver.waitText('rider@example.com');
    await driver.click('button', 'Sign out');
    await driver.waitText('Welcome back');
    assert.equal(secret('name', 'access_token'), '');
    assert.equal(secret('name', 'refresh_token'), '');
  });

  test('an update is offered, refused when its signature fails, then installed and the app relaunched', { timeout: 240000 }, async () => {
    const feedShell = feedtest;
    const key = process.env.ZELKO_UPDATE_KEY ?? join(repo, 'desktop', 'tests', 'data', 'update-test.key');
    const pkg = join(work, 'zelko_0.2.0_amd64.deb');
    const bytes = randomBytes(3 * 1048576);
    writeFileSync(pkg, bytes);
    const signed = spawnSync('minisign', ['-S', '-s', key, '-m', pkg, '-t', 'zelko 0.2.0'], { encoding: 'utf8' });
    assert.equal(signed.status, 0, signed.stderr);
    const signature = readFileSync(`${pkg}.minisig`, 'utf8');
    const tampered = Buffer.from(bytes);
    tampered[1000] ^= 1;

    // The maker's feed and download server, on the address the test build trusts.
    let serveTampered = true;
    const feedRequests = [];
    const server = createHttpServer((req, res) => {
      if (req.url.startsWith('/api/updates/latest')) {
        feedRequests.push(req.url);
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({
          version: '0.2.0',
          notes: 'Faster proxies\nNew reel templates',
          pub_date: '2026-12-20T10:00:00Z',
          platforms: { 'linux-x86_64': { url: 'http://127.0.0.1:18794/pkg/zelko_0.2.0_amd64.deb', signature } },
        }));
        return;
      }
      const body = serveTampered ? tampered : bytes;
      res.writeHead(200, { 'Content-Length': body.length, 'Content-Type': 'application/vnd.debian.binary-package' });
      res.end(req.method === 'HEAD' ? undefined : body);
    });
    await new Promise((r) => server.listen(18794, '127.0.0.1', r));

    // The system's package installer, as far as this test is concerned.
    const bin = join(work, 'bin');
    mkdirSync(bin);
    const called = join(work, 'installer-called');
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${called}'\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);

    const home = join(work, 'home-update');
    mkdirSync(home);
    try {
      await startDriver(home, paths.ui, { binary: feedShell, env: { PATH: `${bin}:${process.env.PATH}` } });
      // Offered by the check five seconds after start.
      await driver.waitText('UPDATE AVAILABLE', 40000);
      await driver.waitText('v0.2.0');
      await driver.waitText('New reel templates');
      assert.ok(feedRequests[0].includes('current=0.1.0') && feedRequests[0].includes('target=linux'), feedRequests[0]);
      await driver.shot('14-update-offered');

      // Pages of elsewhere never open in the app's window (where its
      // commands are): they go to the default browser.
      await driver.script("setTimeout(() => window.location.assign('https://example.invalid/elsewhere'), 0); return true;");
      const opened = await eventually(() => existsSync(called) && readFileSync(called, 'utf8'), 'the default browser');
      assert.equal(opened, 'https://example.invalid/elsewhere');
      assert.equal(await driver.call('GET', `${driver.session}/url`), 'zelkoapp://localhost/');
      rmSync(called);

      await driver.click('button', 'Download & Install');
      await driver.waitText('The update was not installed');
      await driver.shot('15-update-refused');
      assert.equal(existsSync(called), false);

      serveTampered = false;
      await driver.click('button', 'Try Again');
      const target = await eventually(() => existsSync(called) && readFileSync(called, 'utf8'), 'the installer');
      assert.ok(readFileSync(target).equals(bytes), 'the installer gets the package as signed');
      // The app starts anew (and checks again) after handing the package over;
      // the WebDriver session went with the old program.
      driver.session = null;
      await eventually(() => feedRequests.length >= 2, 'the relaunched app', 60000);
    } finally {
      await driver?.close();
      await stopChild(driverProcess);
      driverProcess = null;
      spawnSync('pkill', ['-TERM', '-f', feedShell]);
      await new Promise((r) => server.close(r));
    }
  });
});
