// A level horizon as a rider meets it: the export offers "Level horizon"
// (on) only for footage whose camera wrote its gravity sensor, and the
// render turns the GoPro clip level, or leaves it as filmed when the rider
// turns the choice off.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeClip, openApp, shot, startBackend, writeSession } from './support.mjs';

const GOPRO = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'shared', 'fixtures', 'gopro', 'max-heromode.mp4');

function session(id, label, clip, hasGravity) {
  return {
    id,
    label,
    sport: 'mtb',
    created: '2026-12-20T09:00:00',
    clip_count: 1,
    analyzer: 'local',
    results: [{
      clip: 'GX010601.MP4',
      video_path: clip,
      video_info: { width: 848, height: 480, fps_num: 30000, fps_den: 1001, duration: 10.5, has_audio: true, audio_rate: 48000 },
      highlights: [{ timecode: '0:03', end_timecode: '0:05', category: 'scenic', excitement: 7, description: 'The path', audio_cue: false }],
      speech: [], dead_zones: [], filler_ranges: [], upside_down: false,
      ...(hasGravity ? { has_gravity: true } : {}),
    }],
  };
}

describe('level horizon', () => {
  let backend;
  let browser;
  let footage;

  before(async () => {
    footage = mkdtempSync(join(tmpdir(), 'zelko-level-'));
    const gopro = join(footage, 'GX010601.MP4');
    copyFileSync(GOPRO, gopro);
    mkdirSync(join(footage, 'plain'));
    const plain = join(footage, 'plain', 'GX010601.MP4');
    makeClip(plain, { seconds: 8 });
    backend = await startBackend({
      withAi: false,
      seed: ({ sessionsDir }) => {
        writeSession(sessionsDir, session('20261220-090000', 'Campus Walk', gopro, true));
        writeSession(sessionsDir, session('20261220-100000', 'Phone Walk', plain, false));
      },
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    rmSync(footage, { recursive: true, force: true });
  });

  test('offered for a camera with gravity, on by default, and off when unticked', { timeout: 240000 }, async () => {
    const { page, pageErrors } = await openApp(browser, backend.url, { width: 1280, height: 800 });
    const asked = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && r.url().endsWith('/api/render')) asked.push(r.postDataJSON());
    });
    const exportOnce = async (label, title, level) => {
      await page.getByRole('listitem').filter({ hasText: label }).getByRole('button', { name: 'Load' }).click();
      await page.locator('tr.moment-row').first().waitFor();
      await page.getByRole('button', { name: 'Export', exact: true }).click();
      const panel = page.getByRole('dialog', { name: 'Export' });
      await panel.getByPlaceholder('e.g. April 26 Rip').fill(title);
      const choice = panel.getByLabel('Level horizon');
      if (level === undefined) {
        assert.equal(await choice.count(), 0);
      } else {
        assert.equal(await choice.isChecked(), true);
        if (!level) await choice.uncheck();
        await choice.scrollIntoViewIfNeeded();
        if (level) await shot(page, '140-export-level-horizon');
      }
      await panel.getByRole('button', { name: 'Export Video' }).click();
      const render = page.getByRole('dialog', { name: 'Render' });
      await render.getByText('EXPORT COMPLETE').waitFor({ timeout: 180000 });
      await render.getByRole('button', { name: 'Close' }).click();
      await page.getByRole('button', { name: 'Sessions' }).click();
    };
    const log = () => readFileSync(join(backend.home, '.local', 'share', 'Zelko', 'logs', 'zelko.log'), 'utf8');
    const levelled = /GX010601\.MP4 at 0:0\d(?:\.\d+)?: levelled against a roll of up to/g;

    await exportOnce('Campus Walk', 'Campus Level', true);
    assert.equal(asked.at(-1).level_horizon, undefined);  // the service's default: on
    assert.equal(log().match(levelled)?.length, 1);
    await exportOnce('Campus Walk', 'Campus As Filmed', false);
    assert.equal(asked.at(-1).level_horizon, false);
    assert.equal(log().match(levelled)?.length, 1);
    // Footage without the sensor: no such choice.
    await exportOnce('Phone Walk', 'Phone Walk', undefined);
    assert.equal(asked.length, 3);
    assert.deepEqual(pageErrors, []);
  });
});
