// Import, preflight, analysis progress and the moments review in Chromium
// against the real backend, with the AI double answering (or the local
// analyzer), on clips generated for the test.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { aiReply, launchBrowser, makeClips, openPage, shot, startBackend } from './support.mjs';

const h = (timecode, end, category, excitement, description, audio_cue = false) => ({
  timecode, end_timecode: end, category, excitement, description, audio_cue,
});

describe('import and moments', () => {
  let backend;
  let browser;
  let footage;

  before(async () => {
    footage = mkdtempSync(join(tmpdir(), 'zelko-footage-'));
    makeClips(join(footage, 'moab'), ['GX010001.MP4', 'GX010002.MP4', 'GX010003.MP4']);
    backend = await startBackend();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    rmSync(footage, { recursive: true, force: true });
  });

  test('a folder is scanned, preflight names a broken clip, the analysis runs and the moments can be reviewed', { timeout: 240000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser, { width: 1360, height: 900 });
    page.on('dialog', (d) => d.accept());
    await page.addInitScript(() => localStorage.setItem('zelko_welcome_seen', 'true'));
    await page.goto(backend.url);
    // No stored session: the new-session panel opens by itself.
    await page.getByRole('heading', { name: 'NEW SESSION' }).waitFor();
    await page.getByText('browse files').click();
    await page.getByText("In a browser, type or paste the folder's path into the box below and press Scan.").waitFor();

    await page.getByLabel('Session Name').fill('Moab Ride');
    await page.getByLabel('Sport').fill('mtb');
    await page.getByLabel('Folder or clip path').fill(join(footage, 'moab'));
    await page.getByRole('button', { name: 'Scan' }).click();
    await page.getByRole('cell', { name: 'GX010003.MP4', exact: true }).waitFor();
    await page.getByText('3 clips · 0:24').waitFor();
    await page.getByText(/of small proxies · (under \$0\.01|about \$)/).waitFor();
    await shot(page, '11-import-list');

    // The card was pulled: one clip no longer reads.
    writeFileSync(join(footage, 'moab', 'GX010003.MP4'), 'not a video any more');
    await page.getByRole('button', { name: 'Analyze' }).click();
    // Said beside the form, which keeps everything the rider entered.
    const problem = page.getByRole('alert');
    await problem.getByText("Can't analyze — 1 file is unreadable").waitFor();
    await problem.getByText(/• GX010003\.MP4 — File unreadable/).waitFor();
    assert.equal(await page.getByLabel('Session Name').inputValue(), 'Moab Ride');
    assert.equal(await page.getByLabel('Sport').inputValue(), 'mtb');
    await page.getByRole('cell', { name: 'GX010002.MP4', exact: true }).waitFor();
    await shot(page, '12-preflight-broken');
    await page.getByRole('button', { name: 'Remove GX010003.MP4' }).click();

    await backend.scriptAi({
      replies: [
        { ...aiReply([h('00:01', '00:03', 'technical', 8, 'Rider drops the ledge'), h('00:05', '00:07', 'scenery', 4, 'Red rock view')],
          [{ timecode: '00:02', end_timecode: '00:04', description: 'Yeah!', speaker: 'rider', kind: 'reaction' }]), delay_ms: 1500 },
        aiReply([h('00:02', '00:04', 'crash', 9, 'Front wheel washes out'), h('00:06', '00:07', 'speed', 6, 'Fast section')]),
      ],
    });
    await page.getByRole('button', { name: 'Analyze' }).click();
    await page.getByRole('heading', { name: 'ANALYZING 2 CLIPS' }).waitFor();
    await page.getByText('Overall').waitFor();
    await shot(page, '13-progress');

    // The results: clip map, table, filter bar.
    await page.getByRole('tab', { name: 'Moments' }).waitFor({ timeout: 120000 });
    const helpClose = page.getByRole('dialog', { name: 'Help' }).getByRole('button', { name: 'Close', exact: true }).last();
    if (await helpClose.count()) await helpClose.click();
    const rows = page.locator('tr.moment-row');
    await rows.first().waitFor();
    assert.equal(await rows.count(), 5);
    await page.getByText('5 selected · 2 clips').waitFor();
    // The order the analysis ends in is the one the session opens in later.
    const rowText = () => rows.evaluateAll((els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
    const analysed = await rowText();
    await page.getByRole('button', { name: 'technical at 00:01' }).waitFor();
    await shot(page, '14-moments');

    // The level slider: 8 and up.
    await page.getByLabel('Zelko Level').fill('8');
    await page.getByText('2 selected · 2 clips').waitFor();
    assert.equal(await rows.count(), 2);
    await shot(page, '15-level-8');
    await page.getByLabel('Zelko Level').fill('1');
    await page.getByText('5 selected').waitFor();

    // Categories: crashes off, then none, then all.
    await page.getByRole('button', { name: /Filters/ }).click();
    const popup = page.getByRole('dialog', { name: 'Filters' });
    await popup.getByText('Crashes').click();
    await page.getByText('4 selected').waitFor();
    await shot(page, '16-filters');
    await popup.getByRole('button', { name: 'Select none' }).click();
    await page.getByText('No moments match the current filters.').waitFor();
    await popup.getByRole('button', { name: 'Select all' }).click();
    await page.getByText('5 selected').waitFor();
    await popup.getByRole('button', { name: 'Close' }).click();

    // Checking by hand.
    await page.getByRole('checkbox', { name: /Check GX010002\.MP4 00:06/ }).uncheck();
    await page.getByText('4 selected').waitFor();

    // A row opens with its preview playing (a real video through the preview route).
    await rows.filter({ hasText: 'Front wheel washes out' }).click();
    const video = page.locator('tr.expanded video');
    await video.waitFor({ timeout: 60000 });
    await page.waitForFunction(() => {
      const v = document.querySelector('tr.expanded video');
      return v && v.readyState >= 2 && v.duration > 0;
    }, null, { timeout: 60000 });
    await shot(page, '17-preview');

    // Back to the sessions: the new one is stored; open it again; delete it.
    await page.getByRole('button', { name: 'Sessions' }).click();
    await page.getByText('Moab Ride').waitFor();
    await shot(page, '18-sessions-stored');
    await page.getByRole('listitem').filter({ hasText: 'Moab Ride' }).getByRole('button', { name: 'Load' }).click();
    await rows.first().waitFor();
    assert.deepEqual(await rowText(), analysed);
    await page.getByRole('button', { name: 'Sessions' }).click();
    await page.getByRole('button', { name: 'Edit', exact: true }).click();
    await page.getByRole('button', { name: 'Delete Moab Ride' }).click();
    await page.getByText('Moab Ride').waitFor({ state: 'detached' });
    assert.deepEqual(pageErrors, []);
    await context.close();
  });

  test('every clip failing ends in a clear message; the local analyzer needs no AI service', { timeout: 240000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser, { width: 1360, height: 900 });
    await page.addInitScript(() => {
      localStorage.setItem('zelko_welcome_seen', 'true');
      localStorage.setItem('zelko_moments_help_seen', 'true');
    });
    await page.goto(backend.url);
    const scan = async () => {
      // The list decides whether the panel opens by itself: wait for it.
      const panel = page.getByRole('heading', { name: 'NEW SESSION' });
      await panel.or(page.getByRole('heading', { name: 'Previous Sessions' })).first().waitFor();
      if (!(await panel.isVisible())) await page.getByRole('button', { name: /SESSION/ }).first().click();
      await page.getByLabel('Folder or clip path').fill(join(footage, 'moab', 'GX010001.MP4'));
      await page.getByRole('button', { name: 'Scan' }).click();
      await page.getByRole('cell', { name: 'GX010001.MP4', exact: true }).waitFor();
    };

    await scan();
    await backend.scriptAi({ replies: [{ error: 400, message: 'bad request' }] });
    await page.getByRole('button', { name: 'Analyze' }).click();
    await page.getByText('No clip could be analysed:').waitFor({ timeout: 120000 });
    await page.getByText('No moments in this session.').waitFor();
    await shot(page, '19-all-failed');

    await page.getByRole('button', { name: 'Sessions' }).click();
    await scan();
    const before = (await backend.aiRequests()).length;
    await page.getByText('This computer').click();
    await page.getByRole('button', { name: 'Analyze' }).click();
    await page.locator('tr.moment-row').first().waitFor({ timeout: 120000 });
    assert.equal((await backend.aiRequests()).length, before);
    await shot(page, '20-local-analysis');
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
});
