// Two cameras of one ride: the import panel and the analysis line them up by
// their sound, the clip map draws them on one ride timeline (a row per
// camera), the moment both filmed is listed once with its other view, the
// rider shows it from the other camera, and the FCPXML carries the other
// view as a connected clip.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { aiReply, launchBrowser, openApp, shot, startBackend } from './support.mjs';

const WORDS = [
  'Dropping into the north chute now. Watch the rocks on the left, they are loose after the rain. Okay here we go, three two one. '
    + 'That was wild, did you see the front wheel? Let us regroup at the bridge and check the map.',
  'Faster, faster, hold your line. Huge jump coming up, commit to it. Yes! Landed it clean. Somebody get the drone up before the '
    + 'light goes. Alright, last descent of the day, keep your weight back and look ahead.',
];

function run(cmd, args) {
  const r = spawnSync(cmd, args);
  if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr}`);
}

// One ride's sound (spoken words over road noise, about 39 s of words), and
// what a camera filmed of it: `seconds` from second `from` on.
function makeRide(dir) {
  mkdirSync(dir, { recursive: true });
  WORDS.forEach((w, i) => run('espeak-ng', ['-s', String(120 + 5 * i), '-w', join(dir, `w${i}.wav`), w]));
  const ride = join(dir, 'ride.wav');
  run('ffmpeg', ['-v', 'error', '-y', '-i', join(dir, 'w0.wav'), '-i', join(dir, 'w1.wav'), '-f', 'lavfi', '-i',
    'anoisesrc=color=pink:amplitude=0.03:seed=7:sample_rate=16000', '-filter_complex',
    '[0:a][1:a]concat=n=2:v=0:a=1,aresample=16000[w];[w][2:a]amix=inputs=2:duration=first:normalize=0', '-ac', '1', ride]);
  return (path, from, seconds, sound) => {
    mkdirSync(dirname(path), { recursive: true });
    run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=480x270:rate=25',
      '-ss', String(from), '-i', ride, '-f', 'lavfi', '-i', 'anoisesrc=color=brown:amplitude=0.4:seed=3:sample_rate=16000',
      '-filter_complex', `[1:a]${sound}[s];[2:a]lowpass=f=300[n];[s][n]amix=inputs=2:duration=first:normalize=0[a]`,
      '-map', '0:v', '-map', '[a]', '-t', String(seconds), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
      '-c:a', 'aac', path]);
  };
}

// Camera A films the ride's first 60 s, camera B from 13.4 s on, quieter
// and with wind.
function makeTwoCameras(dir) {
  const camera = makeRide(dir);
  camera(join(dir, 'footage', 'cam-a.mp4'), 0, 60, 'volume=1');
  camera(join(dir, 'footage', 'cam-b.mp4'), 13.4, 55, 'volume=0.5');
}

// A GoPro splits its recording into two chapters at 25 s; a phone films
// 5 s to 23 s: the sound lines the phone up with the first chapter only.
function makeChaptersAndPhone(dir) {
  const camera = makeRide(dir);
  camera(join(dir, 'chapters', 'GX010042.MP4'), 0, 25, 'volume=1');
  camera(join(dir, 'chapters', 'GX020042.MP4'), 25, 20, 'volume=1');
  camera(join(dir, 'chapters', 'PXL_0001.mp4'), 5, 18, 'volume=0.5');
}

const h = (timecode, end, category, excitement, description) => ({ timecode, end_timecode: end, category, excitement, description, audio_cue: false });

describe('two cameras of one ride', () => {
  let backend;
  let browser;
  let work;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'zelko-multicam-'));
    makeTwoCameras(work);
    makeChaptersAndPhone(join(work, 'gopro'));
    backend = await startBackend();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  test('lined up, listed once, shown from the other camera, exported as connected clips', { timeout: 300000 }, async () => {
    // a's jump at 0:30 is b's 0:16.6.
    await backend.scriptAi({ replies: [
      aiReply([h('0:05', '0:09', 'scenery', 6, 'Into the north chute'), h('0:30', '0:38', 'technical', 9, 'Huge jump, landed clean')]),
      aiReply([h('0:17', '0:25', 'technical', 8, 'The jump seen from the chest'), h('0:40', '0:45', 'group', 7, 'Regroup at the bridge')]),
    ] });
    const { page, pageErrors } = await openApp(browser, backend.url, { width: 1280, height: 800 });
    await page.getByRole('heading', { name: 'NEW SESSION' }).waitFor();
    await page.getByLabel('Session Name').fill('Two Cameras');
    await page.getByLabel('Folder or clip path').fill(join(work, 'footage'));
    await page.getByRole('button', { name: 'Scan' }).click();
    await page.getByRole('cell', { name: 'cam-b.mp4', exact: true }).waitFor();
    // Heard before any analysis.
    await page.getByRole('status', { name: 'Cameras' }).getByText('⇄ 2 clips synced across 2 cameras').waitFor({ timeout: 60000 });
    await shot(page, '80-two-cameras-import');
    await page.getByRole('button', { name: 'Analyze' }).click();
    await page.getByRole('tab', { name: 'Moments' }).waitFor({ timeout: 180000 });

    // One ride, two cameras, on one timeline.
    const map = page.getByLabel('Clip map');
    await map.getByText('⇄ 2 clips synced across 2 cameras').waitFor();
    await map.getByText('Camera 1', { exact: true }).waitFor();
    await map.getByText('Camera 2', { exact: true }).waitFor();
    // The jump once, with its second view; the others as they were.
    const jump = page.getByRole('row').filter({ hasText: 'Huge jump, landed clean' });
    await jump.getByLabel('Filmed by 2 cameras').waitFor();
    assert.equal(await page.getByRole('row').filter({ hasText: 'The jump seen from the chest' }).count(), 0);
    await page.getByRole('row').filter({ hasText: 'Regroup at the bridge' }).waitFor();
    await shot(page, '81-two-cameras-moments');

    // A story of the ride, made before the rider changes the camera.
    await page.getByRole('tab', { name: 'Story' }).click();
    await backend.scriptAi({ replies: [{ text: JSON.stringify({
      summary: 'Down the north chute to the big jump.',
      beats: [
        { beat: 'climax', clip: 'cam-a.mp4', timecode: '0:30', end_timecode: '0:38', reason: 'The jump' },
        { beat: 'payoff', clip: 'cam-b.mp4', timecode: '0:40', end_timecode: '0:45', reason: 'Regroup' },
      ],
    }), usage: { promptTokenCount: 500, candidatesTokenCount: 200, totalTokenCount: 700 } }] });
    await page.getByRole('button', { name: 'Generate Story' }).click();
    await page.getByRole('dialog', { name: 'Generate Story' }).getByRole('button', { name: 'Generate Story' }).click();
    await page.getByText('Down the north chute to the big jump.').waitFor({ timeout: 60000 });
    const beatHead = page.locator('.beat-head');
    await beatHead.getByText('cam-a.mp4', { exact: true }).waitFor();
    await page.getByRole('tab', { name: 'Moments' }).click();

    // The rider leaves the bridge out, then shows the jump from the chest
    // camera: the checks stay as the rider left them.
    const bridge = page.getByRole('row').filter({ hasText: 'Regroup at the bridge' });
    await bridge.getByRole('checkbox').uncheck();
    await jump.click();
    const picker = page.getByRole('group', { name: 'Other cameras' });
    await picker.getByText('Shown from cam-a.mp4. Also filmed by:').waitFor();
    await shot(page, '82-two-cameras-angle-picker');
    await picker.getByRole('button', { name: /Show from cam-b\.mp4/ }).click();
    const chest = page.getByRole('row').filter({ hasText: 'The jump seen from the chest' });
    await chest.getByRole('cell', { name: 'cam-b.mp4', exact: true }).waitFor();
    await chest.getByLabel('Filmed by 2 cameras').waitFor();
    assert.equal(await page.getByRole('row').filter({ hasText: 'Huge jump, landed clean' }).count(), 0);
    assert.equal(await chest.getByRole('checkbox', { name: /^Check / }).isChecked(), true);
    assert.equal(await bridge.getByRole('checkbox', { name: /^Check / }).isChecked(), false);
    // Its row stays open, now showing it from the chest camera.
    await picker.getByText('Shown from cam-b.mp4. Also filmed by:').waitFor();
    assert.equal(await page.locator('tr.moment-row.is-expanded').filter({ hasText: 'The jump seen from the chest' }).count(), 1);
    await shot(page, '83-two-cameras-other-view');

    // The story shows the jump from the chest camera too, over the same seconds.
    await page.getByRole('tab', { name: 'Story' }).click();
    await beatHead.getByText('cam-b.mp4', { exact: true }).waitFor();
    await beatHead.getByText(/^0:17 → 0:24(\.\d+)?$/).waitFor();
    await shot(page, '85-two-cameras-story-follows');
    await page.getByRole('tab', { name: 'Moments' }).click();

    // The timeline, cut to the moments as the video plays them: the jump
    // from b (0:08-0:27 with the lead-in of a level-8 moment and its padding)
    // carries a's view of the same seconds (0:21.4 on).
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Export' });
    await panel.getByRole('button', { name: 'Timeline', exact: true }).click();
    const [download] = await Promise.all([page.waitForEvent('download'), panel.getByRole('button', { name: 'Download Timeline' }).click()]);
    const saved = join(work, 'timeline.fcpxml');
    await download.saveAs(saved);
    const doc = readFileSync(saved, 'utf8');
    assert.match(doc, /<asset-clip ref="r3" offset="\d+\/25s" name="cam-b" start="200\/25s" duration="475\/25s"/);
    assert.match(doc, /<asset-clip ref="r2" lane="1" offset="200\/25s" name="cam-a" start="53[45]\/25s" duration="47[45]\/25s"/);
    // A video plays each moment from its chosen camera unless the rider asks for cuts.
    if ((await panel.count()) === 0) await page.getByRole('button', { name: 'Export', exact: true }).click();
    await panel.getByRole('button', { name: 'Video (.mp4)' }).click();
    const cut = panel.getByRole('checkbox', { name: 'Cut between cameras' });
    assert.equal(await cut.isChecked(), false);
    await panel.getByText('Each moment plays from the camera you chose for it.').waitFor();
    await cut.check();
    await panel.getByText('A long moment filmed by several cameras cuts to another camera halfway.').waitFor();
    await shot(page, '86-two-cameras-cut-choice');
    await panel.getByRole('button', { name: 'Close' }).click();

    // A narrow window keeps the lanes readable.
    await page.setViewportSize({ width: 900, height: 600 });
    await shot(page, '84-two-cameras-900x600');
    assert.deepEqual(pageErrors, []);
  });

  test('the chapters of a GoPro recording are one camera of the ride', { timeout: 300000 }, async () => {
    await backend.scriptAi({ replies: [
      aiReply([h('0:03', '0:08', 'scenery', 6, 'Into the chute')]),
      aiReply([h('0:04', '0:09', 'technical', 8, 'The last descent')]),
      aiReply([h('0:02', '0:06', 'group', 7, 'Rocks on the left')]),
    ] });
    const { page, pageErrors } = await openApp(browser, backend.url, { width: 1280, height: 800 });
    // The first ride is stored: the list opens; the panel is a click away.
    const panel = page.getByRole('heading', { name: 'NEW SESSION' });
    await panel.or(page.getByRole('heading', { name: 'Previous Sessions' })).first().waitFor();
    if (!(await panel.isVisible())) await page.getByRole('button', { name: /SESSION/ }).first().click();
    await page.getByLabel('Session Name').fill('Chapters And A Phone');
    await page.getByLabel('Folder or clip path').fill(join(work, 'gopro', 'chapters'));
    await page.getByRole('button', { name: 'Scan' }).click();
    await page.getByRole('cell', { name: 'GX020042.MP4', exact: true }).waitFor();
    // The second chapter counts on the ride the first is on.
    await page.getByRole('status', { name: 'Cameras' }).getByText('⇄ 3 clips synced across 2 cameras').waitFor({ timeout: 60000 });
    await page.getByRole('button', { name: 'Analyze' }).click();
    await page.getByRole('tab', { name: 'Moments' }).waitFor({ timeout: 180000 });

    // Two cameras: the GoPro's chapters one after the other on its row, the
    // phone beside the first.
    const map = page.getByLabel('Clip map');
    await map.getByText('⇄ 3 clips synced across 2 cameras').waitFor();
    const rows = map.locator('.map-row');
    assert.equal(await rows.count(), 2);
    const gopro = rows.filter({ has: page.getByText('Camera 1', { exact: true }) });
    await gopro.getByText('GX010042.MP4 · 2 chapters', { exact: false }).waitFor();
    assert.equal(await gopro.getByTitle('GX010042.MP4 + GX020042.MP4').count(), 2);
    await rows.filter({ has: page.getByText('Camera 2', { exact: true }) }).getByText('PXL_0001.mp4', { exact: false }).waitFor();
    // The second chapter's bar begins where the first ends.
    const bars = gopro.locator('.map-bar');
    const [first, second] = [await bars.nth(0).boundingBox(), await bars.nth(1).boundingBox()];
    assert.ok(Math.abs(first.x + first.width - second.x) < 2, `${JSON.stringify(first)} then ${JSON.stringify(second)}`);
    // The map shows both rows without a scroll of its own, within its share
    // of the window, and the moments under it scroll with the page.
    // A new window size reaches the map's cap on a later frame.
    const shareOfWindow = () => page.waitForFunction(() => {
      const el = document.querySelector('.clip-map');
      return !!el && parseFloat(getComputedStyle(el).maxHeight) <= window.innerHeight * 0.4 + 1;
    });
    const fits = async () => {
      await shareOfWindow();
      const m = await page.getByLabel('Clip map', { exact: true }).evaluate((el) => ({ scroll: el.scrollHeight, client: el.clientHeight, window: window.innerHeight }));
      assert.ok(m.scroll <= m.client + 1, `the map scrolls: ${JSON.stringify(m)}`);
      assert.ok(m.client <= m.window * 0.4 + 1, `the map is taller than its share: ${JSON.stringify(m)}`);
      const nested = await page.locator('.moments-table').evaluate((el) => {
        const boxes = [];
        for (let e = el.parentElement; e && e !== document.body; e = e.parentElement) {
          const y = getComputedStyle(e).overflowY;
          if ((y === 'auto' || y === 'scroll') && e.scrollHeight > e.clientHeight + 1) boxes.push(e.className);
        }
        return boxes;
      });
      assert.deepEqual(nested, []);
      await page.locator('.moments-table tbody tr').first().scrollIntoViewIfNeeded();
      assert.ok(await page.locator('.moments-table tbody tr').first().isVisible());
    };
    await fits();
    await page.evaluate(() => window.scrollTo(0, 0));
    await shot(page, '87-chapters-and-phone-moments');
    await page.setViewportSize({ width: 900, height: 600 });
    await fits();
    await page.evaluate(() => window.scrollTo(0, 0));
    await shot(page, '88-chapters-and-phone-900x600');
    // A window too short for both rows: the map keeps its share and scrolls.
    await page.setViewportSize({ width: 900, height: 300 });
    await shareOfWindow();
    const capped = await page.getByLabel('Clip map', { exact: true }).evaluate((el) => ({ scroll: el.scrollHeight, client: el.clientHeight }));
    assert.ok(capped.client <= 300 * 0.4 + 1 && capped.scroll > capped.client, JSON.stringify(capped));
    assert.deepEqual(pageErrors, []);
  });
});