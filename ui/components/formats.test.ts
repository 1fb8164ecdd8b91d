import { describe, expect, it } from 'vitest';
import { formatAuditTime, formatDate, formatSize } from './formats';

describe('formatSize', () => {
  it.each([
    [0, '0 o'],
    [1023, '1023 o'],
    [1024, '1.0 Ko'],
    [1536, '1.5 Ko'],
    [1048575, '1024.0 Ko'],
    [1048576, '1.0 Mo'],
    [5 * 1024 * 1024 + 300 * 1024, '5.3 Mo'],
    [1073741823, '1024.0 Mo'],
    [1073741824, '1.00 Go'],
    [1.5 * 1073741824, '1.50 Go'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('formatDate and formatAuditTime', () => {
  // Local times: build the instant from local parts so the test holds in any time zone.
  const local = (y: number, m: number, d: number, hh = 0, mm = 0, ss = 0) =>
    new Date(y, m, d, hh, mm, ss).getTime() / 1000;

  it('writes a two-digit day, the short French month and the full year', () => {
    expect(formatDate(local(1970, 0, 1))).toBe('01 janv. 1970');
    expect(formatDate(local(2024, 7, 9, 23, 59))).toBe('09 août 2024');
  });

  it('adds the time on a 24-hour clock with two-digit fields', () => {
    expect(formatAuditTime(local(2024, 2, 5, 7, 4, 9))).toBe('05 mars 2024, 07:04:09');
    expect(formatAuditTime(local(2024, 11, 31, 0, 0, 0))).toBe('31 déc. 2024, 00:00:00');
  });
});
