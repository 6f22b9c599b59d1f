// The Story view: generate or regenerate a story (length, vibe, direction),
// step through its beats with their previews, include or leave out beats.
import { useEffect, useMemo, useRef, useState } from 'react';
import { previewUrl, thumbnailUrl } from '../api/backend';
import type { StoryBeat } from '../api/types';
import { Spinner } from '../components/chrome';
import { editStoryBeats, generateStoryFor, retryStory, setBeatIncluded } from '../state/story';
import { store, useApp, type StoryParams } from '../state/store';
import { momentLevel, speechKind } from '../lib/moments';
import { beatIncluded, beatMoment, beatRole, bestMatch, lengthShortfall, movedBeat, movedPreviews, storyCounts, storyShortNote, trimmedBeat } from '../lib/story';
import { clipDuration } from '../lib/sync';
import { useAllMomentsSeconds, useExportSeconds } from '../state/exportLength';
import { minutesSeconds } from '../lib/format';
import { beatPlayedWindow } from '../lib/export';
import { wholeTimecodeSeconds } from '../lib/timecode';
import { FilterBar } from './FilterBar';
import { beatIndexOf, beatKey } from '../lib/place';
import { InUnits } from '../components/units';

const LENGTHS = [
  { id: 'short', label: 'Short', sub: '2-3 min' },
  { id: 'standard', label: 'Standard', sub: '4-5 min' },
  { id: 'extended', label: 'Extended', sub: '6-8 min' },
];
const VIBES = [
  { id: 'documentary', label: 'Documentary', sub: 'Let it breathe' },
  { id: 'hype', label: 'Hype', sub: 'Tight, cinematic' },
  { id: 'chill', label: 'Chill', sub: 'Scenic, easygoing' },
];
const EXAMPLES = [
  'First ride back after an injury — focus on the moment of getting confidence back',
  'Rainy day, lots of slipping, eventually got the hang of it',
  'Group ride, highlight the moments where everyone was together',
  'Scouting a new trail — show the discovery',
  'Quiet morning before the crew arrived, then chaos',
  'Progression session — the crash, the retry, the send',
  "Technical climb we'd been eyeing all season, finally cleaned it",
];
const example = EXAMPLES[Math.floor(Math.random() * EXAMPLES.length)];

let remembered: StoryParams | null = null;

