// Cancel does what it says: an analysis cancelled after its first clip keeps
// that clip in a session marked incomplete ("1 of 3 clips analysed"), and
// "Analyse the other 2" completes it. The AI double holds the answers for
// the other clips until the cancel is through, so however fast the machine,
// exactly one clip is done when the rider cancels.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { aiReply, launchBrowser, makeClips, openPage, shot, startBackend } from './support.mjs';

describe('stopping an analysis', () => {
  let backend;
  let browser;
  let footage;

  before(async () => {
    footage = mkdtempSync(join(tmpdir(), 'zelko-stop-'));
    makeClips(join(footage, 'ride'), ['GX010301.MP4', 'GX010302.MP4', 'GX010303.MP4'], 60);
    backend = await startBackend();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    rmSync(footage, { recursive: true, force: true });
  });

  test('cancel keeps the finished clip; the session offers the rest, which completes it', { timeout: 300000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser);
    await page.addInitScript(() => {
      localStorage.setItem('zelko_welcome_seen', 'true');
      localStorage.setItem('zelko_moments_help_seen', 'true');
    });
    page.on('dialog', (d) => void d.accept());
    await page.goto(backend.url);
    await page.getByRole('heading', { name: 'SESSIONS', exact: true }).waitFor();
    // Without any session yet, the new-session panel is open.
    await page.getByRole('heading', { name: 'NEW SESSION' }).waitFor();
    await page.getByLabel('Session Name').fill('Three Laps');
    await page.getByLabel('Folder or clip path').fill(join(footage, 'ride'));
    await page.getByRole('button', { name: 'Scan' }).click();
    await page.getByRole('cell', { name: 'GX010303.MP4', exact: true }).waitFor();
    const moment = (description) => aiReply([{ timecode: '00:01', end_timecode: '00:03', category: 'speed', excitement: 8, description, audio_cue: false }]);
    await backend.scriptAi({ replies: [moment('First lap'), { ...moment('Held'), hold: true }, { ...moment('Held'), hold: true }] });
    await page.getByRole('radio', { name: /AI service/ }).check();
    await page.getByRole('button', { name: 'Analyze' }).click();
    // Once the first clip is done, cancel.
    await page.locator('li.progress-row[data-phase="done"]').first().waitFor({ timeout: 120000 });
    await page.getByRole('button', { name: 'Cancel' }).click();
    const note = page.getByRole('status').filter({ hasText: 'clips analysed' });
    await note.getByText('1 of 3 clips analysed.').waitFor({ timeout: 60000 });
    // The clip whose answer was awaited is left for later, not failed.
    const stopped = await (await fetch(`http://127.0.0.1:${backend.port}/api/sessions`)).json();
    const kept = await (await fetch(`http://127.0.0.1:${backend.port}/api/sessions/${stopped.sessions[0].id}`)).json();
    assert.equal(kept.pending_clips.length, 2);
    assert.equal(kept.failed_clips, undefined);
    await shot(page, '99-cancelled-session-incomplete');
    // Whatever the double still holds may go now: the job has ended.
    for (let i = 0; i < 2; i += 1) await fetch(`http://127.0.0.1:${backend.aiPort}/_control/release`, { method: 'POST' });
    assert.equal(await page.locator('tr.moment-row').count() > 0, true);

    // The list says it too.
    await page.getByRole('button', { name: 'Sessions' }).click();
    await page.getByRole('listitem').filter({ hasText: 'Three Laps' }).getByText('1 of 3 clips analysed').waitFor();
    await page.getByRole('listitem').filter({ hasText: 'Three Laps' }).getByRole('button', { name: 'Load' }).click();
    await backend.scriptAi({ replies: [moment('Second lap'), moment('Third lap')] });
    await page.getByRole('button', { name: 'Analyse the other 2' }).click();
    await page.getByText('ANALYZING 2 CLIPS').waitFor();
    await page.getByRole('tab', { name: 'Moments' }).waitFor({ timeout: 240000 });
    await page.locator('tr.moment-row').first().waitFor();
    await shot(page, '100-session-completed');
    assert.equal(await page.getByRole('button', { name: /Analyse the other/ }).count(), 0);
    // Every clip is in the session now.
    const stored = await (await fetch(`http://127.0.0.1:${backend.port}/api/sessions`)).json();
    const id = stored.sessions.find((x) => x.label === 'Three Laps').id;
    const doc = await (await fetch(`http://127.0.0.1:${backend.port}/api/sessions/${id}`)).json();
    assert.deepEqual(doc.results.map((r) => r.video_path.split('/').pop()).sort(), ['GX010301.MP4', 'GX010302.MP4', 'GX010303.MP4']);
    assert.equal(doc.pending_clips, undefined);
    await page.getByRole('button', { name: 'Sessions' }).click();
    await page.getByRole('listitem').filter({ hasText: 'Three Laps' }).getByText('3 clips').waitFor();
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
});
