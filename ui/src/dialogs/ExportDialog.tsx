// The export panel: the checked moments (or the story as it stands) as a
// rendered video or an FCPXML timeline. The service plans both from the
// stored session; the panel says what it plans (pieces and length).
import { useEffect, useReducer, useState } from 'react';
import { trackLines } from '../lib/tracks';
import { exportTimeline as fetchTimeline, listTimelineEditors, planExport, type ExportChoice, type ExportPlanAnswer, type TimelineEditor } from '../api/backend';
import { startRenderFlow } from '../state/render';
import { storyEditsStored } from '../state/story';
import { useEscapeToClose } from '../components/chrome';
import { showBanner, store, useApp } from '../state/store';
import { isHdrClip, momentSegments, secondsText, storySegments, timelineFileName } from '../lib/export';
import { formatSize } from '../lib/format';
import {
  defaultExportChoices,
  exportChoices,
  musicOptions,
  rememberChoices,
  rememberedChoices,
  type ExportChoices,
} from '../lib/exportChoices';
import { canSlow, clipRate } from '../lib/slowMotion';
import { beatIncluded } from '../lib/story';
import { MusicPicker } from './MusicPicker';
import { overlayLabels } from '../lib/units';
import { useUnits } from '../state/units';

const RESOLUTIONS = [
  { id: '720p', label: 'Share Size (720p)' },
  { id: '1080p', label: '1080p' },
  { id: 'source', label: 'Source' },
];

// A file offered for download (the desktop shell turns it into a save dialog).
function download(text: string, name: string, type: string) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

const closeExport = () => store.set({ exportOpen: false });

// How the rider opens the file in the editor.
function editorNote(editor: TimelineEditor): string {
  switch (editor.id) {
    case 'final_cut': return 'A .fcpxml file: File › Import › XML in Final Cut Pro.';
    case 'resolve': return 'A .fcpxml file: File › Import › Timeline in DaVinci Resolve.';
    case 'kdenlive': return 'A .kdenlive project: open it in Kdenlive.';
    case 'shotcut': return 'An .mlt project: File › Open in Shotcut.';
    case 'premiere': return 'An FCP7 .xml file: File › Import in Premiere Pro (Avid reads it too).';
    case 'otio': return 'An .otio file for tools that read OpenTimelineIO (Resolve 18.5 and later among them).';
    case 'edl': return 'A CMX3600 .edl: one event per piece, for any editor that imports EDL.';
    default: return `A .${editor.extension} file for ${editor.label}.`;
  }
}

const NO_OVERLAYS = { speed: false, altitude: false, gforce: false };

// Until the service has listed its editors (and if it cannot): the two the
// FCPXML writer serves.
const KNOWN_EDITORS: TimelineEditor[] = [
  { id: 'final_cut', label: 'Final Cut Pro', extension: 'fcpxml' },
  { id: 'resolve', label: 'DaVinci Resolve', extension: 'fcpxml' },
];

const overlayFlags = (o: { speed: boolean; altitude: boolean; gforce: boolean; heartRate?: boolean; power?: boolean; cadence?: boolean }) => ({
  speed: o.speed, altitude: o.altitude, gforce: o.gforce,
  heart_rate: o.heartRate === true, power: o.power === true, cadence: o.cadence === true,
});

