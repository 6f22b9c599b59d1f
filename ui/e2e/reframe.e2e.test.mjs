// The vertical crop of a moment for reels: shown over the moment's preview
// where it follows the action, dragged by the rider to hold it elsewhere
// (kept with the session), and given back to the action.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openApp, shot, startBackend, writeSession } from './support.mjs';

function run(args) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args]);
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
}

// A red box crossing a 1280x720 picture left to right over 6 s, on a
// textured background the camera pans across (the texture read once and
// repeated in memory). The same clip on every computer: the noise is drawn
// in one slice and x264 has a fixed number of threads.
function makeSubjectClip(dir) {
  mkdirSync(dir, { recursive: true });
  const texture = join(dir, 'texture.png');
  run(['-filter_threads', '1', '-f', 'lavfi', '-i', 'nullsrc=s=160x45', '-frames:v', '1', '-vf',
    "geq=lum='random(1)*255':cb=128:cr=128,scale=2000:720:flags=bicubic,format=rgb24", texture]);
  const clip = join(dir, 'box.mp4');
  run(['-framerate', '25', '-i', texture, '-f', 'lavfi', '-i', 'color=c=red:s=80x110:r=25', '-f', 'lavfi', '-i',
    'anullsrc=r=48000:cl=stereo', '-t', '6', '-filter_complex',
    "[0:v]loop=loop=-1:size=1,crop=1280:720:x='t*60':y=0[bg];[bg][1:v]overlay=x='60+t*180':y=300:eval=frame:shortest=1,format=yuv420p[v]",
    '-map', '[v]', '-map', '2:a', '-c:v', 'libx264', '-preset', 'ultrafast', '-threads', '4', '-c:a', 'aac', '-shortest', clip]);
  return clip;
}

// The looping preview under `scope` held at its start, so that the frame is
// neither caught at the loop's jump nor already at the right edge; then
// the frame dragged `dx` pixels. Answers the centre the frame had.
async function dragFromTheStart(page, scope, frame, dx) {
  await page.waitForFunction((selector) => {
    const v = document.querySelector(selector);
    if (!v || v.readyState < 1) return false;
    if (!v.paused) v.pause();
    if (v.currentTime !== 0 && !v.seeking) v.currentTime = 0;
    return v.paused && v.currentTime === 0 && !v.seeking;
  }, `${scope} video`, { timeout: 60000 });
  // The frame is drawn where the crop is at the start (its centre, in per
  // cent of the picture, is the slider's value).
  await page.waitForFunction((el) => {
    const centre = parseFloat(el.style.left) + parseFloat(el.style.width) / 2;
    return Math.abs(centre - Number(el.getAttribute('aria-valuenow'))) <= 0.6;
  }, await frame.elementHandle(), { timeout: 60000 });
  const startCentre = Number(await frame.getAttribute('aria-valuenow')) / 100;
  const box = await frame.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + dx, box.y + box.height / 2, { steps: 6 });
  await page.mouse.up();
  return startCentre;
}

