// Slow motion at the peak as a rider meets it: the peak's tick on the clip
// map, the mark moved in the moment's row (kept with the session), the
// export choice, and a render that is slowed there (30 fps from 60 fps
// footage, longer by the stretch) and as long as the footer said.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openApp, shot, startBackend, writeSession } from './support.mjs';

const SESSION = '20261218-090000';

function session(clip) {
  return {
    id: SESSION,
    label: 'Dirt Jumps',
    sport: 'mtb',
    created: '2026-12-18T09:00:00',
    clip_count: 1,
    analyzer: 'local',
    results: [{
      clip: 'GX010501.MP4',
      video_path: clip,
      video_info: { width: 480, height: 270, fps_num: 60, fps_den: 1, duration: 10, has_audio: true, audio_rate: 48000 },
      highlights: [{
        timecode: '0:03', end_timecode: '0:06', category: 'jump', excitement: 8, description: 'Big jump', audio_cue: false,
        peak: 4.5, peak_from: 'landing',
      }],
      speech: [], dead_zones: [], filler_ranges: [], upside_down: false,
    }],
  };
}

const seconds = (file) => {
  const r = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration:stream=r_frame_rate', '-select_streams', 'v:0', '-of', 'json', file]);
  const doc = JSON.parse(String(r.stdout));
  return { duration: Number(doc.format.duration), rate: doc.streams[0].r_frame_rate };
};
// "0:21 est." or "21s est." in the footer.
const estimate = async (page) => {
  const text = await page.locator('.filter-bar').getByText(/est\.$/).textContent();
  const m = text.match(/(?:(\d+):)?(\d+)s? est\.$/);
  return m[1] ? Number(m[1]) * 60 + Number(m[2]) : Number(m[2]);
};

describe('slow motion at the peak', () => {
  let backend;
  let browser;
  let footage;

  before(async () => {
    footage = mkdtempSync(join(tmpdir(), 'zelko-slowmo-'));
    const clip = join(footage, 'GX010501.MP4');
    const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=480x270:rate=60', '-f', 'lavfi', '-i',
      'sine=frequency=300', '-t', '10', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', clip]);
    if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
    backend = await startBackend({ withAi: false, seed: ({ sessionsDir }) => writeSession(sessionsDir, session(clip)) });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    rmSync(footage, { recursive: true, force: true });
  });

  test('the peak moved in the row is where the export slows down', { timeout: 240000 }, async () => {
    const { page, pageErrors } = await openApp(browser, backend.url, { width: 1280, height: 800 });
    await page.getByRole('listitem').filter({ hasText: 'Dirt Jumps' }).getByRole('button', { name: 'Load' }).click();
    await page.locator('tr.moment-row').first().waitFor();
    // The clip map marks the peak on the moment's block: 1.5 s into 3 s.
    const tick = page.locator('.map-highlight .map-peak');
    await tick.waitFor();
    assert.equal(await tick.evaluate((e) => e.style.left), '50%');
    const before = await estimate(page);

    // The row: the moment as a bar with its peak, found at the landing.
    await page.locator('tr.moment-row').first().click();
    const row = page.locator('tr.expanded');
    const slider = row.getByRole('slider', { name: 'Peak' });
    await slider.waitFor();
    await row.getByText('Peak 0:04.5 · the landing').waitFor();
    assert.equal(await row.getByLabel('Slow motion at the peak').isChecked(), true);
    await shot(page, '106-moment-peak-found');
    // Moved half a second earlier with the keyboard, then kept.
    await slider.focus();
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowLeft');
    await row.getByText('Peak 0:04.0 · set by you').waitFor();
    await shot(page, '107-moment-peak-moved');
    const stored = await (await fetch(`http://127.0.0.1:${backend.port}/api/sessions/${SESSION}`)).json();
    assert.equal(stored.results[0].highlights[0].peak, 4);
    assert.equal(stored.results[0].highlights[0].peak_from, 'rider');

    // The export choice, offered for 60 fps footage.
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Export' });
    const choice = panel.getByLabel('Slow motion at the peak');
    assert.equal(await choice.isChecked(), false);
    await choice.check();
    await panel.getByText(/Moments filmed at 60 fps slow down around their peak/).waitFor();
    await panel.getByPlaceholder('e.g. April 26 Rip').fill('Dirt Jumps Slow');
    await choice.scrollIntoViewIfNeeded();
    await shot(page, '108-export-slow-motion-choice');
    await panel.getByRole('button', { name: 'Export Video' }).click();
    const render = page.getByRole('dialog', { name: 'Render' });
    await render.getByText('EXPORT COMPLETE').waitFor({ timeout: 180000 });
    await shot(page, '109-slow-motion-export-complete');
    await render.getByRole('button', { name: 'Close' }).click();

    const file = join(backend.home, 'Videos', 'Zelko', 'Dirt Jumps', 'exports', 'Dirt Jumps Slow.mp4');
    const out = seconds(file);
    assert.equal(out.rate, '30/1');
    const log = readFileSync(join(backend.home, '.local', 'share', 'Zelko', 'logs', 'zelko.log'), 'utf8');
    assert.match(log, /GX010501\.MP4 at 0:03 is slowed to 1\/2 speed from 3\.25 to 4\.75 s of its clip/);
    // The footer counts the slowed stretch now that the export asks for it,
    // and says what the render made (title and end cards included).
    const after = await estimate(page);
    assert.ok(after >= before + 1, `${before} -> ${after}`);
    assert.ok(Math.abs(out.duration - after) <= 1.5, `rendered ${out.duration} s, estimated ${after} s`);
    assert.deepEqual(pageErrors, []);
  });
});
