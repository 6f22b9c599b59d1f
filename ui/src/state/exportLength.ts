// How long the export of what is checked would last, as the footer and the
// story say it: the segments the export panel would send, timed by the
// render's rules (slow motion included), with the cards of the choices it
// would open with.
import { useMemo } from 'react';
import { exportSeconds, momentSegments, storySegments } from '../lib/export';
import { defaultExportChoices, exportChoices, rememberedChoices } from '../lib/exportChoices';
import { momentRows } from '../lib/moments';
import { useApp } from './store';

const NO_OVERLAYS = { speed: false, altitude: false, gforce: false };

// Without cards: the seconds of footage the export shows.
export function useExportSeconds(inStory: boolean, withCards = true): number {
  const results = useApp((s) => s.results);
  const checked = useApp((s) => s.checked);
  const beats = useApp((s) => s.story?.beats);
  const sessionId = useApp((s) => s.sessionId);
  // Choices are remembered when the panel closes after an export.
  const panelOpen = useApp((s) => s.exportOpen);
  return useMemo(() => {
    // A video export always has a title (the panel asks for one).
    const choices = exportChoices(defaultExportChoices, { type: 'open', remembered: rememberedChoices(sessionId), title: 'title' });
    const set = new Set(checked);
    const segments = inStory && beats ? storySegments(beats, results, NO_OVERLAYS) : momentSegments(results, set, NO_OVERLAYS, choices.transitions);
    const cards = withCards ? { title: true, watermark: choices.watermark } : { title: false, watermark: false };
    return segments.length > 0 ? exportSeconds(segments, results, cards, choices.slowMotion && choices.format === 'video') : 0;
  }, [results, checked, beats, sessionId, inStory, withCards, panelOpen]);
}

// The seconds of footage every moment of the session would make, by the
// same rule (what a story can draw from).
export function useAllMomentsSeconds(): number {
  const results = useApp((s) => s.results);
  return useMemo(() => {
    const all = new Set(momentRows(results, []).map((r) => r.key));
    const segments = momentSegments(results, all, NO_OVERLAYS, false);
    return segments.length > 0 ? exportSeconds(segments, results, { title: false, watermark: false }) : 0;
  }, [results]);
}