function StoryDialog({ onClose }: { onClose: () => void }) {
  const story = useApp((s) => s.story);
  const stored = useApp((s) => s.storyParams);
  const start = remembered ?? stored ?? {};
  const [length, setLength] = useState(start.length ?? 'standard');
  const [vibe, setVibe] = useState(start.vibe ?? 'documentary');
  const [angle, setAngle] = useState(start.angle ?? '');
  const [armed, setArmed] = useState(false);
  // A session of this computer's analyzer: its stories follow the length
  // only (no vibe, no direction), so only the length is offered.
  const local = useApp((s) => s.analyzer === 'local');
  const available = useAllMomentsSeconds();
  const shortfall = lengthShortfall(available, length);
  const action = story ? 'Regenerate Story' : 'Generate Story';
  const go = () => {
    if (story && !armed) {
      setArmed(true);
      return;
    }
    const params = { length, vibe, angle: angle.trim() === '' ? null : angle.trim() };
    remembered = params;
    onClose();
    void generateStoryFor(params);
  };
  return (
    <div className="modal-backdrop blur" onClick={onClose}>
      <div className="modal panel story-dialog" role="dialog" aria-label={action} onClick={(e) => e.stopPropagation()}>
        <div className="panel-head">
          <h2 className="display">{action}</h2>
          <button className="icon-button" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        {!story && !local && (
          <p className="muted small">
            Stories are documentary-style edits stitched from your highlights — chronological, paced to breathe, and shaped by the
            direction you give below. Pick a length, a vibe, and (optionally) tell the AI what story you want told. You can regenerate
            anytime.
          </p>
        )}
        {local && (
          <p className="muted small">
            This session was analysed on this computer: its story is made here from your strongest moments, in the order you rode
            them. Pick a length. (Vibes and a direction need the AI service.)
          </p>
        )}
        <div className="option-label">Length</div>
        <div className="option-row">
          {LENGTHS.map((o) => (
            <button key={o.id} className={`option ${length === o.id ? 'chosen-magenta' : ''}`} onClick={() => setLength(o.id)}>
              <b>{o.label}</b>
              <span>{o.sub}</span>
            </button>
          ))}
        </div>
        {shortfall && (
          <p className="note story-shortfall" data-testid="story-shortfall">
            {shortfall}
          </p>
        )}
        {!local && (
        <>
        <div className="option-label">Vibe</div>
        <div className="option-row">
          {VIBES.map((o) => (
            <button key={o.id} className={`option ${vibe === o.id ? 'chosen-purple' : ''}`} onClick={() => setVibe(o.id)}>
              <b>{o.label}</b>
              <span>{o.sub}</span>
            </button>
          ))}
        </div>
        <label className="option-label">
          What's the story? <span className="muted">— optional, 1 sentence</span>
          <input
            value={angle}
            placeholder={example}
            maxLength={200}
            onChange={(e) => setAngle(e.target.value.slice(0, 200))}
            onKeyDown={(e) => e.stopPropagation()}
          />
        </label>
        <p className="muted small">Direction for the AI — it'll weight the edit around this. Leave blank for a neutral cut.</p>
        </>
        )}
        <div className="modal-buttons">
          <button className="button secondary" onClick={onClose}>
            Cancel
          </button>
          <button className="button primary" onClick={go}>
            {armed ? `Confirm — ${action}` : action}
          </button>
        </div>
      </div>
    </div>
  );
}

function BeatThumb({ beat }: { beat: StoryBeat }) {
  const results = useApp((s) => s.results);
  const m = useMemo(() => beatMoment(beat, results), [beat, results]);
  let thumb = m.highlight?.thumbnail ?? m.speech?.thumbnail;
  if (!thumb && beat.beat === 'transition') {
    // Transition footage borrows the still of the filler range it lies in.
    const r = results.find((x) => (x.clip ?? x.video_path.split('/').pop()) === beat.clip);
    const start = wholeTimecodeSeconds(beat.timecode);
    const end = beat.end_timecode ? wholeTimecodeSeconds(beat.end_timecode) : start;
    const fillers = (r?.filler_ranges ?? []).map((f) => ({ ...f, timecode: f.start, end_timecode: f.end }));
    thumb = bestMatch(fillers, start, end)?.thumbnail;
  }
  return thumb ? <img src={thumbnailUrl(thumb)} alt="" crossOrigin="anonymous" /> : <span className="thumb-empty" />;
}

