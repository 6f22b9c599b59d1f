// The rider's units: how speed, altitude, distance and pace read in the
// interface, the overlays and the moments' descriptions. Imperial: mph, ft,
// mi, min/mi; metric: km/h, m, km, min/km. Stored values stay in the units
// the telemetry is kept in (mph, ft, km); only their text follows the
// setting (testcases/units.json pins the service's twin).

import { readText, UNITS, writeText, type TextStorage } from './persisted';

export type Units = 'imperial' | 'metric';

export const UNITS_CHOICES: [Units, string][] = [
  ['imperial', 'Imperial (mph, ft)'],
  ['metric', 'Metric (km/h, m)'],
];

export const KM_PER_MILE = 1.609344;
export const FEET_PER_METRE = 3.28084;

export const unitsNamed = (name: unknown): Units | null => (name === 'imperial' || name === 'metric' ? name : null);

// Rounds to `decimals` places, an exact half to the even neighbour, judged
// on the exact binary value (0.15 is stored just below its half).
export function roundHalfEven(value: number, decimals = 0): number {
  if (!Number.isFinite(value)) return value;
  // toFixed rounds on the exact value but sends exact halves up; its long
  // form shows whether the value is an exact half.
  const long = Math.abs(value).toFixed(decimals + 25);
  const cut = long.length - 25;
  const tie = long[cut] === '5' && /^0*$/.test(long.slice(cut + 1));
  if (!tie) return Number(value.toFixed(decimals));
  const kept = long.slice(0, cut).replace(/\.$/, '');
  const last = Number(kept[kept.length - 1]);
  const step = 10 ** -decimals;
  const down = Number(kept);
  const magnitude = last % 2 === 0 ? down : down + step;
  return Number((value < 0 ? -magnitude : magnitude).toFixed(decimals));
}

// Digits grouped in threes with "," (the whole part of a non-negative text).
const grouped = (digits: string) => digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
const wholeText = (v: number) => grouped(Math.max(0, roundHalfEven(v)).toFixed(0));

// "41 mph" / "66 km/h": whole, halves to even, negative as 0.
export function formatSpeed(mph: number, units: Units): string {
  return units === 'metric' ? `${wholeText(mph * KM_PER_MILE)} km/h` : `${wholeText(mph)} mph`;
}

// "4,147 ft" / "1,264 m": whole, grouped in threes.
export function formatAltitude(feet: number, units: Units): string {
  return units === 'metric' ? `${wholeText(feet / FEET_PER_METRE)} m` : `${wholeText(feet)} ft`;
}

// "7.6 mi" / "12.3 km": one decimal.
export function formatDistance(km: number, units: Units): string {
  const v = Math.max(0, roundHalfEven(units === 'metric' ? km : km / KM_PER_MILE, 1));
  const [whole, fraction] = v.toFixed(1).split('.');
  return `${grouped(whole)}.${fraction} ${units === 'metric' ? 'km' : 'mi'}`;
}

// "8:03 min/mi" / "5:00 min/km" at a speed; empty when standing still or
// slower than an hour a mile or kilometre.
export function formatPace(mph: number, units: Units): string {
  if (!(mph > 0) || !Number.isFinite(mph)) return '';
  const seconds = roundHalfEven(3600 / (units === 'metric' ? mph * KM_PER_MILE : mph));
  if (seconds > 3600) return '';
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')} ${units === 'metric' ? 'min/km' : 'min/mi'}`;
}

const QUANTITY =
  /\b(\d{1,3}(?:,\d{3})+|\d+)(?:\.\d+)?( ?)(km\/h|kph|kmh|mph|km|kilometres|kilometers|mi|miles|ft|feet|m|metres|meters)(?![A-Za-z/])/gi;

// The quantity in `units`, or null when it already is.
function converted(v: number, unit: string, units: Units): string | null {
  const metric = units === 'metric';
  switch (unit) {
    case 'mph':
      return metric ? formatSpeed(v, units) : null;
    case 'km/h':
    case 'kph':
    case 'kmh':
      return metric ? null : formatSpeed(v / KM_PER_MILE, units);
    case 'ft':
    case 'feet':
      return metric ? formatAltitude(v, units) : null;
    case 'm':
    case 'metres':
    case 'meters':
      return metric ? null : formatAltitude(v * FEET_PER_METRE, units);
    case 'mi':
    case 'miles':
      return metric ? formatDistance(v * KM_PER_MILE, units) : null;
    default:
      return metric ? null : formatDistance(v, units);
  }
}

// A text (a moment's description) with each quantity of the other system
// ("41 mph", "120 m", "12.3km") told in `units`, in the form above; the
// rest of the text, and quantities already in `units`, as they were.
export function inUnits(text: string, units: Units): string {
  return text.replace(QUANTITY, (match: string, _digits: string, space: string, unit: string) => {
    const number = Number(match.slice(0, match.length - space.length - unit.length).replace(/,/g, ''));
    return converted(number, unit.toLowerCase(), units) ?? match;
  });
}

// The export panel's overlay choices of speed and altitude.
export function overlayLabels(units: Units): { speed: string; altitude: string } {
  return units === 'metric' ? { speed: 'Speed (km/h)', altitude: 'Altitude (m)' } : { speed: 'Speed (mph)', altitude: 'Altitude (ft)' };
}

// The stored setting; imperial until the rider picks metric.
export const readUnits = (storage?: TextStorage): Units => unitsNamed(storage ? readText(UNITS, storage) : readText(UNITS)) ?? 'imperial';
export function writeUnits(units: Units, storage?: TextStorage): void {
  if (storage) writeText(UNITS, units, storage);
  else writeText(UNITS, units);
}