export function ExportDialog() {
  const open = useApp((s) => s.exportOpen);
  const results = useApp((s) => s.results);
  const story = useApp((s) => s.story);
  const storyView = useApp((s) => s.view === 'story');
  const checkedList = useApp((s) => s.checked);
  const sessionId = useApp((s) => s.sessionId);
  const tracks = useApp((s) => s.tracks);
  const units = useUnits();
  const unreachable = useApp((s) => s.unreachable);
  const [choices, change] = useReducer(exportChoices, defaultExportChoices);
  const [picking, setPicking] = useState(false);
  const [busy, setBusy] = useState(false);
  const set = (c: Partial<Omit<ExportChoices, 'track' | 'overlays'>>) => change({ type: 'set', change: c });
  const { format, mode, target, resolution, quality, title, transitions, overlays, watermark, track, mix, beatSync, hdr, aspect, cutCameras, slowMotion, levelHorizon } =
    choices;

  const sessionLabel = useApp((s) => s.sessionLabel);
  useEscapeToClose(open && !picking, closeExport);
  useEffect(() => {
    // Every opening starts from what this session's last export chose (or
    // the last export's choices), titled with the session's name.
    if (open) change({ type: 'open', remembered: rememberedChoices(sessionId), title: sessionLabel });
  }, [open, sessionId, sessionLabel]);

  const inStory = storyView && story !== null && story.beats.length > 0;
  const [editors, setEditors] = useState<TimelineEditor[]>(KNOWN_EDITORS);
  useEffect(() => {
    if (!open) return;
    let live = true;
    listTimelineEditors()
      .then((list) => live && list.length > 0 && setEditors(list))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [open]);
  // What the service would export, asked again whenever what is chosen changes.
  const [planned, setPlanned] = useState<ExportPlanAnswer | null>(null);
  const planKey = JSON.stringify([open, sessionId, inStory, inStory ? story?.beats : checkedList, transitions, title, watermark, slowMotion, format, resolution, quality]);
  useEffect(() => {
    if (!open || !sessionId) return;
    let live = true;
    const choice: ExportChoice = inStory ? { story: true } : { moment_ids: [...checkedList], transitions };
    storyEditsStored()
      .then(() => planExport(sessionId, choice, format === 'video' ? { title, watermark, slowMotion, resolution, quality } : {}))
      .then((answer) => live && setPlanned(answer))
      .catch(() => live && setPlanned(null));
    return () => {
      live = false;
    };
  }, [planKey]);

  if (!open) return null;
  const checked = new Set(checkedList);
  // Beats count as the export takes them: by the moment each one matches.
  const storyCount = inStory
    ? story!.beats.filter((b) => beatIncluded(b, results, checked)).length
    : checked.size;
  const lines = trackLines(tracks);
  const hasHdr = results.some((r) => isHdrClip(r.video_info));
  // Footage filmed at twice the export's rate or more can be slowed.
  const fastClips = results.filter((r) => canSlow(clipRate(r.video_info)));
  const fastest = fastClips.reduce((best, r) => Math.max(best, Math.round((r.video_info?.fps_num as number) / ((r.video_info?.fps_den as number) || 1))), 0);
  // Cameras that wrote their gravity sensor can be levelled.
  const hasGravity = results.some((r) => r.has_gravity === true);
  const hasAngles = results.some((r) => (r.highlights ?? []).some((h) => Array.isArray(h.angles) && h.angles.length > 0));
  const hasTelemetry =
    tracks.some((t) => typeof t.offset === 'number') ||
    results.some(
      (r) => r.has_telemetry === true || r.highlights.some((h) => h.source === 'telemetry' || (Array.isArray(h.telemetry) && h.telemetry.length > 0)),
    );
  const overlayChoices = [
    ['speed', overlayLabels(units).speed],
    ['altitude', overlayLabels(units).altitude],
    ['gforce', 'G-Force'],
    ...(lines.heartRate ? [['heartRate', 'Heart rate (bpm)']] : []),
    ...(lines.power ? [['power', 'Power (W)']] : []),
    ...(lines.cadence ? [['cadence', 'Cadence (rpm)']] : []),
  ] as [keyof typeof overlays, string][];
  const close = closeExport;
  // The editor the timeline is for: the one chosen, when the service offers it.
  const chosenEditor = editors.find((e) => e.id === target) ?? editors[0];
  const exportChoice = (): ExportChoice => (inStory ? { story: true } : { moment_ids: [...checkedList], transitions });

  const exportVideo = async () => {
    if (title.trim() === '') {
      window.alert('Please enter a title — it’s used as the exported file name.');
      return;
    }
    rememberChoices(sessionId, choices);
    const shown = hasTelemetry ? overlays : { speed: false, altitude: false, gforce: false };
    const segments = inStory ? storySegments(story!.beats, results, shown) : momentSegments(results, checked, shown, transitions);
    if (segments.length === 0) {
      window.alert('No moments are checked for export.');
      return;
    }
    if (!sessionId) {
      window.alert('The session is still being stored; try again in a moment.');
      return;
    }
    // The service plans from the stored story: the last edits first.
    await storyEditsStored();
    await startRenderFlow(sessionId, { ...exportChoice(), overlays: overlayFlags(shown) }, planned?.pieces.length ?? segments.length, resolution, quality, title, watermark, {
      ...musicOptions(choices),
      dynamicRange: hasHdr && hdr ? 'hdr' : 'sdr',
      aspectRatio: aspect === '9:16' ? '9:16' : null,
      // Long moments filmed by several cameras cut to another halfway only
      // when the rider asks for it.
      switchAngles: cutCameras,
      slowMotion: slowMotion && fastClips.length > 0,
      levelHorizon,
    });
  };

  const exportTimeline = async () => {
    rememberChoices(sessionId, choices);
    const pieces = inStory ? storySegments(story!.beats, results, NO_OVERLAYS) : momentSegments(results, checked, NO_OVERLAYS, false);
    if (pieces.length === 0) {
      window.alert('No moments are checked for export.');
      return;
    }
    if (!sessionId) {
      window.alert('The session is still being stored; try again in a moment.');
      return;
    }
    setBusy(true);
    try {
      await storyEditsStored();
      const editor = chosenEditor;
      // Whole clips with markers are for the FCPXML editors; the others take the cut.
      const asked = editor.extension === 'fcpxml' ? mode : 'cut';
      download(
        await fetchTimeline(sessionId, inStory ? { story: true } : { moment_ids: [...checkedList] }, editor.id, asked,
          asked === 'cut' && slowMotion && fastClips.length > 0, sessionLabel ?? ''),
        timelineFileName(title.trim() !== '' ? title : (sessionLabel ?? ''), editor.extension),
        editor.extension === 'otio' ? 'application/json' : editor.extension === 'edl' ? 'text/plain' : 'application/xml',
      );
      close();
    } catch (e) {
      showBanner('Could not write the timeline', e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  const slowMotionChoice = (
    <>
      <label className={`check-line ${fastClips.length > 0 ? '' : 'dimmed'}`}>
        <input
          type="checkbox"
          disabled={fastClips.length === 0}
          checked={slowMotion && fastClips.length > 0}
          onChange={(e) => set({ slowMotion: e.target.checked })}
        />{' '}
        Slow motion at the peak
      </label>
      <p className="note">
        {fastClips.length === 0
          ? 'Your footage is filmed at 30 fps or less: there are no spare frames to slow it down.'
          : `Moments filmed at ${fastest} fps slow down around their peak (the landing, the loudest instant), using only real frames. Moments with speech at their peak keep their speed.`}
      </p>
    </>
  );

  return (
    <div className="drawer-backdrop" onClick={close}>
      <aside className="export-panel panel" role="dialog" aria-label="Export" onClick={(e) => e.stopPropagation()}>
        <div className="panel-head">
          <h2 className="display">EXPORT</h2>
          <button className="icon-button" aria-label="Close" onClick={close}>
            ×
          </button>
        </div>
        <div className="selected-box">{`${storyCount} ${inStory ? (storyCount === 1 ? 'beat' : 'beats') : storyCount === 1 ? 'moment' : 'moments'} selected`}</div>
        {planned && planned.pieces.length > 0 && (
          <p className="note plan-note" role="note" aria-label="What the export plays">
            {`Plays ${secondsText(planned.seconds)} in ${planned.pieces.length} ${planned.pieces.length === 1 ? 'piece' : 'pieces'}`}
            {planned.pieces.some((p) => p.trimmed) ? ' (trimmed beats play exactly their trim)' : ''}
            {format === 'video' && resolution !== 'source' ? `; at most ${formatSize(planned.size_mb_at_most)}` : ''}
          </p>
        )}
        {unreachable.length > 0 && (
          <p className="note warning-note" role="note">
            {`Left out: ${unreachable.map((p) => p.split('/').pop() || p).join(', ')} (cannot be found).`}
          </p>
        )}

        <div className="option-label">Format</div>
        <div className="option-row two">
          <button className={`option ${format === 'video' ? 'chosen-magenta' : ''}`} onClick={() => set({ format: 'video' })}>
            Video (.mp4)
          </button>
          <button className={`option ${format === 'fcpxml' ? 'chosen-magenta' : ''}`} onClick={() => set({ format: 'fcpxml' })}>
            Timeline
          </button>
        </div>

        {format === 'fcpxml' ? (
          <>
            <div className="option-label">Editor</div>
            <div className="option-row two editors" role="group" aria-label="Editor">
              {editors.map((e) => (
                <button
                  key={e.id}
                  className={`option ${chosenEditor.id === e.id ? 'chosen-purple' : ''}`}
                  onClick={() => set({ target: e.id })}
                >
                  {e.label}
                </button>
              ))}
            </div>
            <p className="note">{editorNote(chosenEditor)}</p>
            {chosenEditor.extension === 'fcpxml' && (
              <>
              <div className="option-label">Mode</div>
              <div className="option-row two">
                <button className={`option ${mode === 'markers' ? 'chosen-purple' : ''}`} onClick={() => set({ mode: 'markers' })}>
                  Markers
                </button>
                <button className={`option ${mode === 'cut' ? 'chosen-purple' : ''}`} onClick={() => set({ mode: 'cut' })}>
                  Cut
                </button>
              </div>
              <p className="note">{mode === 'cut' ? 'Timeline with only selected segments.' : 'Full clips with markers at each moment.'}</p>
              </>
            )}
            {(mode === 'cut' || chosenEditor.extension !== 'fcpxml') && slowMotionChoice}
          </>
        ) : (
          <>
            {hasAngles && (
              <>
                <label className="check-line">
                  <input type="checkbox" checked={cutCameras} onChange={(e) => set({ cutCameras: e.target.checked })} /> Cut between
                  cameras
                </label>
                <p className="note">
                  {cutCameras
                    ? 'A long moment filmed by several cameras cuts to another camera halfway.'
                    : 'Each moment plays from the camera you chose for it.'}
                </p>
              </>
            )}
            {hasHdr && (
              <>
                <label className="option-label">
                  Dynamic range
                  <select value={hdr ? 'hdr' : 'sdr'} onChange={(e) => set({ hdr: e.target.value === 'hdr' })}>
                    <option value="sdr">SDR (H.264)</option>
                    <option value="hdr">HDR (HEVC 10-bit)</option>
                  </select>
                </label>
                <p className="note">
                  {hdr
                    ? 'Keeps the HDR of your footage for HDR screens and editors. Larger files; not every player shows it right.'
                    : 'HDR footage is tone-mapped for every screen.'}
                </p>
              </>
            )}
            <label className="option-label">
              Shape
              <select value={aspect} onChange={(e) => set({ aspect: e.target.value === '9:16' ? '9:16' : 'source' })}>
                <option value="source">As filmed</option>
                <option value="9:16">Vertical 9:16 (phones)</option>
              </select>
            </label>
            {aspect === '9:16' && (
              <p className="note">
                1080×1920. Each moment follows the action; to hold a moment’s frame elsewhere, use “Vertical crop (9:16)…” on it in
                Moments.
              </p>
            )}
            {aspect !== '9:16' && (
              <label className="option-label">
                Resolution
                <select value={resolution} onChange={(e) => set({ resolution: e.target.value })}>
                  {RESOLUTIONS.map((r) => (
                    <option key={r.id} value={r.id}>
                      {r.label}
                    </option>
                  ))}
                </select>
              </label>
            )}
            {resolution === '720p' && aspect !== '9:16' && (
              <p className="note">Recommended for sharing. ~3–4× smaller than source, plays sharp on phones, social, and most TVs.</p>
            )}
            {resolution === 'source' && aspect !== '9:16' ? (
              <p className="note">Full source resolution. Stream copy — no re-encoding, nearly instant. Cuts land on nearest keyframe.</p>
            ) : (
              <label className="option-label">
                Quality
                <select value={quality} onChange={(e) => set({ quality: e.target.value })}>
                  <option value="high">High</option>
                  <option value="medium">Medium</option>
                  <option value="low">Low</option>
                </select>
              </label>
            )}
            <label className="option-label">
              <span>
                Title <span className="magenta">*</span>
              </span>
              <input
                className={title.trim() === '' ? 'needs-value' : ''}
                value={title}
                placeholder="e.g. April 26 Rip"
                onChange={(e) => set({ title: e.target.value })}
                onKeyDown={(e) => e.stopPropagation()}
              />
            </label>
            <p className="note">Shown on the opening title card and used as the exported file name.</p>
            {!inStory && (
              <label className="check-line">
                <input type="checkbox" checked={transitions} onChange={(e) => set({ transitions: e.target.checked })} /> Include transitions
                <span className="note">Auto-insert riding footage between moments.</span>
              </label>
            )}
            <div className={`option-label ${hasTelemetry ? '' : 'dimmed'}`}>Telemetry Overlay</div>
            <div className={`overlay-boxes ${hasTelemetry ? '' : 'dimmed'}`}>
              {overlayChoices.map(([id, label]) => (
                <label key={id} className="check-line">
                  <input
                    type="checkbox"
                    disabled={!hasTelemetry}
                    checked={hasTelemetry && overlays[id] === true}
                    onChange={(e) => change({ type: 'overlay', overlay: id, on: e.target.checked })}
                  />{' '}
                  {label}
                </label>
              ))}
            </div>
            {!hasTelemetry && <p className="note">GPS telemetry not detected in this footage, and no track from a watch or bike computer.</p>}
            {slowMotionChoice}
            {hasGravity && (
              <label className="check-line">
                <input type="checkbox" checked={levelHorizon} onChange={(e) => set({ levelHorizon: e.target.checked })} /> Level horizon
                <span className="note">Turns each frame against the camera&apos;s recorded roll, zoomed just enough to hide the corners (at most 1.25x).</span>
              </label>
            )}
            <label className="check-line">
              <input type="checkbox" checked={watermark} onChange={(e) => set({ watermark: e.target.checked })} /> ZELKO watermark
              <span className="note">Puts the logo in a corner and adds a closing end card.</span>
            </label>
            <div className="option-label">Background music</div>
            <div className="music-line">
              <span className={track ? 'cyan' : 'muted'}>{track ? track.label : 'No track selected'}</span>
              <button className="button secondary small" onClick={() => setPicking(true)}>
                {track ? 'Change' : 'Preview / Select'}
              </button>
            </div>
            <p className="note">Adds a music bed to the final mix. Music auto-ducks when speech or loud source audio kicks in.</p>
            {track && (
              <>
                <div className="mix-line">
                  <span className="small muted">Music</span>
                  <input type="range" min={0} max={1} step={0.05} value={mix} aria-label="Mix" onChange={(e) => set({ mix: Number(e.target.value) })} />
                  <span className="small muted">Video</span>
                </div>
                <label
                  className="check-line"
                  title={track.hasBeats ? 'Snap cuts that are already close to a beat onto the beat (soft mode)' : 'This track has no beat data'}
                >
                  <input type="checkbox" disabled={!track.hasBeats} checked={beatSync && track.hasBeats} onChange={(e) => set({ beatSync: e.target.checked })} /> Beat
                  sync (soft){track.tempo ? ` (${Math.round(track.tempo)} BPM)` : ''}
                </label>
              </>
            )}
            {inStory && (
              <p className="note">
                Story mode: {storyCount} of {story!.beats.length} beats, in story order
              </p>
            )}
          </>
        )}
        {/* Always in view: the options scroll under it. */}
        <div className="export-footer">
          <button
            className="button primary export-go"
            disabled={busy || (format === 'video' && title.trim() === '')}
            onClick={() => void (format === 'video' ? exportVideo() : exportTimeline())}
          >
            {format === 'video' ? 'Export Video' : 'Download Timeline'}
          </button>
        </div>
      </aside>
      {picking && (
        <MusicPicker
          currentPath={track?.path ?? null}
          onClose={() => setPicking(false)}
          onPick={(picked) => {
            change({ type: 'track', track: picked });
            setPicking(false);
          }}
        />
      )}
    </div>
  );
}
