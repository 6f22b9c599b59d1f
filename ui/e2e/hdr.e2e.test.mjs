// HDR footage: the export panel offers "HDR (HEVC 10-bit)" only for a
// session with HDR clips, and the export made with it is HEVC Main 10 in the
// footage's transfer.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openApp, shot, startBackend, writeSession } from './support.mjs';

// Four seconds of SMPTE bars coded as 10-bit HLG, as action cameras record.
function makeHlgClip(file) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'smptehdbars=size=640x360:rate=25', '-f', 'lavfi', '-i',
    'sine=frequency=300', '-t', '4', '-vf',
    'zscale=tin=bt709:min=bt709:pin=bt709:rin=tv:t=linear:npl=100:p=bt709:m=bt709:r=tv,format=gbrpf32le,zscale=p=bt2020,' +
      'zscale=t=arib-std-b67:m=bt2020nc:r=tv:p=bt2020,format=yuv420p10le',
    '-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc:log-level=error',
    '-color_primaries', 'bt2020', '-color_trc', 'arib-std-b67', '-colorspace', 'bt2020nc', '-tag:v', 'hvc1', '-c:a', 'aac', file]);
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
}

describe('HDR export', () => {
  let backend;
  let browser;
  let work;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'zelko-hdr-'));
    mkdirSync(join(work, 'ride'), { recursive: true });
    const clip = join(work, 'ride', 'GX010042.MP4');
    makeHlgClip(clip);
    const info = {
      width: 640, height: 360, disp_width: 640, disp_height: 360, fps_num: 25, fps_den: 1, duration: 4, start_frames: 0,
      rotation: 0, has_audio: true, audio_rate: 44100, bit_depth: 10, color_primaries: 'bt2020', color_transfer: 'arib-std-b67',
      color_matrix: 'bt2020nc',
    };
    backend = await startBackend({
      withAi: false,
      seed: ({ sessionsDir }) => writeSession(sessionsDir, {
        id: '20261211-070000', label: 'Glacier Run', sport: 'ski', created: '2026-12-11T07:00:00', clip_count: 1, story: null,
        results: [{
          clip: 'GX010042.MP4', video_path: clip, video_info: info, speech: [], dead_zones: [], filler_ranges: [], upside_down: false,
          highlights: [{ timecode: '0:01', end_timecode: '0:03', category: 'speed', excitement: 8, description: 'Straight-lining the chute', audio_cue: false }],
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

  test('an HDR session offers an HDR export, and it comes out HEVC 10-bit HLG', { timeout: 240000 }, async () => {
    const { page, pageErrors } = await openApp(browser, backend.url, { width: 1280, height: 800 });
    await page.getByRole('listitem').filter({ hasText: 'Glacier Run' }).getByRole('button', { name: 'Load' }).click();
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const panel = page.getByRole('dialog', { name: 'Export' });
    const range = panel.getByLabel('Dynamic range');
    await range.waitFor();
    assert.equal(await range.inputValue(), 'sdr');
    await panel.getByText('HDR footage is tone-mapped for every screen.').waitFor();
    await range.selectOption('hdr');
    await panel.getByText(/Keeps the HDR of your footage/).waitFor();
    await panel.getByPlaceholder('e.g. April 26 Rip').fill('Glacier HDR');
    await shot(page, '81-export-hdr-choice');
    await panel.getByRole('button', { name: 'Export Video' }).click();
    const render = page.getByRole('dialog', { name: 'Render' });
    await render.getByText('EXPORT COMPLETE').waitFor({ timeout: 180000 });
    await shot(page, '82-hdr-export-complete');

    const exports = join(backend.home, 'Videos', 'Zelko', 'Glacier Run', 'exports');
    const files = readdirSync(exports).filter((f) => f.endsWith('.mp4'));
    assert.deepEqual(files, ['Glacier HDR.mp4']);
    const probe = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
      'stream=codec_name,profile,pix_fmt,color_transfer', '-of', 'json', join(exports, files[0])]);
    const video = JSON.parse(String(probe.stdout)).streams[0];
    assert.equal(video.codec_name, 'hevc');
    assert.equal(video.profile, 'Main 10');
    assert.equal(video.pix_fmt, 'yuv420p10le');
    assert.equal(video.color_transfer, 'arib-std-b67');
    assert.deepEqual(pageErrors, []);
  });
});
