// The reels studio in Chromium against the real backend: the cards render by
// themselves, a reel plays, a track of the rider's own is laid under it and
// baked by the remix (the remixed file's sound differs from the base).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeClips, openPage, shot, startBackend, writeSession } from './support.mjs';

const info = { width: 480, height: 270, disp_width: 480, disp_height: 270, fps_num: 25, fps_den: 1, duration: 8, start_frames: 0, rotation: 0, has_audio: true, audio_rate: 44100 };

function meanVolume(file) {
  const r = spawnSync('ffmpeg', ['-v', 'info', '-i', file, '-map', '0:a:0', '-af', 'volumedetect', '-f', 'null', '-']);
  const m = String(r.stderr).match(/mean_volume: (-?[\d.]+) dB/);
  return m ? Number(m[1]) : null;
}

describe('reels studio', () => {
  let backend;
  let browser;
  let work;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'zelko-reels-'));
    makeClips(join(work, 'ride'), ['A.MP4', 'B.MP4']);
    const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'anoisesrc=color=pink:amplitude=0.8:d=30', join(work, 'loud-track.wav')]);
    assert.equal(r.status, 0, String(r.stderr));
    const h = (timecode, end, category, excitement) => ({ timecode, end_timecode: end, category, excitement, description: `${category} moment`, audio_cue: false });
    const result = (clip, highlights) => ({
      clip, video_path: join(work, 'ride', clip), video_info: info, highlights, speech: [], dead_zones: [], filler_ranges: [], upside_down: false,
    });
    backend = await startBackend({
      seed: ({ sessionsDir }) => writeSession(sessionsDir, {
        id: '20261211-090000', label: 'Reel Ride', sport: 'mtb', created: '2026-12-11T09:00:00', clip_count: 2, story: null,
        results: [result('A.MP4', [h('0:01', '0:04', 'crash', 9), h('0:05', '0:07', 'speed', 7)]), result('B.MP4', [h('0:02', '0:06', 'technical', 8)])],
      }),
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  test('a reel renders, plays, and is remixed with a local track', { timeout: 400000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser, { width: 1400, height: 1000 });
    await page.addInitScript(() => {
      localStorage.setItem('zelko_welcome_seen', 'true');
      localStorage.setItem('zelko_moments_help_seen', 'true');
    });
    await page.goto(backend.url);
    await page.getByRole('listitem').filter({ hasText: 'Reel Ride' }).getByRole('button', { name: 'Load' }).click();
    await page.getByRole('tab', { name: 'Reels' }).click();
    const card = page.getByRole('article', { name: 'ZELKO REEL' });
    await card.getByText('Generating…').waitFor();
    await shot(page, '31-reels-generating');
    await card.getByText('Ready').waitFor({ timeout: 300000 });

    // It plays.
    await card.getByRole('button', { name: 'Play' }).click();
    await page.waitForFunction(() => {
      const v = document.querySelector('article[aria-label="ZELKO REEL"] video');
      return v && !v.paused && v.currentTime > 0.2;
    }, null, { timeout: 30000 });
    await shot(page, '32-reel-playing');

    // A track of the rider's own under it, heard beside the base before baking.
    await card.getByRole('button', { name: /Add music/ }).click();
    const picker = page.getByRole('dialog', { name: 'Background music' });
    await picker.getByLabel('Audio file path').fill(join(work, 'loud-track.wav'));
    await picker.getByRole('button', { name: 'Add' }).click();
    await card.getByRole('button', { name: /loud-track/ }).waitFor({ timeout: 60000 });
    await card.getByLabel('ZELKO REEL mix').fill('0.2');
    await shot(page, '33-reel-music');

    // Baked through the remix (the download's way to the file).
    const base = join(work, 'base.mp4');
    const baseRes = await fetch(`http://127.0.0.1:${backend.port}/api/reels/20261211-090000/zelko/9x16/stream_base`);
    assert.equal(baseRes.status, 200);
    writeFileSync(base, Buffer.from(await baseRes.arrayBuffer()));
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 120000 }), card.getByRole('button', { name: 'Download' }).click()]);
    const baked = join(work, 'baked.mp4');
    await download.saveAs(baked);
    const before = meanVolume(base);
    const afterMix = meanVolume(baked);
    assert.notEqual(afterMix, null, 'the remixed reel has a sound track');
    assert.ok(before === null || Math.abs(afterMix - before) > 1, `the music changed the level: ${before} dB -> ${afterMix} dB`);
    await shot(page, '34-reel-baked');
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
});
