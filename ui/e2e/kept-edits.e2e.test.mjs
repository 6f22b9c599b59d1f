// What the rider changes stays changed: story beats left out, reordered and
// trimmed come back so after a reload, and the export panel opens with the
// session's name and the last export's choices. A reload comes back to the
// session, view and selection the rider had open, moments in the same order.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { hueAt, hueSeconds, launchBrowser, makeClips, makeHueClip, openPage, shot, startBackend, writeSession } from './support.mjs';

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

// Two clips stored out of their filming order, one moment of each selected
// in turn.
function twoClipSession(first, second) {
  const result = (clip, path, moments) => ({
    clip, video_path: path,
    video_info: { width: 480, height: 270, fps_num: 25, fps_den: 1, duration: 8, has_audio: true, audio_rate: 44100 },
    highlights: moments, speech: [], dead_zones: [], filler_ranges: [], upside_down: false,
  });
  return {
    id: '20261217-090000',
    label: 'Two Clip Day',
    sport: 'mtb',
    created: '2026-12-17T09:00:00',
    clip_count: 2,
    analyzer: 'local',
    results: [
      result('GX010302.MP4', second, [h('0:01', '0:03', 'jump', 8, 'Second clip drop'), h('0:04', '0:06', 'speed', 6, 'Second clip sprint')]),
      result('GX010301.MP4', first, [h('0:02', '0:04', 'crash', 7, 'First clip slide'), h('0:05', '0:07', 'scenery', 4, 'First clip view')]),
    ],
  };
}

