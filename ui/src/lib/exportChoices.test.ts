import { describe, expect, it } from 'vitest';
import {
  defaultExportChoices,
  exportChoices,
  keptChoices,
  musicOptions,
  rememberChoices,
  rememberedChoices,
  type ChosenTrack,
  type ExportChoices,
} from './exportChoices';
import type { TextStorage } from './persisted';

function memoryStorage(): TextStorage {
  const items = new Map<string, string>();
  return {
    getItem: (k) => items.get(k) ?? null,
    setItem: (k, v) => void items.set(k, v),
    removeItem: (k) => void items.delete(k),
  };
}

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

  it('an export remembers its choices for its session, and as the start of a new session (title aside)', () => {
    const storage = memoryStorage();
    const opened = exportChoices(defaultExportChoices, { type: 'open', remembered: rememberedChoices('ride-1', storage), title: 'Moab Ride' });
    expect(opened).toEqual({ ...defaultExportChoices, title: 'Moab Ride' });
    const chosen: ExportChoices = {
      ...opened,
      title: 'Moab Final',
      resolution: '1080p',
      aspect: '9:16',
      overlays: { speed: true, altitude: false, gforce: true },
      track: song,
      mix: 0.5,
      levelHorizon: false,
    };
    rememberChoices('ride-1', chosen, storage);
    // The same session again: everything as it was.
    expect(exportChoices(defaultExportChoices, { type: 'open', remembered: rememberedChoices('ride-1', storage), title: 'Moab Ride' })).toEqual(chosen);
    // A session never exported: the last choices, titled with its own name.
    expect(exportChoices(defaultExportChoices, { type: 'open', remembered: rememberedChoices('ride-2', storage), title: 'Day Two' })).toEqual({
      ...chosen,
      title: 'Day Two',
    });
  });

  it.each([
    { name: 'not JSON', text: '{oops', want: null },
    { name: 'not an object', text: '[1]', want: null },
    { name: 'unknown values are dropped', text: '{"resolution":"8k","quality":"high","mix":7,"aspect":"9:16","watermark":"yes"}', want: { quality: 'high', aspect: '9:16' } },
    { name: 'a track needs a path and a label', text: '{"track":{"path":"/m/a.mp3"}}', want: {} },
  ])('kept choices: $name', ({ text, want }) => {
    expect(keptChoices(text)).toEqual(want);
  });
});
