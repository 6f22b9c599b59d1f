// End-to-end test support: the real zelko-backend (serving the built
// interface) in a temporary home, the AI-service double beside it, and
// Debian's Chromium driven by playwright-core. Every screen a test visits is
// saved as a screenshot into the build tree.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'node:net';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repo = resolve(here, '..', '..');
const build = process.env.ZELKO_BUILD_DIR ?? join(repo, 'build');

export const paths = {
  backend: process.env.ZELKO_BACKEND ?? join(build, 'backend', 'zelko-backend'),
  geminiDouble: process.env.ZELKO_GEMINI_DOUBLE ?? join(build, 'backend', 'tests', 'doubles', 'gemini-double'),
  authDouble: process.env.ZELKO_AUTH_DOUBLE ?? join(build, 'backend', 'tests', 'doubles', 'auth-double'),
  accountDouble: process.env.ZELKO_ACCOUNT_DOUBLE ?? join(build, 'backend', 'tests', 'doubles', 'account-double'),
  build,
  ui: process.env.ZELKO_UI_DIR ?? join(repo, 'ui', 'dist'),
  shots: process.env.ZELKO_UI_SHOTS ?? join(build, 'test-output', 'ui'),
  fixtures: process.env.ZELKO_SHARED_FIXTURES ?? resolve(repo, '..', 'shared', 'fixtures'),
};

// Starts a program and resolves with it and the port it announces.
export function startAnnouncing(cmd, args, env, pattern) {
  return new Promise((resolvePort, reject) => {
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    const timer = setTimeout(() => reject(new Error(`${cmd} did not announce a port:\n${output}`)), 15000);
    const onData = (chunk) => {
      output += chunk.toString();
      const m = output.match(pattern);
      if (m) {
        clearTimeout(timer);
        resolvePort({ child, port: Number(m[1]), output: () => output });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${cmd} exited (${code}) before announcing a port:\n${output}`));
    });
  });
}

// A backend with a home of its own and (unless told otherwise) the AI
// double; `stop()` ends both.
// With `home` it starts in that home (a restart), and `env` adds to its
// environment; `ui` serves another build of the interface.
export async function startBackend({ seed, withAi = true, aiKey = 'test-key', home: givenHome, env: extraEnv = {}, ui, port = 0 } = {}) {
  const home = givenHome ?? mkdtempSync(join(tmpdir(), 'zelko-ui-e2e-'));
  const ai = withAi
    ? await startAnnouncing(paths.geminiDouble, ['--port', '0', '--api-key', aiKey], process.env, /listening on (\d+)/)
    : null;
  const dataDir = join(home, '.local', 'share', 'Zelko');
  mkdirSync(join(dataDir, 'sessions'), { recursive: true });
  if (seed) seed({ home, sessionsDir: join(dataDir, 'sessions') });
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: '',
    XDG_VIDEOS_DIR: '',
    ZELKO_UI_DIR: ui ?? paths.ui,
    GEMINI_API_KEY: ai ? aiKey : '',
    GEMINI_API_BASE: ai ? `http://127.0.0.1:${ai.port}` : '',
    USE_WORKER_PROXY: '',
    // Seconds of small video: the fastest encoder preset, and exports drawn
    // at a quarter of their canvas.
    ZELKO_X264_PRESET: 'ultrafast',
    ZELKO_DRAFT_DIVISOR: '4',
    ...extraEnv,
  };
  const backend = await startAnnouncing(paths.backend, ['--port', String(port)], env, /listening on http:\/\/[^:]+:(\d+)/);
  return {
    home,
    port: backend.port,
    url: `http://localhost:${backend.port}/`,
    // Scripts the AI double's next replies (its /_control routes).
    async scriptAi(script) {
      await fetch(`http://127.0.0.1:${ai.port}/_control/script`, { method: 'POST', body: JSON.stringify(script) });
    },
    async aiRequests() {
      const res = await fetch(`http://127.0.0.1:${ai.port}/_control/requests`);
      return (await res.json()).requests;
    },
    aiPort: ai?.port,
    // Ends the service (and the AI double); `keepHome` leaves the home for a restart.
    async stop({ keepHome = false } = {}) {
      for (const p of [backend.child, ai?.child].filter(Boolean)) await stopChild(p);
      if (!keepHome) rmSync(home, { recursive: true, force: true });
    },
  };
}

// Ends a child process, politely first. The grace timer does not hold the
// test file's process open once the child has gone (it would keep every
// file waiting five seconds at its end).
export async function stopChild(p) {
  if (!p || p.exitCode !== null) return;
  const ended = new Promise((r) => p.once('exit', r));
  p.kill('SIGTERM');
  let timer;
  await Promise.race([ended, new Promise((r) => { timer = setTimeout(r, 5000); })]);
  clearTimeout(timer);
  if (p.exitCode === null) p.kill('SIGKILL');
}

// The interface built with sign-in settings, into the build tree.
export function buildUiWith(name, env) {
  const outDir = join(paths.build, name);
  const r = spawnSync(process.execPath, [join(repo, 'ui', 'node_modules', 'vite', 'bin', 'vite.js'), 'build', '--outDir', outDir,
    '--emptyOutDir', '--logLevel', 'error'], { cwd: join(repo, 'ui'), env: { ...process.env, ...env }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`the interface did not build:\n${r.stdout}\n${r.stderr}`);
  return outDir;
}

export async function launchBrowser() {
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  return chromium.launch({ executablePath: process.env.ZELKO_CHROMIUM ?? '/usr/bin/chromium', args });
}

// A page that records console lines and page errors for the test to check.
// It asks for reduced motion, as a rider may: a spinner turning through a
// whole render would keep Chromium drawing frames (in software here).
export async function openPage(browser, { width = 1280, height = 800 } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const consoleLines = [];
  const pageErrors = [];
  page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => pageErrors.push(e.message));
  return { page, context, consoleLines, pageErrors };
}

// The app at `url` for a rider past the first day: the welcome and the
// moments help already seen, confirmations accepted.
export async function openApp(browser, url, size) {
  const opened = await openPage(browser, size);
  opened.page.on('dialog', (d) => d.accept());
  await opened.page.addInitScript(() => {
    localStorage.setItem('zelko_welcome_seen', 'true');
    localStorage.setItem('zelko_moments_help_seen', 'true');
  });
  await opened.page.goto(url);
  return opened;
}

export async function shot(page, name) {
  mkdirSync(paths.shots, { recursive: true });
  await page.screenshot({ path: join(paths.shots, `${name}.png`), fullPage: true });
}

function ffmpeg(args) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args]);
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
}

