// A render the rider can find: the tab is closed mid-render, the page opened
// again shows the export still running in the Sessions list and in the
// session, follows it to its end, and lists the finished file with its path
// and a player.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeClip, openPage, shot, startBackend, writeSession } from './support.mjs';

const h = (timecode, end, excitement, description) => ({
  timecode, end_timecode: end, category: 'speed', excitement, description, audio_cue: false,
});

function sessionOf(clip) {
  return {
    id: '20261217-070000',
    label: 'Long Ride',
    sport: 'mtb',
    created: '2026-12-17T07:00:00',
    clip_count: 1,
    analyzer: 'local',
    results: [{
      clip: 'GX010301.MP4',
      video_path: clip,
      video_info: { width: 1280, height: 720, fps_num: 30, fps_den: 1, duration: 30, has_audio: true, audio_rate: 44100 },
      highlights: [h('0:01', '0:09', 8, 'Long straight'), h('0:10', '0:18', 9, 'Drop'), h('0:19', '0:28', 7, 'Berms')],
      speech: [], dead_zones: [], filler_ranges: [], upside_down: false,
    }],
  };
}

const toSeconds = (mmss) => {
  const [m, s] = mmss.split(':').map(Number);
  return m * 60 + s;
};

describe('a render found again after the tab was closed', () => {
  let backend;
  let browser;
  let footage;

  before(async () => {
    footage = mkdtempSync(join(tmpdir(), 'zelko-found-'));
    mkdirSync(footage, { recursive: true });
    const clip = join(footage, 'GX010301.MP4');
    makeClip(clip, { seconds: 30, size: '1280x720', rate: 30 });
    // A careful encoder (at the tests' quarter size): a render that lasts
    // long enough (some seconds) to leave and come back.
    backend = await startBackend({
      withAi: false,
      env: { ZELKO_DRAFT_DIVISOR: '4', ZELKO_X264_PRESET: 'veryfast' },
      seed: ({ sessionsDir }) => writeSession(sessionsDir, sessionOf(clip)),
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    rmSync(footage, { recursive: true, force: true });
  });

  const welcomeSeen = (page) =>
    page.addInitScript(() => {
      localStorage.setItem('zelko_welcome_seen', 'true');
      localStorage.setItem('zelko_moments_help_seen', 'true');
    });

  test('closed mid-render, reopened, followed to the end and listed', { timeout: 300000 }, async () => {
    const first = await openPage(browser);
    await welcomeSeen(first.page);
    await first.page.goto(backend.url);
    await first.page.getByRole('listitem').filter({ hasText: 'Long Ride' }).getByRole('button', { name: 'Load' }).click();
    await first.page.locator('tr.moment-row').first().waitFor();
    // The footer's estimate is the length the export will have.
    const footer = await first.page.locator('.filter-bar .counts').innerText();
    const estimate = toSeconds(footer.match(/(\d+:\d\d) est\./)[1]);
    await first.page.getByRole('button', { name: 'Export', exact: true }).click();
    const panel = first.page.getByRole('dialog', { name: 'Export' });
    await panel.getByPlaceholder('e.g. April 26 Rip').fill('Back Later');
    await panel.getByRole('button', { name: 'Export Video' }).click();
    await first.page.getByRole('dialog', { name: 'Render' }).getByText('RENDERING').waitFor();
    await first.context.close();

    // The Sessions list says the session still exports.
    const { page, pageErrors } = await openPage(browser, { width: 900, height: 600 });
    await welcomeSeen(page);
    await page.goto(backend.url);
    const row = page.getByRole('listitem').filter({ hasText: 'Long Ride' });
    await row.getByText(/Exporting… \d+%/).waitFor();
    await shot(page, '101-exporting-in-sessions-900');
    // The session shows the render again and follows it to its end.
    await row.getByRole('button', { name: 'Load' }).click();
    const render = page.getByRole('dialog', { name: 'Render' });
    await render.getByText(/RENDERING|JOINING SEGMENTS|EXPORT COMPLETE/).first().waitFor();
    await shot(page, '102-render-followed-again-900');
    await render.getByText('EXPORT COMPLETE').waitFor({ timeout: 240000 });
    const made = await render.getByText(/\d+:\d\d · [\d.]+ MB/).innerText();
    assert.ok(Math.abs(toSeconds(made.match(/(\d+:\d\d) ·/)[1]) - estimate) <= 1, `estimated ${estimate} s, made ${made}`);
    await render.getByRole('button', { name: 'Close' }).click();

    // The finished file is listed with its path; Play plays it.
    const exports = page.getByRole('region', { name: 'Exports' });
    await exports.getByRole('button', { name: /Exports \(1\)/ }).click();
    const path = await exports.getByLabel('Path').inputValue();
    assert.match(path, /Long Ride\/exports\/Back Later\.mp4$/);
    await shot(page, '103-exports-listed-900');
    await page.setViewportSize({ width: 1280, height: 800 });
    await shot(page, '104-exports-listed');
    await exports.getByRole('button', { name: 'Play' }).click();
    const player = page.getByRole('dialog', { name: 'Play Back Later.mp4' });
    await player.locator('video').evaluate((v) => new Promise((resolve, reject) => {
      if (v.readyState >= 1) resolve();
      v.addEventListener('loadedmetadata', resolve, { once: true });
      v.addEventListener('error', () => reject(new Error('the export does not play')), { once: true });
    }));
    const seconds = await player.locator('video').evaluate((v) => v.duration);
    assert.ok(seconds > 10, `played ${seconds} s`);
    await shot(page, '105-export-playing');
    await page.keyboard.press('Escape');
    await player.waitFor({ state: 'detached' });
    assert.deepEqual(pageErrors, []);
  });
});
