// What the rider changes stays changed: story beats left out, reordered and
// trimmed come back so after a reload, and the export panel opens with the
// session's name and the last export's choices.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeClips, openPage, shot, startBackend, writeSession } from './support.mjs';

const h = (timecode, end, category, excitement, description) => ({
  timecode, end_timecode: end, category, excitement, description, audio_cue: false,
});

function sessionOf(clip) {
  return {
    id: '20261216-100000',
    label: 'Ridge Loop',
    sport: 'mtb',
    created: '2026-12-16T10:00:00',
    clip_count: 1,
    analyzer: 'local',
    results: [{
      clip: 'GX010201.MP4',
      video_path: clip,
      video_info: { width: 480, height: 270, fps_num: 25, fps_den: 1, duration: 8, has_audio: true, audio_rate: 44100 },
      highlights: [h('0:00', '0:02', 'scenery', 5, 'Trailhead'), h('0:03', '0:05', 'speed', 7, 'Fast bit'), h('0:05', '0:07', 'jump', 9, 'Big jump')],
      speech: [], dead_zones: [], filler_ranges: [], upside_down: false,
    }],
    story: {
      summary: 'Up and down the ridge.',
      beats: [
        { order: 1, beat: 'opener', clip: 'GX010201.MP4', timecode: '0:00', end_timecode: '0:02', reason: 'start' },
        { order: 2, beat: 'rising', clip: 'GX010201.MP4', timecode: '0:03', end_timecode: '0:05', reason: 'speed' },
        { order: 3, beat: 'climax', clip: 'GX010201.MP4', timecode: '0:05', end_timecode: '0:07', reason: 'jump' },
      ],
    },
  };
}

async function openStory(page, url) {
  await page.goto(url);
  await page.getByRole('listitem').filter({ hasText: 'Ridge Loop' }).getByRole('button', { name: 'Load' }).click();
  await page.locator('tr.moment-row').first().waitFor();
  await page.getByRole('tab', { name: 'Story' }).click();
  await page.locator('.beat-strip').waitFor();
}

const stripOrder = (page) => page.locator('.beat-strip .beat-thumb').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));

describe('edits kept with the session', () => {
  let backend;
  let browser;
  let footage;

  before(async () => {
    footage = mkdtempSync(join(tmpdir(), 'zelko-kept-'));
    makeClips(footage, ['GX010201.MP4'], 8);
    backend = await startBackend({ withAi: false, seed: ({ sessionsDir }) => writeSession(sessionsDir, sessionOf(join(footage, 'GX010201.MP4'))) });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    rmSync(footage, { recursive: true, force: true });
  });

  test('a beat left out, moved and trimmed stays so after a reload; the export agrees', { timeout: 180000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser);
    await page.addInitScript(() => {
      localStorage.setItem('zelko_welcome_seen', 'true');
      localStorage.setItem('zelko_moments_help_seen', 'true');
    });
    // The story's saves as the page sends them.
    const storySaves = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && r.url().endsWith('/story')) storySaves.push(r);
    });
    const beatsSaved = (r) => JSON.parse(r.postData()).story.beats.map((b) => b.beat).join();
    await openStory(page, backend.url);
    await page.getByText('3 / 3 beats').waitFor();
    // Beat 2 out; beat 3 moved first with the keyboard; beat 1 trimmed.
    await page.getByRole('button', { name: 'Beat 2' }).click();
    await page.getByLabel('Include').uncheck();
    await page.getByText('2 / 3 beats').waitFor();
    await page.getByRole('button', { name: 'Beat 3' }).click();
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await stripOrder(page), ['Beat 3', 'Beat 1', 'Beat 2']);
    await page.getByRole('button', { name: 'Beat 1' }).click();
    await page.getByRole('button', { name: 'Trim beat' }).click();
    await page.getByLabel('Beat end').fill('0:09');
    await page.getByRole('button', { name: 'Keep' }).click();
    await page.getByRole('alert').getByText('The clip ends at 0:08.').waitFor();
    await page.getByLabel('Beat end').fill('0:03');
    await page.getByLabel('Beat start').fill('0:01');
    await page.getByRole('button', { name: 'Keep' }).click();
    await page.getByRole('button', { name: 'Trim beat' }).getByText('0:01 → 0:03').waitFor();
    // Drag the left-out beat to the front and back again.
    await page.getByRole('button', { name: 'Beat 2' }).dragTo(page.getByRole('button', { name: 'Beat 3' }));
    assert.deepEqual(await stripOrder(page), ['Beat 2', 'Beat 3', 'Beat 1']);
    // The last edit is saved (a moment after it is made): the first save sent
    // from here on with the beats in their final order has been answered.
    const earlier = new Set(storySaves);
    const saved = page.waitForResponse((res) => !earlier.has(res.request()) && storySaves.includes(res.request())
      && beatsSaved(res.request()) === 'climax,opener,rising', { timeout: 60000 });
    await page.getByRole('button', { name: 'Beat 2' }).dragTo(page.getByRole('button', { name: 'Beat 1' }));
    assert.deepEqual(await stripOrder(page), ['Beat 3', 'Beat 1', 'Beat 2']);
    await shot(page, '96-story-edited');
    assert.equal((await saved).status(), 200);

    await page.reload();
    await openStory(page, backend.url);
    await page.getByText('2 / 3 beats').waitFor();
    assert.deepEqual(await stripOrder(page), ['Beat 3', 'Beat 1', 'Beat 2']);
    await page.getByRole('button', { name: 'Beat 2' }).click();
    assert.equal(await page.getByLabel('Include').isChecked(), false);
    await page.getByRole('button', { name: 'Beat 1' }).click();
    await page.getByRole('button', { name: 'Trim beat' }).getByText('0:01 → 0:03').waitFor();
    await shot(page, '97-story-edits-after-reload');

    // The export panel counts what the story exports.
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Export' });
    await panel.getByText('2 beats selected').waitFor();
    await panel.getByText('Story mode: 2 of 3 beats, in story order').waitFor();
    assert.equal(await panel.getByPlaceholder('e.g. April 26 Rip').inputValue(), 'Ridge Loop');
    await panel.getByPlaceholder('e.g. April 26 Rip').fill('Ridge Loop Final');
    await panel.getByLabel('Resolution').selectOption('1080p');
    await panel.getByRole('button', { name: 'Export Video' }).click();
    const render = page.getByRole('dialog', { name: 'Render' });
    await render.getByText('EXPORT COMPLETE').waitFor({ timeout: 120000 });
    await render.getByRole('button', { name: 'Close' }).click();
    // A second export starts where the first left off.
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    assert.equal(await panel.getByPlaceholder('e.g. April 26 Rip').inputValue(), 'Ridge Loop Final');
    assert.equal(await panel.getByLabel('Resolution').inputValue(), '1080p');
    await shot(page, '98-second-export-prefilled');
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
});
