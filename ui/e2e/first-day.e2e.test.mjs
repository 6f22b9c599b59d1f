// A new rider's first day in Chromium against the real backend, with no AI
// service configured: onboarding to moments with the default choice, a start
// that fails and keeps the form, a folder with unreadable files, an export
// cancelled midway, and every screen at the 900×600 minimum.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeClip, makeClips, openPage, shot, startBackend, writeSession } from './support.mjs';

// A 1080p clip long enough that its export is still running when the rider cancels.
function makeLongClip(path) {
  makeClip(path, { seconds: 60, size: '1920x1080', rate: 30, keyEvery: 30 });
}

const h = (timecode, end, category, excitement, description) => ({
  timecode, end_timecode: end, category, excitement, description, audio_cue: false,
});

function rideOf(clip) {
  return {
    id: '20261210-080000',
    label: 'Long Ride',
    sport: '',
    created: '2026-12-10T08:00:00',
    clip_count: 1,
    analyzer: 'local',
    results: [{
      video_path: clip,
      video_info: { width: 1920, height: 1080, fps_num: 30, fps_den: 1, duration: 60, has_audio: true, audio_rate: 48000 },
      highlights: [
        h('0:02', '0:20', 'speed', 8, 'A long fast stretch down the whole ridge line, with the valley opening up on the left'),
        h('0:22', '0:30', 'technical', 6, 'Rock garden'),
        h('0:31', '0:40', 'reaction', 5, 'Shouting'),
        h('0:41', '0:50', 'scenery', 4, 'View'),
        h('0:51', '0:58', 'crash', 9, 'Washes out'),
      ],
      speech: [],
      dead_zones: [],
      filler_ranges: [],
      upside_down: false,
    }],
    story: {
      summary: 'Down the ridge.',
      beats: [{ order: 1, beat: 'opener', clip: 'long.mp4', timecode: '0:02', end_timecode: '0:20', reason: 'the start' }],
    },
  };
}

// Nothing on the page is wider than the window.
async function fitsWidth(page, where) {
  const { scroll, inner } = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, inner: window.innerWidth }));
  assert.ok(scroll <= inner, `${where}: scrollWidth ${scroll} > innerWidth ${inner}`);
}

// The element lies wholly inside the window.
async function inView(page, locator, where) {
  const box = await locator.boundingBox();
  const { width, height } = page.viewportSize();
  assert.ok(box && box.y >= 0 && box.y + box.height <= height && box.x >= 0 && box.x + box.width <= width, `${where}: ${JSON.stringify(box)}`);
}

// The help button, where it shows, never covers a dialog's close button.
async function noHelpOver(page, close, where) {
  const help = page.getByRole('button', { name: 'Help', exact: true });
  if ((await help.count()) === 0) return;
  const a = await help.boundingBox();
  const b = await close.boundingBox();
  const apart = !a || !b || a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
  assert.ok(apart, `${where}: help ${JSON.stringify(a)} over close ${JSON.stringify(b)}`);
}