// A generated clip (test pattern and a tone) at `path`. A long one is a
// two-second piece repeated without encoding again: reading it costs what a
// camera's clip of that length costs, making it almost nothing.
export function makeClip(path, { seconds = 8, size = '480x270', rate = 25, keyEvery } = {}) {
  const encode = (to, length) => ffmpeg(['-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=${rate}`, '-f', 'lavfi', '-i',
    'sine=frequency=300', '-t', String(length), ...(keyEvery ? ['-g', String(keyEvery)] : []), '-c:v', 'libx264', '-preset',
    'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', to]);
  if (seconds <= 4) return encode(path, seconds);
  const piece = `${path}.piece.mp4`;
  encode(piece, 2);
  ffmpeg(['-stream_loop', '-1', '-i', piece, '-t', String(seconds), '-c', 'copy', path]);
  rmSync(piece);
}

// A clip whose every whole second has its own hue (second n: n * 45
// degrees, so eight seconds before they repeat), with a tone: where a cut
// took its pictures from can be read back from the pictures.
export function makeHueClip(path, { seconds = 8, size = '480x270', rate = 25 } = {}) {
  ffmpeg(['-f', 'lavfi', '-i', `color=c=red:s=${size}:r=${rate},hue=H=floor(t)*PI/4`, '-f', 'lavfi', '-i', 'sine=frequency=300',
    '-t', String(seconds), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', path]);
}

// The hue (degrees) of the picture of `file` at `seconds`, from its
// average colour.
export function hueAt(file, seconds) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-ss', String(seconds), '-i', file, '-frames:v', '1', '-vf', 'scale=1:1:flags=area',
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 20 });
  if (r.status !== 0 || r.stdout.length < 3) throw new Error(`no frame at ${seconds} s of ${file}: ${r.stderr}`);
  const [red, green, blue] = [...r.stdout.subarray(0, 3)].map((v) => v / 255);
  const max = Math.max(red, green, blue);
  const min = Math.min(red, green, blue);
  if (max - min < 0.1) return null;
  const d = max - min;
  const h = max === red ? ((green - blue) / d) % 6 : max === green ? (blue - red) / d + 2 : (red - green) / d + 4;
  return (h * 60 + 360) % 360;
}

// Which second of a hue clip a hue shows: the second whose own picture (read
// from the clip itself) has the nearest hue.
export function hueSeconds(clip, seconds = 8) {
  const refs = Array.from({ length: seconds }, (_, n) => hueAt(clip, n + 0.5));
  const apart = (a, b) => Math.min(Math.abs(a - b), 360 - Math.abs(a - b));
  return (hue) => (hue === null ? null : refs.reduce((best, ref, n) => (apart(hue, ref) < apart(hue, refs[best]) ? n : best), 0));
}

// Short generated clips into `dir`.
export function makeClips(dir, names, seconds = 8) {
  mkdirSync(dir, { recursive: true });
  for (const name of names) makeClip(join(dir, name), { seconds });
}

// The reply text of a combined analysis with these highlights and speech.
export function aiReply(highlights, speech = []) {
  return {
    text: JSON.stringify({ upside_down: false, highlights, speech, dead_zones: [] }),
    usage: { promptTokenCount: 1000, candidatesTokenCount: 100, totalTokenCount: 1100 },
  };
}

// A stored session as the analysis job writes it.
export function writeSession(sessionsDir, doc) {
  writeFileSync(join(sessionsDir, `${doc.id}.json`), JSON.stringify(doc, null, 2));
}

// A loopback port nobody listens on right now.
export function freePort() {
  return new Promise((resolve) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}
