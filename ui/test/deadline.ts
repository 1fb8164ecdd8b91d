// How long a test waits for something to happen: long enough for a loaded machine with two cores.
// A wait returns as soon as its condition holds, so the deadline costs nothing when a test passes.
export const DEADLINE_MS = 30_000;

// The options of vi.waitFor with that deadline.
export const untilDeadline = { timeout: DEADLINE_MS, interval: 10 } as const;
