// The interface's folders import only downward, as the backend's layers do:
// the shell over the screens, screens over dialogs, dialogs over shared
// components, components over the state, the state over the service's
// client, and the pure rules at the bottom (their only way up: the record
// types of api/types.ts). No module imports itself round in a circle.
import { describe, expect, it } from 'vitest';

const RANKS: [string, number][] = [
  ['main.tsx', 8],
  ['app/', 7],
  ['screens/', 6],
  ['dialogs/', 5],
  ['components/', 4],
  ['state/', 3],
  ['api/types.ts', 0],
  ['api/', 2],
  ['lib/', 1],
];

const rankOf = (file: string): number | null => RANKS.find(([prefix]) => file === prefix || file.startsWith(prefix))?.[1] ?? null;

const joined = (from: string, spec: string): string => {
  const parts = from.split('/').slice(0, -1);
  for (const piece of spec.split('?')[0].split('/')) {
    if (piece === '..') parts.pop();
    else if (piece !== '.') parts.push(piece);
  }
  return parts.join('/');
};

// The relative imports of each module, resolved to module names of `files`
// ("lib/story.ts"); imports of other files (styles) are left out.
function importsOf(files: Record<string, string>): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const [file, source] of Object.entries(files)) {
    out[file] = [];
    for (const m of source.matchAll(/(?:from|import)\s*\(?\s*'(\.{1,2}\/[^']+)'/g)) {
      const base = joined(file, m[1]);
      const target = [base, `${base}.ts`, `${base}.tsx`].find((c) => c in files);
      if (target) out[file].push(target);
    }
  }
  return out;
}

// "screens/A.tsx -> app/App.tsx" for every import that goes up a folder.
export function upwardImports(files: Record<string, string>): string[] {
  const found: string[] = [];
  for (const [file, targets] of Object.entries(importsOf(files))) {
    const from = rankOf(file);
    for (const target of targets) {
      const to = rankOf(target);
      if (from !== null && to !== null && to > from) found.push(`${file} -> ${target}`);
    }
  }
  return found;
}

// A circle of imports ("state/a.ts -> state/b.ts -> state/a.ts"), if any.
export function importCircle(files: Record<string, string>): string | null {
  const graph = importsOf(files);
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (file: string): string | null => {
    if (path.includes(file)) return [...path.slice(path.indexOf(file)), file].join(' -> ');
    if (done.has(file)) return null;
    path.push(file);
    for (const next of graph[file] ?? []) {
      const circle = visit(next);
      if (circle) return circle;
    }
    path.pop();
    done.add(file);
    return null;
  };
  for (const file of Object.keys(graph).sort()) {
    const circle = visit(file);
    if (circle) return circle;
  }
  return null;
}

const modules = import.meta.glob(['./**/*.ts', './**/*.tsx', '!./**/*.test.ts', '!./testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;
const sources = Object.fromEntries(Object.entries(modules).map(([name, text]) => [name.replace(/^\.\//, ''), text]));

describe("the interface's folders", () => {
  it('every module lies in a folder of known rank', () => {
    expect(Object.keys(sources).length).toBeGreaterThan(40);
    expect(Object.keys(sources).filter((f) => rankOf(f) === null)).toEqual([]);
  });

  it('import only downward', () => {
    expect(upwardImports(sources)).toEqual([]);
  });

  it('import in no circle', () => {
    expect(importCircle(sources)).toBeNull();
  });

  it('the check finds an upward import and a circle', () => {
    const made = {
      'lib/rule.ts': "import { store } from '../state/store';",
      'lib/types.ts': "import type { X } from '../api/types';",
      'api/types.ts': '',
      'api/backend.ts': "import { rule } from '../lib/rule';",
      'state/store.ts': "import { render } from './render';",
      'state/render.ts': "import { store } from './store';",
      'screens/A.tsx': "import { Dialog } from '../dialogs/D';\nimport './theme.css';",
      'dialogs/D.tsx': "import { A } from '../screens/A';",
    };
    expect(upwardImports(made).sort()).toEqual(['dialogs/D.tsx -> screens/A.tsx', 'lib/rule.ts -> state/store.ts']);
    expect(importCircle(made)).toBe('state/store.ts -> state/render.ts -> state/store.ts');
    expect(importCircle({ ...made, 'state/render.ts': '', 'api/backend.ts': '' })).toBe('dialogs/D.tsx -> screens/A.tsx -> dialogs/D.tsx');
  });
});
