// Generating a story (the shell's entry point for the Story view).
import { generateStory, generateStoryPreviews, saveStory } from '../api/backend';
import { currentAccessToken } from '../api/auth';
import { storyKeys } from '../lib/story';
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
    void saveStory(s.sessionId, story).catch((e) => console.warn('[story] not saved:', e));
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
