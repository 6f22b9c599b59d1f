// Timecodes of the result records as the interface reads them, in whole
// seconds: "M:SS" or "H:MM:SS", each part a whole number (digits after a
// decimal point are dropped); any other form reads as 0. The service reads
// the same forms keeping the fraction (timecode_to_seconds): the interface
// lists and places moments by the second.
export function wholeTimecodeSeconds(text: unknown): number {
  if (typeof text !== 'string') return 0;
  const parts = text.split(':');
  if (parts.length < 2 || parts.length > 3) return 0;
  const numbers = parts.map((p) => {
    const whole = p.split('.')[0];
    return /^\d+$/.test(whole) ? Number(whole) : NaN;
  });
  if (numbers.some((n) => Number.isNaN(n))) return 0;
  return numbers.length === 2 ? numbers[0] * 60 + numbers[1] : numbers[0] * 3600 + numbers[1] * 60 + numbers[2];
}