function StoryEditor() {
  const story = useApp((s) => s.story)!;
  const results = useApp((s) => s.results);
  const previews = useApp((s) => s.storyPreviews);
  const checkedList = useApp((s) => s.checked);
  const checked = useMemo(() => new Set(checkedList), [checkedList]);
  const [index, setIndex] = useState(() => beatIndexOf(story.beats, store.get().selectedBeat));
  const [ended, setEnded] = useState(false);
  const [dialog, setDialog] = useState(false);
  const strip = useRef<HTMLDivElement>(null);
  const beats = story.beats;
  const beat = beats[Math.min(index, beats.length - 1)];
  useEffect(() => {
    const key = beat ? beatKey(beat) : null;
    if (store.get().selectedBeat !== key) store.set({ selectedBeat: key });
  }, [beat]);
  const moment = useMemo(() => (beat ? beatMoment(beat, results) : { key: null }), [beat, results]);
  const counts = storyCounts(beats, results, checked);
  const seconds = useExportSeconds(true);
  const shown = useExportSeconds(true, false);
  const length = useApp((s) => s.storyParams?.length);
  const footage = results.reduce((sum, r) => sum + clipDuration(r), 0);
  const short = length && counts.included > 0 ? storyShortNote(shown, footage, length) : null;
  const go = (i: number) => {
    setIndex(Math.max(0, Math.min(beats.length - 1, i)));
    setEnded(false);
  };
  const included = beat ? beatIncluded(beat, results, checked) : false;
  const toggle = () => setBeatIncluded(Math.min(index, beats.length - 1), !included);
  // Moves the current beat (or the dragged one) and follows it.
  const move = (from: number, to: number) => {
    const next = movedBeat(beats, from, to);
    if (next === beats) return;
    // Beats are renumbered to their places; each keeps its preview.
    store.set({ storyPreviews: movedPreviews(previews, beats, from, to) });
    editStoryBeats(next);
    setIndex(Math.max(0, Math.min(beats.length - 1, to)));
  };
  const [dragged, setDragged] = useState<number | null>(null);
  const [trimming, setTrimming] = useState<{ start: string; end: string; problem: string | null } | null>(null);
  const clipSeconds = (() => {
    const r = results.find((x) => (x.clip ?? x.video_path.split('/').pop()) === beat?.clip);
    const d = r?.video_info?.duration;
    return typeof d === 'number' ? d : null;
  })();
  const saveTrim = () => {
    if (!trimming || !beat) return;
    const trimmed = trimmedBeat(beat, trimming.start, trimming.end, clipSeconds);
    if (typeof trimmed === 'string') {
      setTrimming({ ...trimming, problem: trimmed });
      return;
    }
    editStoryBeats(beats.map((b, i) => (i === Math.min(index, beats.length - 1) ? trimmed : b)), { previews: true });
    setTrimming(null);
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (t?.closest('input, textarea, [contenteditable="true"]')) return;
      if (e.key === 'ArrowRight') go(index + 1);
      else if (e.key === 'ArrowLeft') go(index - 1);
      else if (e.key === 'ArrowUp') {
        e.preventDefault();
        move(index, index - 1);
      } else if (e.key === 'ArrowDown') {
        e.preventDefault();
        move(index, index + 1);
      }
      else if (e.key === 'Home') go(0);
      else if (e.key === 'End') go(beats.length - 1);
      else if (e.key === ' ') {
        e.preventDefault();
        toggle();
      } else return;
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
  useEffect(() => {
    const el = strip.current?.children[index] as HTMLElement | undefined;
    el?.scrollIntoView?.({ behavior: 'smooth', inline: index === 0 ? 'start' : 'center', block: 'nearest' });
  }, [index]);
  if (beats.length === 0) return <p className="empty-note">No story beats generated.</p>;
  const role = beatRole(beat.beat);
  const played = beatPlayedWindow(beat, results);
  const preview = beat.order !== undefined ? previews[String(beat.order)] : undefined;
  const score = moment.highlight ? momentLevel(moment.highlight) : undefined;
  const kind = moment.speech ? speechKind(moment.speech) : null;
  const description = moment.highlight?.description ?? moment.speech?.description;
  return (
    <div className="story-editor">
      <div className="summary-box panel">
        <p>{story.summary}</p>
        {short && (
          <p className="muted small story-short" role="note">
            {short}
          </p>
        )}
        <div className="summary-meta">
          <span className="mono">
            {counts.included} / {counts.total} beats
          </span>
          <span className="mono">
            {minutesSeconds(seconds)} estimated
          </span>
          <button className="button secondary small" data-help="story.regenerate" title="Regenerate with different length, vibe, or direction" onClick={() => setDialog(true)}>
            ↻ Regenerate
          </button>
        </div>
      </div>
      <div className="beat-strip" ref={strip} data-help="story.thumbnails">
        {beats.map((b, i) => (
          <button
            key={`${b.order ?? ''}:${i}`}
            className={`beat-thumb ${i === index ? 'current' : ''} ${b.excluded === true ? 'left-out' : ''} ${dragged === i ? 'dragged' : ''}`}
            style={i === index ? { outlineColor: beatRole(b.beat).color } : undefined}
            aria-label={`Beat ${i + 1}: ${beatRole(b.beat).label}`}
            title="Drag to reorder (or ↑ ↓ on the current beat)"
            draggable
            onDragStart={(e) => {
              setDragged(i);
              e.dataTransfer.effectAllowed = 'move';
              e.dataTransfer.setData('text/plain', String(i));
            }}
            onDragOver={(e) => {
              if (dragged !== null) e.preventDefault();
            }}
            onDrop={(e) => {
              e.preventDefault();
              if (dragged !== null) move(dragged, i);
              setDragged(null);
            }}
            onDragEnd={() => setDragged(null)}
            onClick={() => go(i)}
          >
            <BeatThumb beat={b} />
            <span className="beat-badge" style={{ background: beatRole(b.beat).color }}>
              {i + 1}
            </span>
          </button>
        ))}
      </div>
      <div className="beat-detail">
        <div className="beat-panel panel">
          <div className="beat-head">
            <span className="chip" style={{ color: role.color, borderColor: role.color }}>
              #{beat.order ?? index + 1} {role.label.toUpperCase()}
            </span>
            <span className="mono">{beat.clip}</span>
            {trimming ? (
              <span className="trim-fields">
                <input
                  type="text"
                  className="mono"
                  aria-label="Beat start"
                  value={trimming.start}
                  onChange={(e) => setTrimming({ ...trimming, start: e.target.value, problem: null })}
                  onKeyDown={(e) => e.key === 'Enter' && saveTrim()}
                />
                →
                <input
                  type="text"
                  className="mono"
                  aria-label="Beat end"
                  value={trimming.end}
                  onChange={(e) => setTrimming({ ...trimming, end: e.target.value, problem: null })}
                  onKeyDown={(e) => e.key === 'Enter' && saveTrim()}
                />
                <button className="button primary small" onClick={saveTrim}>
                  Keep
                </button>
                <button className="button secondary small" onClick={() => setTrimming(null)}>
                  Cancel
                </button>
              </span>
            ) : (
              <button
                className="link-button mono muted"
                title="Trim this beat"
                aria-label="Trim beat"
                onClick={() => setTrimming({ start: beat.timecode ?? '0:00', end: beat.end_timecode ?? beat.timecode ?? '0:00', problem: null })}
              >
                <span>
                  {beat.timecode} → {beat.end_timecode}
                </span>
                <span aria-hidden="true"> ✎</span>
              </button>
            )}
            <label className="include" data-help="story.include">
              <input type="checkbox" checked={included} onChange={toggle} /> Include
            </label>
          </div>
          {trimming?.problem && (
            <p className="trim-problem" role="alert">
              {trimming.problem}
            </p>
          )}
          {played && (
            <p className="note played-window mono" aria-label="What the beat plays">
              {played.exact
                ? `Plays exactly ${minutesSeconds(played.from)} → ${minutesSeconds(played.to)} (trimmed)`
                : `Plays ${minutesSeconds(played.from)} → ${minutesSeconds(played.to)} with lead-in and padding`}
            </p>
          )}
          <div className="beat-body">
            {typeof score === 'number' && <div className="magenta mono">{score}/10 zelko</div>}
            {kind?.label && <div style={{ color: kind.color ?? undefined }}>{kind.label}</div>}
            <p><InUnits text={description ?? beat.reason} /></p>
            {description && beat.reason && <p className="beat-reason">{beat.reason}</p>}
          </div>
          <div className="beat-foot">
            <button className="button secondary small" aria-label="Previous beat" disabled={index === 0} onClick={() => go(index - 1)}>
              ←
            </button>
            <span className="mono">
              {index + 1} / {beats.length}
            </span>
            <span className="beat-move">
            <button className="button secondary small" aria-label="Move beat earlier" disabled={index === 0} onClick={() => move(index, index - 1)}>
              ↑
            </button>
            <button
              className="button secondary small"
              aria-label="Move beat later"
              disabled={index === beats.length - 1}
              onClick={() => move(index, index + 1)}
            >
              ↓
            </button>
            </span>
            <button className="button secondary small" aria-label="Next beat" disabled={index === beats.length - 1} onClick={() => go(index + 1)}>
              →
            </button>
          </div>
        </div>
        <div className="beat-preview">
          {preview ? (
            <>
              <video
                key={preview}
                src={previewUrl(preview)}
                muted
                autoPlay
                playsInline
                crossOrigin="anonymous"
                ref={(v) => {
                  if (v) v.playbackRate = 2;
                }}
                onEnded={() => setEnded(true)}
              />
              {ended && (
                <button
                  className="replay"
                  aria-label="Replay"
                  onClick={(e) => {
                    const v = (e.currentTarget.previousElementSibling as HTMLVideoElement | null) ?? null;
                    if (v) {
                      v.currentTime = 0;
                      void v.play();
                    }
                    setEnded(false);
                  }}
                >
                  ▶
                </button>
              )}
            </>
          ) : moment.highlight?.thumbnail ? (
            <img src={thumbnailUrl(moment.highlight.thumbnail)} alt={`Beat ${beat.order ?? index + 1}`} crossOrigin="anonymous" />
          ) : (
            <div className="no-preview" style={{ color: `${role.color}4d` }}>
              🎞 <span className="muted">
                {beat.clip} · {beat.timecode}
              </span>
            </div>
          )}
        </div>
      </div>
      {dialog && <StoryDialog onClose={() => setDialog(false)} />}
    </div>
  );
}

export function StoryView() {
  const story = useApp((s) => s.story);
  const generating = useApp((s) => s.generatingStory);
  const error = useApp((s) => s.storyError);
  const results = useApp((s) => s.results);
  const [dialog, setDialog] = useState(false);
  const moments = results.reduce((n, r) => n + (r.highlights?.length ?? 0) + (r.speech?.length ?? 0), 0);
  return (
    <section className="story-view" aria-label="Story">
      {story ? (
        <StoryEditor />
      ) : (
        <div className="no-story panel">
          <div className="glyph purple">✦</div>
          <h2 className="display">NO STORY YET</h2>
          <p className="muted">
            Generate a documentary-style edit from this session's highlights. Pick a length and a vibe, optionally direct the AI with a
            one-sentence angle.
          </p>
          <button className="button primary" onClick={() => setDialog(true)}>
            Generate Story
          </button>
        </div>
      )}
      {dialog && !generating && <StoryDialog onClose={() => setDialog(false)} />}
      {generating && (
        <div className="modal-backdrop">
          <div className="generating">
            <Spinner size={40} />
            <h2 className="display">GENERATING STORY</h2>
            <p className="muted">
              Analyzing {moments} moments across {results.length} clips...
            </p>
          </div>
        </div>
      )}
      {error && !generating && (
        <div className="modal-backdrop" onClick={() => store.set({ storyError: null })}>
          <div className="modal panel" role="dialog" aria-label="Story generation failed" onClick={(e) => e.stopPropagation()}>
            <h2 className="display" style={{ color: '#ff6ba8' }}>
              STORY GENERATION FAILED
            </h2>
            <pre className="failure-text">{error}</pre>
            <p className="muted small">
              Full traceback in <code>~/.local/share/Zelko/logs/zelko.log</code>.
            </p>
            <div className="modal-buttons">
              <button className="button secondary" onClick={() => store.set({ storyError: null })}>
                Close
              </button>
              <button className="button primary" onClick={() => void retryStory()}>
                Retry
              </button>
            </div>
          </div>
        </div>
      )}
      {story && <FilterBar story />}
    </section>
  );
}
