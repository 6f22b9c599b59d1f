// A rider's clips move after the analysis: a whole ride folder moved to
// another drive is found again ("Find them…") with its watch's track, a
// track that is gone is named, and the ride exports; a clip deleted
// for good is left out, its moments shown unavailable, and the story's
// export says what it left out.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, makeClips, openPage, shot, startBackend, writeSession } from './support.mjs';

const h = (timecode, end, category, excitement, description) => ({
  timecode, end_timecode: end, category, excitement, description, audio_cue: false,
});

function result(path, clip, highlights) {
  return {
    clip,
    video_path: path,
    video_info: { width: 480, height: 270, fps_num: 25, fps_den: 1, duration: 6, has_audio: true, audio_rate: 44100 },
    highlights,
    speech: [],
    dead_zones: [],
    filler_ranges: [],
    upside_down: false,
  };
}

function sessionOf(id, label, folder) {
  return {
    id,
    label,
    sport: 'mtb',
    created: '2026-12-16T08:00:00',
    clip_count: 2,
    analyzer: 'local',
    results: [
      result(join(folder, 'GX010101.MP4'), 'GX010101.MP4', [h('0:01', '0:03', 'speed', 8, 'Fast start')]),
      result(join(folder, 'GX010102.MP4'), 'GX010102.MP4', [h('0:02', '0:04', 'jump', 9, 'Big drop')]),
    ],
    story: {
      summary: 'Two moments.',
      beats: [
        { order: 1, beat: 'opener', clip: 'GX010101.MP4', timecode: '0:01', end_timecode: '0:03', reason: 'start' },
        { order: 2, beat: 'climax', clip: 'GX010102.MP4', timecode: '0:02', end_timecode: '0:04', reason: 'drop' },
      ],
    },
  };
}

// A GPX of a point a second from `start` (seconds since the epoch).
function gpxOf(from, seconds) {
  const points = Array.from({ length: seconds + 1 }, (_, i) => {
    const time = new Date((from + i) * 1000).toISOString().replace('.000Z', 'Z');
    return `<trkpt lat="${(46 + i * 0.00007).toFixed(6)}" lon="6.0"><time>${time}</time></trkpt>`;
  });
  return `<?xml version="1.0"?><gpx version="1.1"><trk><trkseg>${points.join('')}</trkseg></trk></gpx>`;
}

function trackOf(path, from, to) {
  return { path, name: path.split('/').pop(), format: 'gpx', start: from, end: to, offset: 0, aligned_by: 'recording_time' };
}

const start = Date.UTC(2026, 11, 16, 8) / 1000;

async function openSession(page, url, label) {
  await page.addInitScript(() => {
    localStorage.setItem('zelko_welcome_seen', 'true');
    localStorage.setItem('zelko_moments_help_seen', 'true');
  });
  await page.goto(url);
  await page.getByRole('listitem').filter({ hasText: label }).getByRole('button', { name: 'Load' }).click();
}

async function exportVideo(page, title) {
  await page.getByRole('button', { name: 'Export', exact: true }).click();
  const panel = page.getByRole('dialog', { name: 'Export' });
  await panel.getByPlaceholder('e.g. April 26 Rip').fill(title);
  await panel.getByRole('button', { name: 'Export Video' }).click();
  const render = page.getByRole('dialog', { name: 'Render' });
  await render.getByText('EXPORT COMPLETE').waitFor({ timeout: 120000 });
  return render;
}

