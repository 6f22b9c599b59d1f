// The filter bar at the bottom of the results: the Zelko Level slider, the
// category filters, the counts and "Export".
import { useEffect, useRef, useState } from 'react';
import { useExportSeconds } from '../state/exportLength';
import { store, useApp } from '../state/store';
import { roundedDuration, plural } from '../lib/format';
import {
  CATEGORIES, categoryColor, categoryCounts, hiddenCount, presentCategories, toggleCategory,
} from '../lib/moments';
import { storyCounts } from '../lib/story';

function FiltersPopup({ onClose }: { onClose: () => void }) {
  const results = useApp((s) => s.results);
  const active = useApp((s) => s.activeCategories);
  const present = presentCategories(results);
  const counts = categoryCounts(results);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    window.addEventListener('mousedown', outside);
    return () => window.removeEventListener('mousedown', outside);
  }, [onClose]);
  return (
    <div ref={ref} className="filters-popup panel" role="dialog" aria-label="Filters">
      <div className="panel-head">
        <h3 className="display">FILTERS</h3>
        <button className="icon-button" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      {present.map((id) => {
        const on = active === null || active.includes(id);
        const label = CATEGORIES.find((c) => c.id === id)?.label ?? id;
        return (
          <label key={id} className="filter-line">
            <input
              type="checkbox"
              checked={on}
              style={{ accentColor: categoryColor(id) }}
              onChange={() => store.set({ activeCategories: toggleCategory(store.get().activeCategories, id, present) })}
            />
            <span style={{ color: on ? categoryColor(id) : '#555' }}>{label}</span>
            <span className="mono muted">{counts[id] ?? 0}</span>
          </label>
        );
      })}
      <div className="filter-actions">
        <button className="button secondary small" onClick={() => store.set({ activeCategories: null })}>
          Select all
        </button>
        <button className="button secondary small" onClick={() => store.set({ activeCategories: [] })}>
          Select none
        </button>
      </div>
    </div>
  );
}

// The estimate is the length the export of the checked moments (or the
// story's included beats) would have.
export function FilterBar({ story = false }: { story?: boolean }) {
  const minLevel = useApp((s) => s.minLevel);
  const checked = useApp((s) => s.checked.length);
  const results = useApp((s) => s.results);
  const active = useApp((s) => s.activeCategories);
  const [open, setOpen] = useState(false);
  const hidden = hiddenCount(active, presentCategories(results));
  const beats = useApp((s) => s.story?.beats);
  const checkedList = useApp((s) => s.checked);
  const storyLine = story && beats ? storyCounts(beats, results, new Set(checkedList)) : null;
  const seconds = useExportSeconds(story && Boolean(beats));
  return (
    <div className="filter-bar">
      <div className="filter-bar-inner">
        {!story && (
        <div className="level" data-help="filter.slider" title="Zelko Level filters moments by intensity">
          <span className="muted small">Chill</span>
          <input
            type="range"
            min={1}
            max={10}
            step={1}
            value={minLevel}
            aria-label="Zelko Level"
            onChange={(e) => store.set({ minLevel: Number(e.target.value) })}
          />
          <span className="muted small">Zelko</span>
          <span className="level-value mono magenta">{minLevel}</span>
        </div>
        )}
        {!story && (
        <div className="filters-anchor">
          <button className={`button secondary small ${hidden > 0 ? 'filters-on' : ''}`} onClick={() => setOpen((o) => !o)}>
            <svg width="12" height="12" viewBox="0 0 24 24" aria-hidden="true">
              <path fill="currentColor" d="M3 4h18l-7 8v6l-4 2v-8z" />
            </svg>{' '}
            Filters{hidden > 0 && <span className="badge">{hidden}</span>}
          </button>
          {open && <FiltersPopup onClose={() => setOpen(false)} />}
        </div>
        )}
        <div className="counts muted">
          {storyLine
            ? `${storyLine.included} selected · ${plural(storyLine.total, 'beat')} · ${roundedDuration(seconds)} est.`
            : `${checked} selected · ${plural(results.length, 'clip')} · ${roundedDuration(seconds)} est.`}
        </div>
        <button className="button primary" data-help="filter.export" onClick={() => store.set({ exportOpen: true })}>
          Export
        </button>
      </div>
    </div>
  );
}
