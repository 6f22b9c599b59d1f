// A watch's track dropped with the footage: the import panel shows what it
// covers, the local analysis lines it up, the moments view graphs it and
// lets the rider nudge it, and the export offers its heart-rate and power
// lines. The clip also carries a HiLight mark, shown with a flag.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openApp, repo, shot, startBackend } from './support.mjs';

// The FIT activity written by Garmin's own SDK (see the script).
function makeFit(dir) {
  const r = spawnSync(process.execPath, [join(repo, 'backend', 'tests', 'sdk', 'make_fit_tracks.mjs'), dir]);
  if (r.status !== 0) throw new Error(`writing the FIT file failed: ${r.stderr}`);
  return JSON.parse(String(r.stdout));
}

const u32 = (v) => Buffer.from([(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255]);

// A clip recorded at `creationTime`, with a HiLight mark (ms) when given in
// its user data, where GoPro cameras keep them: moov/udta/HMMT.
function makeMarkedClip(file, seconds, creationTime, markMs) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=480x270:rate=25', '-f', 'lavfi', '-i',
    'sine=frequency=300', '-t', String(seconds), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
    '-metadata', `creation_time=${creationTime}`, file]);
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
  if (markMs === undefined) return;
  const bytes = readFileSync(file);
  let at = 0;
  let last = -1;
  while (at + 8 <= bytes.length) {
    last = at;
    at += bytes.readUInt32BE(at);
  }
  assert.equal(bytes.toString('latin1', last + 4, last + 8), 'moov');
  const hmmt = Buffer.concat([u32(16), Buffer.from('HMMT'), u32(1), u32(markMs)]);
  const udta = Buffer.concat([u32(8 + hmmt.length), Buffer.from('udta'), hmmt]);
  bytes.writeUInt32BE(bytes.readUInt32BE(last) + udta.length, last);
  writeFileSync(file, Buffer.concat([bytes, udta]));
}