const rowTexts = (page) => page.locator('tr.moment-row').evaluateAll((els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
const selectedTab = (page) => page.locator('[role=tab][aria-selected=true]').innerText();

async function openStory(page, url) {
  await page.goto(url);
  await page.getByRole('listitem').filter({ hasText: 'Ridge Loop' }).getByRole('button', { name: 'Load' }).click();
  await page.locator('tr.moment-row').first().waitFor();
  await page.getByRole('tab', { name: 'Story' }).click();
  await page.locator('.beat-strip').waitFor();
}

// The beats in the strip by their roles (each is numbered by its place).
const stripOrder = (page) => page.locator('.beat-strip .beat-thumb').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label').replace(/^Beat \d+: /, '')));
const beat = (page, role) => page.locator('.beat-strip').getByRole('button', { name: new RegExp(`^Beat \\d+: ${role}$`) });

describe('edits kept with the session', () => {
  let backend;
  let browser;
  let footage;

  before(async () => {
    footage = mkdtempSync(join(tmpdir(), 'zelko-kept-'));
    // The story's clip shows which second each picture comes from.
    makeHueClip(join(footage, 'GX010201.MP4'), { seconds: 8 });
    makeClips(footage, ['GX010301.MP4', 'GX010302.MP4'], 8);
    backend = await startBackend({
      withAi: false,
      seed: ({ sessionsDir }) => {
        writeSession(sessionsDir, sessionOf(join(footage, 'GX010201.MP4')));
        writeSession(sessionsDir, twoClipSession(join(footage, 'GX010301.MP4'), join(footage, 'GX010302.MP4')));
      },
    });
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
    await beat(page, 'Rising').click();
    await page.getByLabel('Include').uncheck();
    await page.getByText('2 / 3 beats').waitFor();
    await beat(page, 'Climax').click();
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await stripOrder(page), ['Climax', 'Opener', 'Rising']);
    await beat(page, 'Opener').click();
    await page.getByRole('button', { name: 'Trim beat' }).click();
    await page.getByLabel('Beat end').fill('0:09');
    await page.getByRole('button', { name: 'Keep' }).click();
    await page.getByRole('alert').getByText('The clip ends at 0:08.').waitFor();
    await page.getByLabel('Beat end').fill('0:03');
    await page.getByLabel('Beat start').fill('0:01');
    await page.getByRole('button', { name: 'Keep' }).click();
    await page.getByRole('button', { name: 'Trim beat' }).getByText('0:01 → 0:03').waitFor();
    // Drag the left-out beat to the front and back again.
    await beat(page, 'Rising').dragTo(beat(page, 'Climax'));
    assert.deepEqual(await stripOrder(page), ['Rising', 'Climax', 'Opener']);
    // The last edit is saved (a moment after it is made): the first save sent
    // from here on with the beats in their final order has been answered.
    const earlier = new Set(storySaves);
    const saved = page.waitForResponse((res) => !earlier.has(res.request()) && storySaves.includes(res.request())
      && beatsSaved(res.request()) === 'climax,opener,rising', { timeout: 60000 });
    await beat(page, 'Rising').dragTo(beat(page, 'Opener'));
    assert.deepEqual(await stripOrder(page), ['Climax', 'Opener', 'Rising']);
    await beat(page, 'Opener').click();
    await shot(page, '96-story-edited');
    assert.equal((await saved).status(), 200);

    // The reload opens the same session in the Story view at the same beat.
    await page.reload();
    await page.locator('.beat-strip').waitFor();
    assert.equal(await selectedTab(page), 'Story');
    assert.equal(await page.locator('.beat-strip .beat-thumb.current').getAttribute('aria-label'), 'Beat 2: Opener');
    await page.getByText('2 / 3 beats').waitFor();
    assert.deepEqual(await stripOrder(page), ['Climax', 'Opener', 'Rising']);
    await beat(page, 'Rising').click();
    assert.equal(await page.getByLabel('Include').isChecked(), false);
    await beat(page, 'Opener').click();
    await page.getByRole('button', { name: 'Trim beat' }).getByText('0:01 → 0:03').waitFor();
    // The trimmed beat plays exactly its trim; an untrimmed one says what it adds.
    await page.getByLabel('What the beat plays').getByText('Plays exactly 0:01 → 0:03 (trimmed)').waitFor();
    await shot(page, '97-story-edits-after-reload');
    await beat(page, 'Climax').click();
    await page.getByLabel('What the beat plays').getByText('Plays 0:00 → 0:08 with lead-in and padding').waitFor();
    // The stored story is in its new order, each beat numbered by its place.
    const stored = JSON.parse(readFileSync(join(backend.home, '.local', 'share', 'Zelko', 'sessions', '20261216-100000.json'), 'utf8'));
    assert.deepEqual(stored.story.beats.map((b) => `${b.order} ${b.beat}`), ['1 climax', '2 opener', '3 rising']);
    await beat(page, 'Opener').click();

    // The export panel counts what the story exports.
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Export' });
    await panel.getByText('2 beats selected').waitFor();
    await panel.getByText('Story mode: 2 of 3 beats, in story order').waitFor();
    // What the service plans: the climax 0:00-0:08 (its lead-in), the trimmed
    // opener 0:01-0:03, and the 4 s title and watermark cards.
    await panel.getByLabel('What the export plays').getByText('Plays 0:18 in 2 pieces (trimmed beats play exactly their trim)').waitFor();
    assert.equal(await panel.getByPlaceholder('e.g. April 26 Rip').inputValue(), 'Ridge Loop');
    await panel.getByPlaceholder('e.g. April 26 Rip').fill('Ridge Loop Final');
    await panel.getByLabel('Resolution').selectOption('1080p');
    await panel.getByRole('button', { name: 'Export Video' }).click();
    const render = page.getByRole('dialog', { name: 'Render' });
    await render.getByText('EXPORT COMPLETE').waitFor({ timeout: 120000 });
    await render.getByRole('button', { name: 'Close' }).click();
    // The video plays the story: after the 4 s title, the climax's 0:00-0:08,
    // then exactly the opener's 0:01-0:03 (read from the pictures' hues).
    const exports = join(backend.home, 'Videos', 'Zelko', 'Ridge Loop', 'exports');
    assert.deepEqual(readdirSync(exports).filter((f) => f.endsWith('.mp4')), ['Ridge Loop Final.mp4']);
    const video = join(exports, 'Ridge Loop Final.mp4');
    const secondOf = hueSeconds(join(footage, 'GX010201.MP4'));
    const seconds = [4.5, 6.5, 10.5, 11.5, 12.5, 13.5].map((t) => secondOf(hueAt(video, t)));
    assert.deepEqual(seconds, [0, 2, 6, 7, 1, 2], 'the source second each moment of the video shows');
    // A second export starts where the first left off.
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    assert.equal(await panel.getByPlaceholder('e.g. April 26 Rip').inputValue(), 'Ridge Loop Final');
    assert.equal(await panel.getByLabel('Resolution').inputValue(), '1080p');
    await shot(page, '98-second-export-prefilled');
    await panel.getByRole('button', { name: 'Close' }).click();
    // The timeline from the same Story view is the same cut.
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    await panel.getByRole('button', { name: 'Timeline', exact: true }).click();
    await panel.getByRole('button', { name: 'Cut', exact: true }).click();
    const [download] = await Promise.all([page.waitForEvent('download'), panel.getByRole('button', { name: 'Download Timeline' }).click()]);
    const timeline = join(footage, 'story.fcpxml');
    await download.saveAs(timeline);
    const spine = readFileSync(timeline, 'utf8').split('<spine>')[1].split('</spine>')[0];
    const cuts = [...spine.matchAll(/<asset-clip ref="[^"]*" offset="([^"]*)" name="([^"]*)" start="([^"]*)" duration="([^"]*)"/g)]
      .map(([, offset, name, start, duration]) => `${name} at ${offset}: ${start} for ${duration}`);
    assert.deepEqual(cuts, ['GX010201 at 0/25s: 0/25s for 200/25s', 'GX010201 at 200/25s: 25/25s for 50/25s']);
    assert.deepEqual(pageErrors, []);
    await context.close();
  });

  test('a reload keeps the view, the selection and the moments\' order', { timeout: 120000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser);
    await page.addInitScript(() => {
      localStorage.setItem('zelko_welcome_seen', 'true');
      localStorage.setItem('zelko_moments_help_seen', 'true');
    });
    await page.goto(backend.url);
    await page.getByRole('listitem').filter({ hasText: 'Two Clip Day' }).getByRole('button', { name: 'Load' }).click();
    await page.locator('tr.moment-row').first().waitFor();
    const before = await rowTexts(page);
    assert.equal(before.length, 4);
    // The filmed order, whatever order the file lists them in.
    assert.match(before[0], /GX010301\.MP4/);
    await page.locator('tr.moment-row').filter({ hasText: 'Second clip sprint' }).click();
    await page.locator('tr.moment-row.is-expanded').filter({ hasText: 'Second clip sprint' }).waitFor();
    await shot(page, '99a-moment-selected-before-reload');

    await page.reload();
    await page.locator('tr.moment-row.is-expanded').filter({ hasText: 'Second clip sprint' }).waitFor();
    assert.equal(await selectedTab(page), 'Moments');
    assert.deepEqual(await rowTexts(page), before);
    await shot(page, '99b-moment-selected-after-reload');

    // Back on the Sessions list, the next start stays there.
    await page.getByRole('button', { name: 'Sessions' }).click();
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    await page.reload();
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    assert.equal(await page.getByRole('tab').count(), 0);

    // A kept place whose session is gone lands on the Sessions list quietly.
    await page.evaluate(() => localStorage.setItem('zelko_place', JSON.stringify({ session_id: '20200101-000000', view: 'story', selected: null })));
    await page.reload();
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('zelko_place')), null);
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
});
