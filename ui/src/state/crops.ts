// The vertical crops of moments as the rider works on them: the path the
// service found for a stretch (asked once, kept in the store so every
// component showing the moment sees it arrive) and the crop mode last
// picked, and keeping the rider's choice with the stored session; the
// rider's slow motion of a moment is kept the same way.
import { useEffect } from 'react';
import { fetchCropPath, setMomentCrop, setMomentSlowMotion, type MomentRef } from '../api/backend';
import type { ClipResult, CropChoice, CropPathAnswer } from '../api/types';
import { riderMessage } from '../lib/messages';
import type { MomentRow } from '../lib/moments';
import { setKeepingChecks } from './selection';
import { showBanner, store, useApp } from './store';

export const cropPathKey = (row: Pick<MomentRow, 'videoPath' | 'timecode' | 'end'>) => `${row.videoPath}|${row.timecode}|${row.end}`;

const asking = new Set<string>();

// The crop path of a moment's stretch: undefined while it is found, null
// when the service could not say.
export function useCropPath(row: MomentRow): CropPathAnswer | null | undefined {
  const key = cropPathKey(row);
  const path = useApp((s) => s.cropPaths[key]);
  useEffect(() => {
    if (path !== undefined || asking.has(key)) return;
    asking.add(key);
    const keep = (answer: CropPathAnswer | null) => store.set((s) => ({ cropPaths: { ...s.cropPaths, [key]: answer } }));
    fetchCropPath(row.videoPath, row.timecode, row.end)
      .then(keep, () => keep(null))
      .finally(() => asking.delete(key));
  }, [key, path, row.videoPath, row.timecode, row.end]);
  return path;
}

export function cropModeOf(row: MomentRow): 'fixed' | 'offset' | undefined {
  return store.get().cropModes[row.key];
}

export function pickCropMode(row: MomentRow, mode: 'fixed' | 'offset' | null): void {
  store.set((s) => {
    const cropModes = { ...s.cropModes };
    if (mode) cropModes[row.key] = mode;
    else delete cropModes[row.key];
    return { cropModes };
  });
}

// A change to one highlight kept with the stored session; the session's
// results as they come back (checks kept), or a banner saying why not.
async function keepOnMoment(
  row: MomentRow,
  failure: string,
  send: (id: string, moment: MomentRef) => Promise<ClipResult[]>,
): Promise<void> {
  const id = store.get().sessionId;
  if (!id) return;
  try {
    const results = await send(id, {
      ...(row.highlight?.id ? { moment_id: row.highlight.id } : {}),
      video_path: row.videoPath, timecode: row.timecode, end_timecode: row.endTimecode, list: 'highlights',
    });
    setKeepingChecks({ results, checked: [...store.get().checked] });
  } catch (e) {
    showBanner(failure, riderMessage(e).text);
  }
}

// The rider's crop of a highlight (null: follow the action again).
export function keepCrop(row: MomentRow, crop: CropChoice | null): Promise<void> {
  return keepOnMoment(row, 'Could not keep the crop', (id, moment) => setMomentCrop(id, { ...moment, crop }));
}

// The rider's slow motion of a highlight: its peak moved, or slowing on or off.
export function keepSlowMotion(row: MomentRow, change: { peak?: number; slow_motion?: boolean }): Promise<void> {
  return keepOnMoment(row, 'Could not keep the slow motion', (id, moment) => setMomentSlowMotion(id, { ...moment, ...change }));
}