// The crop the stored session keeps, once the save the drag made has
// reached it (the button shows the choice before the service answers).
async function storedCrop(backend) {
  for (let i = 0; i < 600; i += 1) {
    const doc = await (await fetch(`${backend.url}api/sessions/20261216-090000`)).json();
    const crop = doc.results[0].highlights[0].crop;
    if (crop?.mode === 'fixed') return crop;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('the held crop never reached the stored session');
}

describe('vertical crop', () => {
  let backend;
  let browser;
  let work;
  let clip;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'zelko-reframe-'));
    clip = makeSubjectClip(work);
    backend = await startBackend({
      withAi: false,
      seed: ({ sessionsDir }) => writeSession(sessionsDir, {
        id: '20261216-090000', label: 'Red Box', sport: 'mtb', created: '2026-12-16T09:00:00', clip_count: 1, story: null,
        results: [{
          clip: 'box.mp4', video_path: clip,
          video_info: { width: 1280, height: 720, disp_width: 1280, disp_height: 720, fps_num: 25, fps_den: 1, duration: 6, has_audio: true },
          highlights: [{ timecode: '0:00', end_timecode: '0:06', category: 'technical', excitement: 9, description: 'The box crosses the trail' }],
          speech: [], dead_zones: [], filler_ranges: [], upside_down: false,
        }],
      }),
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  test('shown over the preview, held where the rider drags it, then following again', { timeout: 180000 }, async () => {
    const { page, pageErrors } = await openApp(browser, backend.url, { width: 1280, height: 800 });
    await page.getByRole('listitem').filter({ hasText: 'Red Box' }).getByRole('button', { name: 'Load' }).click();
    const row = page.getByRole('row').filter({ hasText: 'The box crosses the trail' });
    await row.click();
    await page.getByRole('button', { name: 'Vertical crop (9:16)…' }).click();
    const frame = page.getByRole('slider', { name: 'Vertical crop' });
    await frame.waitFor({ timeout: 60000 });
    const choices = page.getByRole('group', { name: 'Vertical crop for reels' });
    await choices.getByText('Follows the action — drag the frame to hold it elsewhere.').waitFor();
    await page.waitForTimeout(700);
    await shot(page, '91-vertical-crop-follows');

    // Dragged to the right from the moment's start: held there, and kept
    // with the session.
    const startCentre = await dragFromTheStart(page, '.expanded', frame, 120);
    await choices.getByRole('button', { name: 'Hold in place', pressed: true }).waitFor();
    const crop = await storedCrop(backend);
    assert.equal(crop.mode, 'fixed');
    assert.ok(crop.x > startCentre + 0.05, `${JSON.stringify(crop)} after a drag from ${startCentre}`);
    await shot(page, '92-vertical-crop-held');

    // Back to following the action: the choice goes.
    await choices.getByRole('button', { name: 'Follow the action' }).click();
    await choices.getByRole('button', { name: 'Follow the action', pressed: true }).waitFor();
    await page.waitForFunction(async (url) => {
      const doc = await (await fetch(url)).json();
      return doc.results[0].highlights[0].crop === undefined;
    }, `${backend.url}api/sessions/20261216-090000`);

    await page.setViewportSize({ width: 900, height: 600 });
    await shot(page, '93-vertical-crop-900x600');
    assert.deepEqual(pageErrors, []);
  });

  test("the reels studio shows each reel's crops and makes the reel again with the rider's", { timeout: 420000 }, async () => {
    const { page, pageErrors } = await openApp(browser, backend.url, { width: 1280, height: 800 });
    await page.getByRole('listitem').filter({ hasText: 'Red Box' }).getByRole('button', { name: 'Load' }).click();
    await page.getByRole('tab', { name: 'Reels' }).click();
    const card = page.getByRole('article', { name: 'ZELKO REEL' });
    await card.getByText('Ready').waitFor({ timeout: 300000 });
    await card.getByRole('button', { name: 'Crops…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Crops: ZELKO REEL' });
    const moments = dialog.getByRole('list', { name: 'Moments of the reel' });
    await moments.getByText('The box crosses the trail').waitFor();
    const frame = dialog.getByRole('slider', { name: 'Vertical crop' });
    await frame.waitFor({ timeout: 60000 });
    assert.equal(await dialog.getByRole('button', { name: 'Make the reel again' }).isDisabled(), true);
    await frame.waitFor();
    await shot(page, '94-reel-crops');

    // Held to the right: kept with the session and used by the reel made again.
    const startCentre = await dragFromTheStart(page, '.reel-crops', frame, 100);
    await dialog.getByRole('button', { name: 'Hold in place', pressed: true }).waitFor();
    const crop = await storedCrop(backend);
    assert.equal(crop.mode, 'fixed');
    assert.ok(crop.x > startCentre + 0.05, `${JSON.stringify(crop)} after a drag from ${startCentre}`);
    await shot(page, '95-reel-crops-held');
    await dialog.getByRole('button', { name: 'Make the reel again' }).click();
    await card.getByText('Generating…').waitFor();
    await card.getByText('Ready').waitFor({ timeout: 300000 });
    const log = readFileSync(join(backend.home, '.local', 'share', 'Zelko', 'logs', 'zelko.log'), 'utf8');
    assert.match(log, new RegExp(`\\[render\\] box\\.mp4: the rider's crop \\(fixed ${crop.x.toFixed(2)}\\)`));

    await page.setViewportSize({ width: 900, height: 600 });
    await card.getByRole('button', { name: 'Crops…' }).click();
    await dialog.getByRole('slider', { name: 'Vertical crop' }).waitFor({ timeout: 60000 });
    await shot(page, '96-reel-crops-900x600');
    assert.deepEqual(pageErrors, []);
  });

  test("a vertical export is 9:16 and keeps the rider's crop", { timeout: 300000 }, async () => {
    const { page, pageErrors } = await openApp(browser, backend.url, { width: 1280, height: 800 });
    await page.getByRole('listitem').filter({ hasText: 'Red Box' }).getByRole('button', { name: 'Load' }).click();
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Export' });
    await panel.getByLabel('Shape').selectOption('9:16');
    await panel.getByText(/Each moment follows the action/).waitFor();
    await panel.getByPlaceholder('e.g. April 26 Rip').fill('Red Box Vertical');
    await shot(page, '97-export-vertical-choice');
    await panel.getByRole('button', { name: 'Export Video' }).click();
    await page.getByRole('dialog', { name: 'Render' }).getByText('EXPORT COMPLETE').waitFor({ timeout: 240000 });

    const exports = join(backend.home, 'Videos', 'Zelko', 'Red Box', 'exports');
    const file = join(exports, 'Red Box Vertical.mp4');
    const probe = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height', '-of', 'json', file]);
    const video = JSON.parse(String(probe.stdout)).streams[0];
    assert.equal(video.width * 16, video.height * 9, JSON.stringify(video));
    // The crop the rider held in the reels studio goes with the moment.
    const log = readFileSync(join(backend.home, '.local', 'share', 'Zelko', 'logs', 'zelko.log'), 'utf8');
    const uses = log.match(/\[render\] box\.mp4: the rider's crop \(fixed [0-9.]+\)/g) ?? [];
    assert.ok(uses.length >= 2, log.slice(-2000));
    assert.deepEqual(pageErrors, []);
  });
});
