// The app shell in Chromium against the real backend: the start-up
// handshake, navigation between the screens, the error banner when a route
// fails, and the start failure screen when the backend never answers.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, paths, shot, startBackend, writeSession } from './support.mjs';

const gopro = join(paths.fixtures, 'gopro', 'max-heromode.mp4');

const ride = {
  id: '20261201-101500',
  label: 'Moab Ride',
  sport: 'mtb',
  created: '2026-12-01T10:15:00',
  clip_count: 1,
  results: [
    {
      video_path: gopro,
      video_info: { width: 848, height: 480, fps_num: 30000, fps_den: 1001, duration: 10.5, has_audio: true, audio_rate: 48000 },
      highlights: [
        { timecode: '0:02', end_timecode: '0:06', category: 'speed', excitement: 7, description: 'Fast descent', audio_cue: false },
        { timecode: '0:06', end_timecode: '0:09', category: 'reaction', excitement: 5, description: 'Loud reaction', audio_cue: true },
      ],
      speech: [{ timecode: '0:07', end_timecode: '0:08', description: 'Woo', speaker: 'rider', kind: 'reaction' }],
      dead_zones: [],
      filler_ranges: [],
      upside_down: false,
    },
  ],
  story: {
    summary: 'A short ride by the sea.',
    beats: [{ order: 1, beat: 'dramatic', clip: 'max-heromode.mp4', timecode: '0:02', end_timecode: '0:09', reason: 'the descent' }],
  },
  token_usage: { prompt_tokens: 0, output_tokens: 0, thinking_tokens: 0, total_tokens: 0, source_duration_sec: 10.5 },
};

