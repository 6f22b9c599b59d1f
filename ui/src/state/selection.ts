// The checked moments follow the filters: whenever the results, the level
// minimum or the active categories change outside the Story view, and when
// the Story view is left, every visible moment becomes checked (manual
// checks are replaced) — except where results change without new findings
// (a crop, a change of camera): those keep the rider's checks.
import { chooseAngle, generateStoryPreviews } from '../api/backend';
import type { Angle } from '../api/types';
import { riderMessage } from '../lib/messages';
import { momentRows, visibleKeys, type MomentRow } from '../lib/moments';
import { showBanner, store, type AppState } from './store';

// Moments of clips out of reach are never checked.
export function checkVisible(s: AppState = store.get()): void {
  const reachable = s.unreachable.length === 0 ? s.results : s.results.filter((r) => !s.unreachable.includes(r.video_path));
  store.set({ checked: visibleKeys(reachable, { minLevel: s.minLevel, active: s.activeCategories }) });
}

// A change of results that brings no new findings (a moment's crop, the
// camera it is shown from) keeps the rider's checks: `change` carries them.
let keeping = false;
export function setKeepingChecks(change: Partial<AppState>): void {
  keeping = true;
  try {
    store.set(change);
  } finally {
    keeping = false;
  }
}

export function installCheckedRule(): () => void {
  let last = store.get();
  return store.subscribe(() => {
    const s = store.get();
    const prev = last;
    last = s;
    if (keeping) return;
    const filtersChanged =
      s.results !== prev.results ||
      s.minLevel !== prev.minLevel ||
      s.activeCategories !== prev.activeCategories ||
      s.unreachable !== prev.unreachable;
    const leftStory = prev.view === 'story' && s.view !== 'story';
    if ((filtersChanged && s.view !== 'story') || leftStory) checkVisible(s);
  });
}

// The rider shows a moment filmed by several cameras from another one: the
// service keeps the choice with the session and answers its results.
// The moment's key from its new camera, or null.
export async function showFromAngle(row: MomentRow, angle: Angle): Promise<string | null> {
  const id = store.get().sessionId;
  if (!id) return null;
  try {
    const answer = await chooseAngle(id, {
      ...(row.highlight?.id ? { moment_id: row.highlight.id } : {}),
      video_path: row.videoPath,
      timecode: row.timecode,
      end_timecode: row.endTimecode,
      angle_video_path: angle.video_path,
      list: row.isSpeech ? 'speech' : 'highlights',
    });
    // The moment keeps its check under the key it has from its new camera.
    const now = momentRows(answer.results, []).find((r) => r.videoPath === angle.video_path && r.timecode === angle.timecode);
    const checked = store.get().checked.map((k) => (k === row.key && now ? now.key : k));
    setKeepingChecks({ results: answer.results, checked });
    // The stored story shows the moment from the new camera too.
    const story = answer.story;
    if (story && Array.isArray(story.beats)) {
      store.set({ story });
      generateStoryPreviews(story.beats, answer.results)
        .then((previews) => store.set({ storyPreviews: previews.previews ?? {} }))
        .catch(() => undefined);
    }
    return now?.key ?? null;
  } catch (e) {
    showBanner('Could not change the camera', riderMessage(e).text);
    return null;
  }
}
