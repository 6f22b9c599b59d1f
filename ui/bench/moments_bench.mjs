// The Moments view with a large session (50 clips, 1,000 moments) in
// headless Chromium (not a test): time from "Load" to the table drawn, and
// per change of the level slider and of a category until the table is drawn
// again. Goal: under 100 ms per filter change.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, paths, startBackend, writeSession } from '../e2e/support.mjs';

const clip = join(paths.fixtures, 'gopro', 'max-heromode.mp4');
const categories = ['crash', 'technical', 'scenery', 'group', 'reaction', 'speed', 'activity', 'obstacle'];
const results = Array.from({ length: 50 }, (_, c) => ({
  clip: `GX01${String(c).padStart(4, '0')}.MP4`,
  video_path: clip,
  video_info: { duration: 600, width: 1920, height: 1080, fps_num: 30, fps_den: 1 },
  highlights: Array.from({ length: 20 }, (_, i) => ({
    timecode: `${Math.floor((i * 29) / 60)}:${String((i * 29) % 60).padStart(2, '0')}`,
    end_timecode: `${Math.floor((i * 29 + 6) / 60)}:${String((i * 29 + 6) % 60).padStart(2, '0')}`,
    category: categories[(c + i) % categories.length],
    excitement: 1 + ((c * 7 + i * 3) % 10),
    description: `Moment ${i} of clip ${c}: a long enough description to fill the table cell`,
    audio_cue: i % 3 === 0,
    thumbnail: 'bench_still.jpg',
  })),
  speech: [],
  dead_zones: [],
  filler_ranges: [],
}));

const backend = await startBackend({
  withAi: false,
  seed: ({ home, sessionsDir }) => {
    // One still for every moment, so that opening the session makes none.
    const stills = join(home, 'Videos', 'Zelko', '.cache', 'thumbnails');
    mkdirSync(stills, { recursive: true });
    spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180', '-frames:v', '1', join(stills, 'bench_still.jpg')]);
    writeSession(sessionsDir, { id: '20261201-120000', label: 'Big Ride', sport: 'mtb', created: '2026-12-01T12:00:00', clip_count: 50, results, story: null });
  },
});
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(() => {
    localStorage.setItem('zelko_welcome_seen', 'true');
    localStorage.setItem('zelko_moments_help_seen', 'true');
  });
  const page = await context.newPage();
  await page.goto(backend.url);
  await page.getByText('Big Ride').waitFor();
  const drawnAfter = (action) =>
    page.evaluate(async (what) => {
      const rows = () => document.querySelectorAll('tr.moment-row').length;
      // The filter bar's counts change in the same commit as the table.
      const counts = () => document.querySelector('.counts')?.textContent ?? '';
      const before = what.kind === 'load' ? '' : counts();
      const t0 = performance.now();
      if (what.kind === 'load') {
        [...document.querySelectorAll('button')].find((b) => b.textContent === 'Load').click();
      } else {
        const slider = document.querySelector('input[type=range]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(slider, String(what.value));
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      }
      await new Promise((resolve) => {
        const check = () => (counts() !== before && rows() > 0 ? resolve() : requestAnimationFrame(check));
        requestAnimationFrame(check);
      });
      await new Promise((r) => requestAnimationFrame(() => r()));
      return { ms: performance.now() - t0, rows: rows(), counts: counts() };
    }, action);

  const load = await drawnAfter({ kind: 'load' });
  console.log(`open the session (${load.counts}), first ${load.rows} rows drawn: ${load.ms.toFixed(0)} ms (includes loading it from the backend)`);
  const times = [];
  for (const value of [8, 3, 6, 2, 9, 4, 7, 1]) {
    const t = await drawnAfter({ kind: 'level', value });
    times.push(t.ms);
    console.log(`level ${value} (${t.counts}): ${t.ms.toFixed(0)} ms`);
  }
  times.sort((a, b) => a - b);
  console.log(`filter change: median ${times[Math.floor(times.length / 2)].toFixed(0)} ms, worst ${times[times.length - 1].toFixed(0)} ms (goal < 100 ms)`);
} finally {
  await browser.close();
  await backend.stop();
}