describe('app shell', () => {
  let backend;
  let browser;

  before(async () => {
    backend = await startBackend({
      seed: ({ sessionsDir }) => {
        writeSession(sessionsDir, ride);
        writeSession(sessionsDir, { ...ride, id: '20261102-090000', label: 'Gone Ride', story: null });
        // Footage that moved: one of two clips, and every clip.
        const moved = { ...ride.results[0], clip: 'GX019999.MP4', video_path: '/media/rider/SD_CARD/DCIM/GX019999.MP4' };
        writeSession(sessionsDir, { ...ride, id: '20261103-090000', label: 'Half Moved', clip_count: 2, story: null, results: [ride.results[0], moved] });
        writeSession(sessionsDir, { ...ride, id: '20261104-090000', label: 'All Moved', story: null, results: [moved] });
      },
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
  });

  test('start-up handshake, first start, navigation between the screens', { timeout: 120000 }, async () => {
    const { page, context, consoleLines, pageErrors } = await openPage(browser);
    await page.goto(backend.url);
    assert.equal(await page.title(), 'ZELKO — AI Highlight Editor');
    await page.getByRole('heading', { name: 'YOU RIDE. WE EDIT.' }).waitFor();
    assert.ok(consoleLines.some((l) => l.includes('[health] Backend ready after 1s')), consoleLines.join('\n'));
    await shot(page, '01-welcome');
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByRole('heading', { name: 'HOW IT WORKS' }).waitFor();
    await page.waitForTimeout(400);
    await shot(page, '01b-how-it-works');
    await page.getByRole('button', { name: "Let's ride" }).click();
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    await page.getByText('Moab Ride').waitFor();
    await shot(page, '02-sessions');

    // A stored session opens in the Moments view; the help opens the first time.
    await page.getByRole('listitem').filter({ hasText: 'Moab Ride' }).getByRole('button', { name: 'Load' }).click();
    await page.getByRole('tab', { name: 'Moments' }).waitFor();
    assert.equal(await page.getByRole('tab', { name: 'Moments' }).getAttribute('aria-selected'), 'true');
    await page.getByRole('cell', { name: 'max-heromode.mp4', exact: true }).first().waitFor();
    const help = page.getByRole('dialog', { name: 'Help' });
    await help.waitFor();
    await help.getByText('MOMENTS', { exact: true }).waitFor();
    // The focus is on the drawer's close button.
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close');
    await shot(page, '03-moments');
    // The spotlight goes around the clip map while the pointer rests on its magnifier.
    await help.getByRole('listitem').filter({ hasText: 'Clip map (top)' }).getByRole('button', { name: 'Highlight this feature on screen' }).hover();
    const spot = page.getByTestId('help-spotlight');
    await spot.waitFor();
    // It slides there: measured once it has settled around the map.
    await page.waitForFunction(() => {
      const s = document.querySelector('[data-testid="help-spotlight"]')?.getBoundingClientRect();
      const m = document.querySelector('[data-help="moments.clipmap"]')?.getBoundingClientRect();
      return !!s && !!m && Math.abs(s.x - (m.x - 8)) < 1.5 && Math.abs(s.width - (m.width + 16)) < 1.5;
    }, undefined, { timeout: 30000 }).catch(() => undefined);
    const map = await page.locator('[data-help="moments.clipmap"]').boundingBox();
    const box = await spot.boundingBox();
    assert.ok(Math.abs(box.x - (map.x - 8)) < 1.5 && Math.abs(box.width - (map.width + 16)) < 1.5, JSON.stringify({ map, box }));
    await shot(page, '03b-help-spotlight');
    await page.mouse.move(10, 400);
    await spot.waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await help.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Help', exact: true }).click();
    await help.waitFor();
    await help.getByRole('button', { name: 'Close', exact: true }).last().click();

    await page.getByRole('tab', { name: 'Story' }).click();
    assert.equal(await page.getByRole('tab', { name: 'Story' }).getAttribute('title'), 'Switch to story mode');
    await page.getByText('A short ride by the sea.').waitFor();
    await shot(page, '04-story');
    await page.getByRole('tab', { name: 'Reels' }).click();
    await page.getByRole('article').first().waitFor();
    await shot(page, '05-reels');

    await page.getByRole('button', { name: 'Account settings' }).click();
    await page.getByRole('dialog', { name: 'Settings' }).getByText('Nothing is reported').waitFor();
    await shot(page, '06-settings');
    await page.getByRole('dialog', { name: 'Settings' }).getByRole('button', { name: 'Close' }).click();

    await page.getByRole('button', { name: 'Sessions' }).click();
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    assert.equal(await page.getByRole('tab').count(), 0);

    // A later start skips the onboarding; the help does not open again.
    await page.reload();
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Next' }).count(), 0);
    await page.getByRole('listitem').filter({ hasText: 'Moab Ride' }).click();
    await page.getByRole('tab', { name: 'Moments' }).waitFor();
    assert.equal(await page.getByRole('dialog', { name: 'Help' }).count(), 0);
    assert.deepEqual(pageErrors, []);
    await context.close();
  });

  test('a route that fails or answers garbage shows the error banner', { timeout: 120000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser);
    await page.addInitScript(() => localStorage.setItem('zelko_welcome_seen', 'true'));
    await page.goto(backend.url);
    await page.getByText('Gone Ride').waitFor();

    // Deleted elsewhere after the list was shown: the route answers 404.
    rmSync(join(backend.home, '.local', 'share', 'Zelko', 'sessions', '20261102-090000.json'));
    await page.getByRole('listitem').filter({ hasText: 'Gone Ride' }).getByRole('button', { name: 'Load' }).click();
    const banner = page.getByRole('alert');
    await banner.getByText('Could not load session').waitFor();
    await banner.getByText('Session not found').waitFor();
    await shot(page, '07-error-banner');
    await banner.getByRole('button', { name: 'Close' }).click();
    assert.equal(await page.getByRole('alert').count(), 0);

    // A 200 whose body is not JSON.
    await page.route('**/api/sessions/20261201-101500', (route) => route.fulfill({ status: 200, body: '<html>proxy error</html>' }));
    await page.getByRole('listitem').filter({ hasText: 'Moab Ride' }).getByRole('button', { name: 'Load' }).click();
    await page.getByRole('alert').getByText('Could not load session').waitFor();
    const detail = await page.getByRole('alert').locator('pre').textContent();
    assert.match(detail ?? '', /JSON/);
    await shot(page, '08-error-banner-garbage');
    // The screen stays usable.
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    assert.deepEqual(pageErrors, []);
    await context.close();
  });

  test('a session whose footage moved shows the notice and, when some is left, its moments', { timeout: 120000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser);
    await page.addInitScript(() => {
      localStorage.setItem('zelko_welcome_seen', 'true');
      localStorage.setItem('zelko_moments_help_seen', 'true');
    });
    await page.goto(backend.url);
    await page.getByRole('listitem').filter({ hasText: 'All Moved' }).getByRole('button', { name: 'Load' }).click();
    const notice = page.getByRole('dialog');
    await notice.getByText('FOOTAGE NOT FOUND').waitFor();
    await notice.getByText('/media/rider/SD_CARD/DCIM').waitFor();
    await shot(page, '21-footage-not-found');
    await notice.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await page.getByRole('tab', { name: 'Moments' }).count(), 0);

    await page.getByRole('listitem').filter({ hasText: 'Half Moved' }).getByRole('button', { name: 'Load' }).click();
    await page.getByRole('dialog').getByText('SOME CLIPS MISSING').waitFor();
    await page.getByRole('dialog').getByText('1 of 2 clips is unreachable.', { exact: false }).waitFor();
    // The missing file is named, under its folder.
    await page.getByRole('dialog').getByText('GX019999.MP4').waitFor();
    await shot(page, '22-some-clips-missing');
    // A folder where it is not: said so, the notice stays.
    await page.getByRole('dialog').getByLabel('Folder where the clips are now').fill(backend.home);
    await page.getByRole('dialog').getByRole('button', { name: 'Find them…' }).click();
    await page.getByRole('dialog').getByText('None of the missing clips are in').waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Leave them out' }).click();
    await page.getByRole('tab', { name: 'Moments' }).waitFor();
    await page.locator('tr.moment-row').first().waitFor();
    // The lost clip's moments are shown unavailable and are not checked.
    const lost = page.locator('tr.moment-row.unavailable');
    assert.ok((await lost.count()) > 0);
    for (const box of await lost.getByRole('checkbox').all()) {
      assert.equal(await box.isChecked(), false);
      assert.equal(await box.isDisabled(), true);
    }
    await shot(page, '23-moments-of-a-missing-clip');
    assert.deepEqual(pageErrors, []);
    await context.close();
  });

  test('a backend that never answers ends in the start failure screen, and Retry recovers', { timeout: 120000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser);
    await page.addInitScript(() => localStorage.setItem('zelko_welcome_seen', 'true'));
    await page.clock.install();
    await page.route('**/api/health', (route) => route.abort('connectionrefused'));
    await page.goto(backend.url);
    await page.getByTestId('loading-overlay').waitFor();
    await shot(page, '09-loading');
    // The page asked for reduced motion (as every flow's does): the spinner stands still.
    const turns = await page.locator('.spinner').first().evaluate((e) => getComputedStyle(e).animationIterationCount);
    assert.equal(turns, '1');
    // Sixty polls a second apart, on the page's clock.
    for (let i = 0; i < 90 && (await page.getByText('Failed to start').count()) === 0; i++) {
      await page.clock.runFor(1000);
    }
    await page.getByRole('heading', { name: 'Failed to start' }).waitFor();
    await page.getByText("The backend process didn't respond. Try restarting the app.").waitFor();
    await shot(page, '10-start-failure');

    await page.unroute('**/api/health');
    await page.getByRole('button', { name: 'Retry' }).click();
    for (let i = 0; i < 10 && (await page.getByRole('heading', { name: 'SESSIONS', exact: true }).count()) === 0; i++) {
      await page.clock.runFor(600);
    }
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
});
