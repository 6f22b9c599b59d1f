// Generating a story (the shell's entry point for the Story view).
import { generateStory, generateStoryPreviews, saveStory } from '../api/backend';
import { currentAccessToken } from '../api/auth';
import type { StoryBeat } from '../api/types';
import { beatMoment, storyKeys } from '../lib/story';
import { store, type StoryParams } from './store';

let last: StoryParams = {};

export async function generateStoryFor(params: StoryParams): Promise<void> {
  last = params;
  store.set({ generatingStory: true, storyError: null });
  const s = store.get();
  try {
    // Sessions of the local analyzer get a story without AI.
    const analyzer = s.analyzer === 'local' ? 'local' : undefined;
    const story = await generateStory(s.results, s.sport, analyzer ? null : await currentAccessToken(), {
      sessionId: s.sessionId,
      length: params.length ?? 'standard',
      angle: params.angle ?? null,
      vibe: params.vibe ?? 'documentary',
      analyzer,
    });
    const beats = Array.isArray(story.beats) ? story.beats : [];
    store.set({ story: { ...story, beats }, storyParams: params, view: 'story', checked: storyKeys(beats, s.results) });
    // The story stays on screen when it cannot be stored; the log says why.
    save(s.sessionId, story);
    generateStoryPreviews(beats, s.results)
      .then((answer) => store.set({ storyPreviews: answer.previews ?? {} }))
      .catch(() => store.set({ storyPreviews: {} }));
  } catch (e) {
    console.error('Story generation failed:', e);
    store.set({ storyError: e instanceof Error ? e.message : String(e) });
  } finally {
    store.set({ generatingStory: false });
  }
}

export const retryStory = () => generateStoryFor(last);

// The rider's edits of the story (a beat left out or back in, moved,
// trimmed) are kept with the session as they are made: the last edit of a
// burst is saved a moment later.
let saveTimer: ReturnType<typeof setTimeout> | null = null;
// The save on its way (exports wait for it: the service plans from what is stored).
let saving: Promise<void> = Promise.resolve();
if (typeof window !== 'undefined') window.addEventListener('pagehide', () => flushStoryEdits());

function save(id: string | null | undefined, story: Parameters<typeof saveStory>[1]): void {
  saving = saving.then(() => saveStory(id, story)).catch((e) => console.warn('[story] edit not saved:', e));
}

// Resolves once every edit made so far is stored.
export async function storyEditsStored(): Promise<void> {
  flushStoryEdits();
  await saving;
}

export function editStoryBeats(beats: StoryBeat[], options: { previews?: boolean } = {}): void {
  const s = store.get();
  if (!s.story) return;
  const story = { ...s.story, beats };
  store.set({ story });
  if (saveTimer) clearTimeout(saveTimer);
  const id = s.sessionId;
  saveTimer = setTimeout(() => {
    saveTimer = null;
    save(id, store.get().story ?? story);
  }, 300);
  if (options.previews) {
    generateStoryPreviews(beats, s.results)
      .then((answer) => store.set({ storyPreviews: answer.previews ?? {} }))
      .catch(() => undefined);
  }
}

// Leaves the beat out of the story, or takes it back in (its moment is
// checked again then).
export function setBeatIncluded(index: number, included: boolean): void {
  const s = store.get();
  if (!s.story || index < 0 || index >= s.story.beats.length) return;
  const beat = s.story.beats[index];
  const beats = s.story.beats.map((b, i) => {
    if (i !== index) return b;
    const { excluded: _gone, ...rest } = b;
    return included ? rest : { ...rest, excluded: true };
  });
  // The beat's moment follows: checked with it, unchecked without it.
  const { key } = beatMoment(beat, s.results);
  if (key !== null && included && !s.checked.includes(key)) store.set({ checked: [...s.checked, key] });
  if (key !== null && !included) store.set({ checked: s.checked.filter((k) => k !== key) });
  editStoryBeats(beats);
}

// Saves at once what is waiting (leaving the session, closing the page).
export function flushStoryEdits(): void {
  if (!saveTimer) return;
  clearTimeout(saveTimer);
  saveTimer = null;
  const s = store.get();
  if (s.story) save(s.sessionId, s.story);
}