describe('tracks', () => {
  let backend;
  let browser;
  let footage;

  before(async () => {
    footage = mkdtempSync(join(tmpdir(), 'zelko-track-'));
    const ride = join(footage, 'ride');
    mkdirSync(ride, { recursive: true });
    const fit = makeFit(ride);
    // The watch's battery died before the ride's end: the file is cut short.
    copyFileSync(join(ride, fit.damaged['cut-0.9'].file), join(ride, 'ride.fit'));
    rmSync(join(ride, 'damaged'), { recursive: true, force: true });
    // A phone in UTC+1 writing its local time as UTC: ride seconds 295-315.
    const phoneTime = new Date((fit.start + 295 + 3600) * 1000).toISOString();
    makeMarkedClip(join(ride, 'phone.mp4'), 20, phoneTime, 5000);
    // The same ride's folder with a clip of last year's ride left on the card.
    const stray = join(footage, 'stray');
    mkdirSync(stray, { recursive: true });
    copyFileSync(join(ride, 'ride.fit'), join(stray, 'ride.fit'));
    makeMarkedClip(join(stray, 'GX010001.MP4'), 20, new Date((fit.start + 60) * 1000).toISOString());
    makeMarkedClip(join(stray, 'GX010002.MP4'), 20, new Date((fit.start + 400) * 1000).toISOString());
    makeMarkedClip(join(stray, 'GX019999.MP4'), 4, new Date((fit.start - 365 * 86400) * 1000).toISOString());
    backend = await startBackend({ withAi: false });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await backend?.stop();
    rmSync(footage, { recursive: true, force: true });
  });

  test('a FIT track comes with the clips, is lined up, graphed, nudged and offered on the overlay', { timeout: 300000 }, async () => {
    const { page, pageErrors } = await openApp(browser, backend.url, { width: 1280, height: 800 });
    await page.getByRole('heading', { name: 'NEW SESSION' }).waitFor();
    await page.getByLabel('Session Name').fill('Watch Ride');
    await page.getByLabel('Folder or clip path').fill(join(footage, 'ride'));
    await page.getByRole('button', { name: 'Scan' }).click();
    await page.getByRole('cell', { name: 'phone.mp4', exact: true }).waitFor();
    const tracks = page.getByLabel('Tracks');
    await tracks.getByText('ride.fit').waitFor();
    await tracks.getByText(/^FIT · .* · heart rate, power, cadence$/).waitFor();
    await tracks.getByText('covers 1 of 1 clip').waitFor();
    const cut = /^Cut short: the recording stops at 0:08:\d\d; 5\d\d points read\.$/;
    await tracks.getByText(cut).waitFor();
    await shot(page, '71-import-with-track');

    await page.getByRole('radio', { name: /This computer/ }).check();
    await page.getByRole('button', { name: 'Analyze' }).click();
    await page.getByRole('tab', { name: 'Moments' }).waitFor({ timeout: 180000 });
    const closeHelp = page.getByRole('dialog', { name: 'Help' });
    if (await closeHelp.isVisible()) await closeHelp.getByRole('button', { name: 'Close', exact: true }).last().click();

    const panel = page.getByRole('region', { name: 'Tracks' });
    await panel.getByText('aligned by recording time · offset -3600 s').waitFor();
    await panel.getByText(cut).waitFor();
    await panel.getByRole('img').first().waitFor();
    await panel.getByText(/37 mph/).waitFor();
    await panel.getByText(/bpm/).first().waitFor();
    // The HiLight press and the track's milestones are moments.
    await page.getByLabel('Marked on the camera').first().waitFor();
    await page.getByText(/Top speed/).first().waitFor();
    await shot(page, '72-moments-with-track');

    await panel.getByRole('button', { name: '+1 s' }).click();
    await panel.getByText('aligned by hand · offset -3601 s').waitFor();
    await shot(page, '73-track-nudged');

    // The overlay offers the track's lines.
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const heart = page.getByRole('checkbox', { name: 'Heart rate (bpm)' });
    await heart.waitFor();
    await page.getByRole('checkbox', { name: 'Power (W)' }).waitFor();
    await page.getByRole('checkbox', { name: 'Cadence (rpm)' }).waitFor();
    await heart.check();
    await shot(page, '74-export-track-lines');

    await page.getByRole('dialog', { name: 'Export' }).getByRole('button', { name: 'Close' }).click();

    // Metric units: the graph, the moments and the overlay choices follow.
    await page.getByRole('button', { name: 'Account settings' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.getByLabel('Units').selectOption('metric');
    await shot(page, '76-settings-metric-units');
    await settings.getByRole('button', { name: 'Close' }).click();
    await panel.getByText(/\d+ km\/h/).waitFor();
    await page.getByText(/Top speed \d+ km\/h/).first().waitFor();
    assert.doesNotMatch(await page.evaluate(() => document.body.innerText), /\d ?(mph|ft)\b/i);
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    await page.getByRole('checkbox', { name: 'Speed (km/h)' }).waitFor();
    await page.getByRole('checkbox', { name: 'Altitude (m)' }).waitFor();
    await shot(page, '77-export-metric-overlay');

    // The narrow window keeps the panel usable.
    await page.getByRole('dialog', { name: 'Export' }).getByRole('button', { name: 'Close' }).click();
    await page.setViewportSize({ width: 900, height: 600 });
    await shot(page, '75-moments-with-track-900x600');
    assert.deepEqual(pageErrors, []);
  });

  test("a clip of another year stands apart; the coverage bar keeps the ride's scale", { timeout: 120000 }, async () => {
    const { page, pageErrors } = await openApp(browser, backend.url, { width: 1280, height: 800 });
    // The first ride is stored: the list opens; the panel is a click away.
    const panel = page.getByRole('heading', { name: 'NEW SESSION' });
    await panel.or(page.getByRole('heading', { name: 'Previous Sessions' })).first().waitFor();
    if (!(await panel.isVisible())) await page.getByRole('button', { name: /SESSION/ }).first().click();
    await page.getByLabel('Folder or clip path').fill(join(footage, 'stray'));
    await page.getByRole('button', { name: 'Scan' }).click();
    await page.getByRole('cell', { name: 'GX019999.MP4', exact: true }).waitFor();
    const tracks = page.getByLabel('Tracks');
    await tracks.getByText('covers 2 of 3 clips').waitFor();
    const apart = tracks.getByRole('list', { name: 'Clips apart from the ride' });
    await apart.getByText(/^GX019999\.MP4 · .*\d{4}.* · apart from the ride$/).waitFor();
    assert.equal(await apart.getByRole('listitem').count(), 1);
    // The ride's two clips sit on the bar at their places in the track, not
    // squeezed into its last pixel.
    const bar = tracks.locator('.track-bar');
    const box = await bar.boundingBox();
    const spans = await bar.locator('.clip-span').evaluateAll((els) => els.map((e) => e.getBoundingClientRect()));
    assert.equal(spans.length, 2);
    const track = await bar.locator('.track-span').boundingBox();
    assert.ok(track.width > box.width * 0.8, `the track spans ${track.width} of ${box.width} px`);
    assert.ok(spans[0].left < box.x + box.width * 0.3, `the first clip starts at ${spans[0].left - box.x} px`);
    assert.ok(spans[1].left - spans[0].left > box.width * 0.3, 'the clips lie apart as their times are');
    await tracks.scrollIntoViewIfNeeded();
    await shot(page, '76-import-stray-clip');
    assert.deepEqual(pageErrors, []);
  });
});
