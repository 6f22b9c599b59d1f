// The rider's units setting for the screens: read once, changed from the
// settings panel, and every display that shows a speed, a height or a
// distance follows at once.
import { useSyncExternalStore } from 'react';
import { readUnits, writeUnits, type Units } from '../lib/units';

const listeners = new Set<() => void>();
let current: Units | null = null;

export const currentUnits = (): Units => (current ??= readUnits());

export function setUnits(units: Units): void {
  writeUnits(units);
  current = units;
  for (const l of listeners) l();
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => listeners.delete(l);
};

export const useUnits = (): Units => useSyncExternalStore(subscribe, currentUnits);
