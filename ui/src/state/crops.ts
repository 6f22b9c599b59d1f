// The vertical crops of moments as the rider works on them: the path the
// service found for a stretch (asked once, kept in the store so every
// component showing the moment sees it arrive) and the crop mode last
// picked, and keeping the rider's choice with the stored session; the
// rider's slow motion of a moment is kept the same way.
import { useEffect } from 'react';
import { fetchCropPath, setMomentCrop, setMomentSlowMotion } from '../api/backend';
import type { CropChoice, CropPathAnswer } from '../api/types';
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

// The rider's crop of a highlight (null: follow the action again), kept
// with the stored session.
export async function keepCrop(row: MomentRow, crop: CropChoice | null): Promise<void> {
  const id = store.get().sessionId;
  if (!id) return;
  try {
    const results = await setMomentCrop(id, {
      video_path: row.videoPath,
      timecode: row.timecode,
      end_timecode: row.endTimecode,
      list: 'highlights',
      crop,
    });
    setKeepingChecks({ results, checked: [...store.get().checked] });
  } catch (e) {
    showBanner('Could not keep the crop', riderMessage(e).text);
  }
}

// The rider's slow motion of a highlight (its peak moved, or slowing on or
// off), kept with the stored session.
export async function keepSlowMotion(row: MomentRow, change: { peak?: number; slow_motion?: boolean }): Promise<void> {
  const id = store.get().sessionId;
  if (!id) return;
  try {
    const results = await setMomentSlowMotion(id, {
      video_path: row.videoPath,
      timecode: row.timecode,
      end_timecode: row.endTimecode,
      list: 'highlights',
      ...change,
    });
    setKeepingChecks({ results, checked: [...store.get().checked] });
  } catch (e) {
    showBanner('Could not keep the slow motion', riderMessage(e).text);
  }
}
