// The rider's units, from the table the service reads too.
import { describe, expect, it } from 'vitest';
import table from '../../../testcases/units.json?raw';
import { formatAltitude, formatDistance, formatPace, formatSpeed, inUnits, overlayLabels, roundHalfEven, unitsNamed, type Units } from './units';

type Row = Record<string, unknown> & { name: string; imperial: string; metric: string };
const cases = JSON.parse(table) as Record<string, Row[]>;
const formats: [string, (c: Row, u: Units) => string][] = [
  ['speed', (c, u) => formatSpeed(c.mph as number, u)],
  ['altitude', (c, u) => formatAltitude(c.feet as number, u)],
  ['distance', (c, u) => formatDistance(c.km as number, u)],
  ['pace', (c, u) => formatPace(c.mph as number, u)],
  ['descriptions', (c, u) => inUnits(c.text as string, u)],
];

describe('units', () => {
  for (const [key, format] of formats) {
    it(`tells ${key} as the shared table says`, () => {
      expect(cases[key].length).toBeGreaterThan(0);
      for (const c of cases[key]) {
        for (const u of ['imperial', 'metric'] as Units[]) expect(format(c, u), `${c.name} (${u})`).toBe(c[u]);
      }
    });
  }

  it('rounds exact halves to even, the rest to the nearest', () => {
    const rows: [number, number, number][] = [
      [2.5, 0, 2], [3.5, 0, 4], [-2.5, 0, -2], [0.125, 2, 0.12], [2.675, 2, 2.67], [0.15, 1, 0.1], [0.25, 1, 0.2], [1.26, 1, 1.3],
    ];
    for (const [v, d, expected] of rows) expect(roundHalfEven(v, d), `${v} to ${d}`).toBe(expected);
  });

  it('reads only the two names, and labels the overlay choices', () => {
    expect([unitsNamed('imperial'), unitsNamed('metric'), unitsNamed('Metric'), unitsNamed(null)]).toEqual(['imperial', 'metric', null, null]);
    expect(overlayLabels('metric')).toEqual({ speed: 'Speed (km/h)', altitude: 'Altitude (m)' });
    expect(overlayLabels('imperial')).toEqual({ speed: 'Speed (mph)', altitude: 'Altitude (ft)' });
  });
});