describe('a new rider’s first day', () => {
  let backend;
  let browser;
  let footage;
  let longClip;

  before(async () => {
    footage = mkdtempSync(join(tmpdir(), 'zelko-first-day-'));
    makeClips(join(footage, 'ride'), ['GX010001.MP4', 'GX010002.MP4']);
    writeFileSync(join(footage, 'ride', 'GX010003.MP4'), 'the card was pulled while this was written');
    longClip = join(footage, 'long.mp4');
    makeLongClip(longClip);
    backend = await startBackend({ withAi: false, seed: ({ sessionsDir }) => writeSession(sessionsDir, rideOf(longClip)) });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    rmSync(footage, { recursive: true, force: true });
  });

  test('without a key: onboarding, unreadable files named, a failed start keeps the form, this computer analyses', { timeout: 240000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser, { width: 1440, height: 900 });
    await page.goto(backend.url);
    await page.getByRole('heading', { name: 'YOU RIDE. WE EDIT.' }).waitFor();
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByRole('button', { name: "Let's ride" }).click();
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    const help = page.getByRole('dialog', { name: 'Help' });
    await page.getByRole('button', { name: '+ SESSION' }).click();
    await page.getByRole('heading', { name: 'NEW SESSION' }).waitFor();

    // A path that is not there says so.
    await page.getByLabel('Folder or clip path').fill(join(footage, 'nowhere'));
    await page.getByRole('button', { name: 'Scan' }).click();
    await page.getByText(`${join(footage, 'nowhere')} does not exist.`).waitFor();
    // The mistyped path stays in the box to be mended.
    assert.equal(await page.getByLabel('Folder or clip path').inputValue(), join(footage, 'nowhere'));
    await shot(page, '40-scan-missing');

    await page.getByLabel('Session Name').fill('First Ride');
    await page.getByLabel('Sport').fill('gravel');
    await page.getByLabel('Folder or clip path').fill(join(footage, 'ride'));
    await page.getByRole('button', { name: 'Scan' }).click();
    await page.getByRole('cell', { name: 'GX010002.MP4', exact: true }).waitFor();
    await page.getByText(/^1 file could not be read: GX010003\.MP4 \(This file is damaged or is not a video/).waitFor();
    // No key anywhere: this computer is the choice, and the panel says what a key would add.
    assert.equal(await page.getByRole('radio', { name: /This computer/ }).isChecked(), true);
    await page.getByTestId('ai-key-hint').getByText('Set an AI key').waitFor();
    await shot(page, '41-first-import-no-key');

    // The AI service without a key: the start fails beside the form, which keeps everything.
    await page.getByRole('radio', { name: /AI service/ }).check();
    await page.getByRole('button', { name: 'Analyze' }).click();
    const problem = page.getByRole('alert');
    await problem.getByText('Could not start analysis').waitFor();
    await problem.getByText(/needs a key/).waitFor();
    assert.equal(await page.getByLabel('Session Name').inputValue(), 'First Ride');
    assert.equal(await page.getByLabel('Sport').inputValue(), 'gravel');
    await page.getByRole('cell', { name: 'GX010001.MP4', exact: true }).waitFor();
    const text = await page.evaluate(() => document.body.innerText);
    assert.doesNotMatch(text, /GEMINI_API_KEY|USE_WORKER_PROXY|\{"detail"/);
    await shot(page, '42-start-failed-form-kept');
    await problem.getByRole('button', { name: 'Set an AI key' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.getByLabel('AI key').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'AI key');
    await shot(page, '43-settings-ai-key');
    await settings.getByRole('button', { name: 'Close' }).click();

    await page.getByRole('radio', { name: /This computer/ }).check();
    await page.getByRole('button', { name: 'Analyze' }).click();
    await page.getByRole('tab', { name: 'Moments' }).waitFor({ timeout: 180000 });
    if (await help.count()) await help.getByRole('button', { name: 'Close', exact: true }).last().click();
    await shot(page, '44-first-moments');
    assert.deepEqual(pageErrors, []);
    await context.close();
  });

  test('an export cancelled midway says so, its clock ticks, and no file appears', { timeout: 240000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser, { width: 1440, height: 900 });
    await page.addInitScript(() => {
      localStorage.setItem('zelko_welcome_seen', 'true');
      localStorage.setItem('zelko_moments_help_seen', 'true');
    });
    await page.goto(backend.url);
    await page.getByRole('listitem').filter({ hasText: 'Long Ride' }).getByRole('button', { name: 'Load' }).click();
    await page.locator('tr.moment-row').first().waitFor();
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Export' });
    await panel.getByPlaceholder('e.g. April 26 Rip').fill('Never Written');
    await panel.getByLabel('Resolution').selectOption('1080p');
    await panel.getByRole('button', { name: 'Export Video' }).click();
    const render = page.getByRole('dialog', { name: 'Render' });
    await render.getByText('RENDERING').waitFor();
    // The clock follows the wall, not the progress events.
    const clock = render.locator('.render-rows .mono').last();
    const first = await clock.textContent();
    await page.waitForFunction(([el, was]) => el.textContent !== was, [await clock.elementHandle(), first], { timeout: 30000 });
    await render.getByRole('button', { name: 'Cancel' }).click();
    await render.getByText('Export cancelled').waitFor({ timeout: 60000 });
    await shot(page, '45-export-cancelled');
    // The job has ended and left nothing in the session's exports.
    for (let i = 0; i < 100; i++) {
      const jobs = await (await fetch(`http://127.0.0.1:${backend.port}/api/jobs`)).json();
      if (jobs.running === 0) break;
      await new Promise((r) => setTimeout(r, 200));
    }
    const media = join(backend.home, 'Videos', 'Zelko');
    const written = existsSync(media)
      ? readdirSync(media, { recursive: true }).map(String).filter((f) => f.endsWith('.mp4') && !f.startsWith('.cache'))
      : [];
    assert.deepEqual(written, []);
    await render.getByRole('button', { name: 'Close' }).click();
    assert.deepEqual(pageErrors, []);
    await context.close();
  });

  test('every screen fits 900×600', { timeout: 180000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser, { width: 900, height: 600 });
    await page.addInitScript(() => {
      localStorage.setItem('zelko_welcome_seen', 'true');
      localStorage.setItem('zelko_moments_help_seen', 'true');
    });
    await page.goto(backend.url);
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    await shot(page, '50-small-sessions');
    await fitsWidth(page, 'sessions');

    await page.getByRole('button', { name: '+ SESSION' }).click();
    await page.getByLabel('Folder or clip path').fill(join(footage, 'ride'));
    await page.getByRole('button', { name: 'Scan' }).click();
    await page.getByRole('cell', { name: 'GX010002.MP4', exact: true }).waitFor();
    await shot(page, '51-small-new-session');
    await fitsWidth(page, 'new session');
    await page.getByRole('button', { name: 'Close' }).first().click();

    await page.getByRole('listitem').filter({ hasText: 'Long Ride' }).getByRole('button', { name: 'Load' }).click();
    const rows = page.locator('tr.moment-row');
    await rows.first().waitFor();
    await shot(page, '52-small-moments');
    await fitsWidth(page, 'moments');
    // At least four rows show under the clip map.
    let shown = 0;
    for (let i = 0; i < (await rows.count()); i++) {
      const box = await rows.nth(i).boundingBox();
      if (box && box.y + box.height <= 600) shown++;
    }
    assert.ok(shown >= 4, `only ${shown} moment rows in view`);

    await page.getByRole('tab', { name: 'Story' }).click();
    await page.getByText('Down the ridge.').waitFor();
    await shot(page, '53-small-story');
    await fitsWidth(page, 'story');
    await page.getByRole('tab', { name: 'Moments' }).click();

    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Export' });
    await panel.getByRole('button', { name: 'Export Video' }).waitFor();
    await shot(page, '54-small-export');
    await inView(page, panel.getByRole('button', { name: 'Export Video' }), 'export button');
    await fitsWidth(page, 'export');
    await noHelpOver(page, panel.getByRole('button', { name: 'Close' }), 'export');
    await panel.getByRole('button', { name: 'Close' }).click();

    await page.getByRole('button', { name: 'Account settings' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.waitFor();
    await shot(page, '55-small-settings');
    await noHelpOver(page, settings.getByRole('button', { name: 'Close' }), 'settings');
    await fitsWidth(page, 'settings');
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
});
