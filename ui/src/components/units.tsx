// A stored text (a moment's description) told in the rider's units.
import { inUnits } from '../lib/units';
import { useUnits } from '../state/units';

export function InUnits({ text }: { text: string | null | undefined }) {
  const units = useUnits();
  return <>{text ? inUnits(text, units) : text}</>;
}
