import { describe, expect, it } from 'vitest';
import { defaultExportChoices, exportChoices, musicOptions, type ChosenTrack, type ExportChoices } from './exportChoices';

const song: ChosenTrack = { path: '/m/song.mp3', label: 'Song', hasBeats: true, tempo: 120 };
const drone: ChosenTrack = { path: '/m/drone.mp3', label: 'Drone', hasBeats: false, tempo: null };

describe('export choices', () => {
  it('an opening starts from the defaults, keeping the timeline target', () => {
    let c: ExportChoices = exportChoices(defaultExportChoices, { type: 'set', change: { title: 'Ridge', target: 'resolve', mix: 0.8 } });
    c = exportChoices(c, { type: 'track', track: song });
    c = exportChoices(c, { type: 'reset' });
    expect(c).toEqual({ ...defaultExportChoices, target: 'resolve' });
  });

  it('one overlay changes alone', () => {
    const c = exportChoices(defaultExportChoices, { type: 'overlay', overlay: 'altitude', on: true });
    expect(c.overlays).toEqual({ speed: false, altitude: true, gforce: false });
    expect(defaultExportChoices.overlays.altitude).toBe(false);
  });

  it.each([
    { name: 'no track: no music and no beat sync', track: null, beatSync: true, music: { musicTrack: null, mixRatio: null, beatSync: 'off' } },
    { name: 'a track with beats: soft beat sync', track: song, beatSync: true, music: { musicTrack: '/m/song.mp3', mixRatio: 0.35, beatSync: 'soft' } },
    { name: 'beat sync unchecked', track: song, beatSync: false, music: { musicTrack: '/m/song.mp3', mixRatio: 0.35, beatSync: 'off' } },
    { name: 'a track without beats turns beat sync off', track: drone, beatSync: true, music: { musicTrack: '/m/drone.mp3', mixRatio: 0.35, beatSync: 'off' } },
  ])('$name', ({ track, beatSync, music }) => {
    let c = exportChoices(defaultExportChoices, { type: 'set', change: { beatSync } });
    c = exportChoices(c, { type: 'track', track });
    expect(musicOptions(c)).toEqual(music);
  });
});
