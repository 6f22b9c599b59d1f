// The story editor, the export panel and the music picker in Chromium
// against the real backend and the AI double: a story generated and
// stepped through, a beat left out, an FCPXML downloaded (and valid against
// the DTD), a track of the rider's own picked, a video export started.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeClips, openPage, paths, shot, startBackend, writeSession } from './support.mjs';

const info = { width: 480, height: 270, disp_width: 480, disp_height: 270, fps_num: 25, fps_den: 1, duration: 8, start_frames: 0, rotation: 0, has_audio: true, audio_rate: 44100 };

describe('story and export', () => {
  let backend;
  let browser;
  let work;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'zelko-story-'));
    makeClips(join(work, 'ride'), ['A.MP4', 'B.MP4', 'C.MP4']);
    // A click track of our own, 120 beats a minute.
    const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', "aevalsrc='if(lt(mod(t,0.5),0.03),sin(2*PI*1000*t),0)':s=44100:d=20",
      join(work, 'my-track.wav')]);
    assert.equal(r.status, 0, String(r.stderr));
    const h = (timecode, end, category, excitement, description) => ({ timecode, end_timecode: end, category, excitement, description, audio_cue: false });
    const result = (clip, highlights) => ({
      clip, video_path: join(work, 'ride', clip), video_info: info, highlights, speech: [], dead_zones: [],
      filler_ranges: [], upside_down: false,
    });
    backend = await startBackend({
      seed: ({ sessionsDir }) => writeSession(sessionsDir, {
        id: '20261210-080000', label: 'Sea Cliffs', sport: 'mtb', created: '2026-12-10T08:00:00', clip_count: 3, story: null,
        results: [
          result('A.MP4', [h('0:01', '0:05', 'scenery', 6, 'Cliffs at sunrise')]),
          result('B.MP4', [h('0:02', '0:07', 'crash', 9, 'Slide out on the gravel')]),
          result('C.MP4', [h('0:01', '0:06', 'reaction', 7, 'Laughing it off')]),
        ],
      }),
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  test('generate, step through, leave one out, export FCPXML and a video with music', { timeout: 240000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser, { width: 1400, height: 900 });
    page.on('dialog', (d) => d.accept());
    await page.addInitScript(() => {
      localStorage.setItem('zelko_welcome_seen', 'true');
      localStorage.setItem('zelko_moments_help_seen', 'true');
    });
    await page.goto(backend.url);
    await page.getByRole('listitem').filter({ hasText: 'Sea Cliffs' }).getByRole('button', { name: 'Load' }).click();
    await page.getByRole('tab', { name: 'Story' }).click();
    await page.getByText('NO STORY YET').waitFor();

    await backend.scriptAi({ replies: [{ text: JSON.stringify({
      summary: 'Sunrise on the cliffs, a slide on the gravel, and laughter to finish.',
      beats: [
        { beat: 'opener', clip: 'A.MP4', timecode: '0:01', end_timecode: '0:07', reason: 'Set the scene' },
        { beat: 'climax', clip: 'B.MP4', timecode: '0:01', end_timecode: '0:07', reason: 'The fall' },
        { beat: 'payoff', clip: 'C.MP4', timecode: '0:01', end_timecode: '0:07', reason: 'Nobody hurt' },
      ],
    }), usage: { promptTokenCount: 500, candidatesTokenCount: 200, totalTokenCount: 700 } }] });
    await page.getByRole('button', { name: 'Generate Story' }).click();
    const dialog = page.getByRole('dialog', { name: 'Generate Story' });
    await dialog.getByRole('button', { name: /Short/ }).click();
    await dialog.getByRole('button', { name: /Hype/ }).click();
    await shot(page, '23-story-dialog');
    await dialog.getByRole('button', { name: 'Generate Story' }).click();
    await page.getByText('Sunrise on the cliffs').waitFor({ timeout: 60000 });
    await page.getByText('3 / 3 beats').waitFor();
    await shot(page, '24-story-editor');

    // Step to the second beat and leave it out.
    await page.getByRole('button', { name: 'Next beat' }).click();
    await page.getByText('#2 CLIMAX').waitFor();
    await page.getByText('Slide out on the gravel').waitFor();
    await page.getByLabel('Include').uncheck();
    await page.getByText('2 / 3 beats').waitFor();
    await page.getByText('2 selected · 3 beats').waitFor();
    await shot(page, '25-beat-left-out');

    // FCPXML through the backend's writer, downloaded, valid against the DTD.
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Export' });
    await panel.getByText('2 beats selected').waitFor();
    await panel.getByRole('button', { name: 'Timeline', exact: true }).click();
    await shot(page, '26-export-fcpxml');
    const [download] = await Promise.all([page.waitForEvent('download'), panel.getByRole('button', { name: 'Download Timeline' }).click()]);
    assert.equal(download.suggestedFilename(), 'Sea Cliffs.fcpxml');
    const saved = join(work, download.suggestedFilename());
    await download.saveAs(saved);
    const doc = readFileSync(saved, 'utf8');
    assert.match(doc, /<fcpxml version="1\.13">/);
    assert.equal((doc.match(/<asset-clip /g) ?? []).length, 2, doc);
    const dtd = join(work, 'fcpxml-1.13.dtd');
    writeFileSync(dtd, readFileSync(join(paths.fixtures, 'fcpxml', 'FCPXMLv1_11.dtd'), 'utf8').replace(/#FIXED "1\.11"/g, '#FIXED "1.13"'));
    const valid = spawnSync('xmllint', ['--noout', '--dtdvalid', dtd, saved]);
    assert.equal(valid.status, 0, String(valid.stderr));

    // Every editor the service lists: its file, named after the ride, from
    // the same story (each writer's own content is checked in the service's suite).
    const { editors } = await (await fetch(new URL('/api/timeline/editors', backend.url))).json();
    assert.ok(editors.length >= 2, JSON.stringify(editors));
    for (const [i, editor] of editors.entries()) {
      await page.getByRole('button', { name: 'Export', exact: true }).click();
      await panel.getByRole('group', { name: 'Editor' }).getByRole('button', { name: editor.label, exact: true }).click();
      // Whole clips with markers are offered for the FCPXML editors only.
      const cut = panel.getByRole('button', { name: 'Cut', exact: true });
      assert.equal(await cut.count(), editor.extension === 'fcpxml' ? 1 : 0, editor.id);
      if (editor.extension === 'fcpxml') await cut.click();
      if (i === editors.length - 1) await shot(page, '26b-export-editors');
      const [file] = await Promise.all([page.waitForEvent('download'), panel.getByRole('button', { name: 'Download Timeline' }).click()]);
      assert.equal(file.suggestedFilename(), `Sea Cliffs.${editor.extension}`);
      const kept = join(work, `editor-${editor.id}.${editor.extension}`);
      await file.saveAs(kept);
      const text = readFileSync(kept, 'utf8');
      assert.ok(text.includes('A.MP4') || text.includes('A'), `${editor.id}: ${text.slice(0, 200)}`);
      assert.equal(text.includes('C.MP4') || text.includes('/C.'), true, `${editor.id} holds the story's last beat`);
    }
    // The last editor chosen is the one the panel opens with.
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const chosen = panel.getByRole('group', { name: 'Editor' }).locator('.chosen-purple');
    assert.equal(await chosen.innerText(), editors[editors.length - 1].label);
    await panel.getByRole('group', { name: 'Editor' }).getByRole('button', { name: 'Final Cut Pro', exact: true }).click();
    await panel.getByRole('button', { name: 'Markers', exact: true }).click();
    await panel.getByRole('button', { name: 'Close' }).click();

    // A video, with a track of the rider's own under it (the panel opens
    // as the last export left it: FCPXML).
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    await panel.getByRole('button', { name: 'Download Timeline' }).waitFor();
    await panel.getByRole('button', { name: 'Video (.mp4)' }).click();
    await panel.getByRole('button', { name: 'Export Video' }).waitFor();
    // The title starts as the session's name; it is required.
    assert.notEqual(await panel.getByPlaceholder('e.g. April 26 Rip').inputValue(), '');
    await panel.getByPlaceholder('e.g. April 26 Rip').fill('');
    assert.equal(await panel.getByRole('button', { name: 'Export Video' }).isDisabled(), true);
    await panel.getByPlaceholder('e.g. April 26 Rip').fill('Sea Cliffs');
    await panel.getByRole('button', { name: 'Preview / Select' }).click();
    const picker = page.getByRole('dialog', { name: 'Background music' });
    await picker.getByText('No tracks available yet.').waitFor();
    await picker.getByLabel('Audio file path').fill(join(work, 'my-track.wav'));
    await picker.getByRole('button', { name: 'Add' }).click();
    await panel.getByText('my-track').waitFor({ timeout: 60000 });
    await panel.getByText(/Beat\s+sync \(soft\) \(1[12]\d BPM\)/).waitFor();
    await shot(page, '27-export-video-music');
    await panel.getByRole('button', { name: 'Change' }).click();
    await picker.getByRole('button', { name: /Preview my-track/ }).click();
    await page.waitForFunction(() => {
      const a = document.querySelector('.music-picker audio');
      return a && !a.paused && a.currentTime > 0;
    }, null, { timeout: 30000 });
    await shot(page, '28-music-picker');
    await picker.getByRole('button', { name: '✓ In use' }).waitFor();
    await picker.getByRole('button', { name: 'Close' }).click();
    await panel.getByRole('button', { name: 'Export Video' }).click();
    const render = page.getByRole('dialog', { name: 'Render' });
    await render.getByText('RENDERING').waitFor();
    await shot(page, '29-rendering');
    await render.getByText('EXPORT COMPLETE').waitFor({ timeout: 180000 });
    // The finished file plays: in a plain browser it comes from the backend.
    await page.waitForFunction(() => {
      const v = document.querySelector('.render-result');
      return v && v.readyState >= 1 && v.duration > 5;
    }, null, { timeout: 30000 });
    await render.getByRole('link', { name: 'Download video' }).waitFor();
    await render.getByRole('button', { name: 'Share ▾' }).click();
    await page.getByRole('menuitem', { name: /Share… \(app only\)/ }).waitFor();
    assert.equal(await page.getByRole('menuitem', { name: /Show in folder/ }).isDisabled(), true);
    await shot(page, '30-export-complete');
    await render.getByRole('button', { name: 'Close' }).click();
    assert.equal(await render.count(), 0);

    // Cancelled midway, the dialog says so (or, when the job was quicker
    // than the cancel, that it finished) and closes cleanly.
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    await panel.getByPlaceholder('e.g. April 26 Rip').fill('Sea Cliffs again');
    await panel.getByRole('button', { name: 'Export Video' }).click();
    await render.getByText('RENDERING').waitFor();
    await render.getByRole('button', { name: 'Cancel' }).click();
    await render.getByText('Export cancelled').or(render.getByText('EXPORT COMPLETE')).first().waitFor({ timeout: 60000 });
    await render.getByRole('button', { name: 'Close' }).click();
    assert.equal(await render.count(), 0);
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
});