describe('clips that moved or vanished after the analysis', () => {
  let backend;
  let browser;
  let footage;

  before(async () => {
    footage = mkdtempSync(join(tmpdir(), 'zelko-moved-'));
    makeClips(join(footage, 'card', 'ride1'), ['GX010101.MP4', 'GX010102.MP4'], 6);
    makeClips(join(footage, 'card', 'ride2'), ['GX010101.MP4', 'GX010102.MP4'], 6);
    // The first ride's watch track lies beside its clips; another track of
    // it was deleted since.
    const ride1 = join(footage, 'card', 'ride1');
    writeFileSync(join(ride1, 'watch.gpx'), gpxOf(start, 20));
    const moved = sessionOf('20261216-080000', 'Moved Ride', ride1);
    moved.tracks = [trackOf(join(ride1, 'watch.gpx'), start, start + 20), trackOf(join(footage, 'phone', 'hike.gpx'), start, start + 60)];
    backend = await startBackend({
      withAi: false,
      seed: ({ sessionsDir }) => {
        writeSession(sessionsDir, moved);
        writeSession(sessionsDir, sessionOf('20261216-090000', 'Lost Clip', join(footage, 'card', 'ride2')));
      },
    });
    browser = await launchBrowser();
    // The first ride's folder goes to another drive; the second loses a clip.
    mkdirSync(join(footage, 'drive', '2026'), { recursive: true });
    renameSync(join(footage, 'card', 'ride1'), join(footage, 'drive', '2026', 'ride1'));
    rmSync(join(footage, 'card', 'ride2', 'GX010102.MP4'));
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    rmSync(footage, { recursive: true, force: true });
  });

  test('a ride folder moved to another drive is found again and exports', { timeout: 240000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser);
    await openSession(page, backend.url, 'Moved Ride');
    const notice = page.getByRole('dialog');
    await notice.getByText('FOOTAGE NOT FOUND').waitFor();
    await notice.getByText('GX010102.MP4').waitFor();
    await notice.getByLabel('Folder where the clips are now').fill(join(footage, 'drive'));
    await shot(page, '90-find-moved-clips');
    await notice.getByRole('button', { name: 'Find them…' }).click();
    await page.getByRole('tab', { name: 'Moments' }).waitFor();
    assert.equal(await page.locator('tr.moment-row.unavailable').count(), 0);
    const banner = page.getByRole('alert').filter({ hasText: 'Track not found' });
    await banner.waitFor();
    await banner.getByText(/Track hike\.gpx is not in that folder/).waitFor();
    await shot(page, '90b-track-left-behind');
    await banner.getByRole('button', { name: 'Close' }).click();
    const render = await exportVideo(page, 'Found Again');
    assert.equal(await render.getByRole('list', { name: 'Left out' }).count(), 0);
    await shot(page, '91-moved-clips-exported');
    // The stored session keeps the new paths.
    const stored = await (await fetch(`http://127.0.0.1:${backend.port}/api/sessions/20261216-080000`)).json();
    assert.equal(stored.results[0].video_path, join(footage, 'drive', '2026', 'ride1', 'GX010101.MP4'));
    assert.equal(stored.tracks[0].path, join(footage, 'drive', '2026', 'ride1', 'watch.gpx'));
    assert.equal(stored.tracks[1].path, join(footage, 'phone', 'hike.gpx'));
    assert.equal(stored.file_status.missing_count, 0);
    assert.deepEqual(pageErrors, []);
    await context.close();
  });

  test('a deleted clip is left out: unavailable moments, and the story export names it', { timeout: 240000 }, async () => {
    const { page, context, pageErrors } = await openPage(browser, { width: 900, height: 600 });
    await openSession(page, backend.url, 'Lost Clip');
    const notice = page.getByRole('dialog');
    await notice.getByText('SOME CLIPS MISSING').waitFor();
    await shot(page, '92-lost-clip-notice-900');
    await notice.getByRole('button', { name: 'Leave them out' }).click();
    const lost = page.locator('tr.moment-row.unavailable');
    await lost.first().waitFor();
    assert.equal(await lost.count(), 1);
    assert.equal(await lost.getByRole('checkbox').isChecked(), false);
    await lost.getByText('Unavailable').waitFor();
    await shot(page, '93-lost-clip-moments-900');
    // The export panel says what it leaves out; moments and story export without it.
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    await page.getByRole('dialog', { name: 'Export' }).getByText('Left out: GX010102.MP4 (cannot be found).').waitFor();
    await shot(page, '94-export-names-left-out-900');
    await page.getByRole('dialog', { name: 'Export' }).getByRole('button', { name: 'Close' }).click();
    let render = await exportVideo(page, 'Moments Only');
    await render.getByRole('button', { name: 'Close' }).click();
    await page.getByRole('tab', { name: 'Story' }).click();
    render = await exportVideo(page, 'Story Without It');
    await shot(page, '95-story-exported-without-it-900');
    assert.deepEqual(pageErrors, []);
    await context.close();
  });
});
