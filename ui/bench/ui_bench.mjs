// Interface figures (not a test): the production bundle's size, and the time
// from navigation to the Sessions screen in headless Chromium against the
// local backend. Goals: initial JavaScript at most 200 kB gzipped (fonts
// aside); the Sessions screen within 500 ms. The start-up sequence fades for
// 500 ms by design once the backend answers, so both the moment the fade
// starts and the moment the screen stands are printed.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { launchBrowser, paths, startBackend } from '../e2e/support.mjs';

const dist = paths.ui;
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const initial = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.js)"/g)].map((m) => m[1]);
let raw = 0;
let gz = 0;
for (const file of initial) {
  const bytes = readFileSync(join(dist, file));
  raw += bytes.length;
  gz += gzipSync(bytes, { level: 9 }).length;
}
const assets = readdirSync(join(dist, 'assets'));
const fonts = assets.filter((f) => /\.(woff2?|ttf)$/.test(f)).reduce((n, f) => n + statSync(join(dist, 'assets', f)).size, 0);
const css = assets.filter((f) => f.endsWith('.css')).reduce((n, f) => n + gzipSync(readFileSync(join(dist, 'assets', f))).length, 0);
console.log(`initial JavaScript: ${(raw / 1024).toFixed(1)} kB, ${(gz / 1024).toFixed(1)} kB gzipped (goal <= 200 kB) in ${initial.length} file(s)`);
console.log(`CSS ${(css / 1024).toFixed(1)} kB gzipped; font files ${(fonts / 1024).toFixed(0)} kB (the browser fetches only the subsets a page uses)`);

const backend = await startBackend({ withAi: false });
const browser = await launchBrowser();
const runs = [];
try {
  for (let i = 0; i < 7; i++) {
    const context = await browser.newContext();
    await context.addInitScript(() => localStorage.setItem('zelko_welcome_seen', 'true'));
    const page = await context.newPage();
    await page.goto(backend.url);
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    // The page's own clock, from the start of navigation.
    const marks = await page.evaluate(() => ({
      scripts: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
      ready: performance.getEntriesByName('zelko-backend-ready')[0].startTime,
      shown: performance.getEntriesByName('zelko-first-screen')[0].startTime,
    }));
    runs.push(marks);
    await context.close();
  }
} finally {
  await browser.close();
  await backend.stop();
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`navigation to the page's script run: median ${median(runs.map((r) => r.scripts)).toFixed(0)} ms over ${runs.length} loads`);
console.log(`navigation to backend answered (fade starts): median ${median(runs.map((r) => r.ready)).toFixed(0)} ms`);
console.log(`navigation to the Sessions screen: median ${median(runs.map((r) => r.shown)).toFixed(0)} ms (of which 500 ms is the start-up fade)`);
