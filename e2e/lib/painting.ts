// Whether the window keeps painting while the program works, seen from both ends: a probe in the
// page that changes a pixel on every animation frame, and the X server's copy of that pixel,
// sampled by ferrolanth_window_probe. Only the second proves that frames reach the screen: the
// page's animation frames keep ticking while the window's own thread is held.
import { type ChildProcessByStdio, execFileSync, spawn } from 'node:child_process';
import type { Readable, Writable } from 'node:stream';
import { env } from './app';
import type { Page } from './page';
import { DEADLINE_MS } from './webdriver';

// Where the probe sits in the page (and so in the window: the web view fills it).
export const PROBE_X = 2;
export const PROBE_Y = 2;

// A 6 x 6 square in the window's top-left corner that changes colour on every animation frame, and
// the times of those frames (unix milliseconds) in window.__frames.
export async function startFrameProbe(page: Page): Promise<void> {
  await page.execute(
    `if (window.__frames) return null;
     window.__frames = [];
     const probe = document.createElement('div');
     probe.id = 'frame-probe';
     probe.style.cssText = 'position:fixed;left:0;top:0;width:6px;height:6px;z-index:2147483647;pointer-events:none;';
     document.documentElement.appendChild(probe);
     let n = 0;
     const tick = () => {
       if (!probe.isConnected) return;
       n += 1;
       probe.style.background = n % 2 ? '#ff00ff' : '#00ff00';
       window.__frames.push(performance.timeOrigin + performance.now());
       requestAnimationFrame(tick);
     };
     requestAnimationFrame(tick);
     return null;`,
  );
}

// Removes the probe, which ends its frames: a page repainted on every frame answers its calls later
// (its frames take the web process's time), so timings of anything else are taken without it.
export async function stopFrameProbe(page: Page): Promise<void> {
  await page.execute("document.getElementById('frame-probe')?.remove(); window.__frames = undefined; return null;");
}

// The page's frame times since `from` (unix milliseconds).
export async function pageFrames(page: Page, from: number): Promise<number[]> {
  return page.execute<number[]>('return window.__frames.filter((t) => t >= arguments[0]);', [from]);
}

export interface ScreenSamples {
  samples: number;
  start: number;
  end: number;
  changes: number[]; // unix milliseconds at which the pixel changed on the screen
}

// Samples the screen pixel of the probe in `windowId` until stop() is called.
export function watchScreen(windowId: string): { stop: () => Promise<ScreenSamples> } {
  const child: ChildProcessByStdio<Writable, Readable, null> = spawn(
    env.windowProbe,
    ['watch', windowId, String(PROBE_X), String(PROBE_Y)],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  let out = '';
  child.stdout.on('data', (chunk: Buffer) => (out += chunk.toString('utf8')));
  const ended = new Promise<void>((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`the window probe ended with ${code}`))));
  });
  return {
    stop: async () => {
      child.stdin.end();
      await ended;
      return JSON.parse(out) as ScreenSamples;
    },
  };
}

// The longest time without a frame within [from, to], given the times of the frames.
export function longestGap(times: number[], from: number, to: number): number {
  return longestGapAt(times, from, to).gap;
}

// The same, with the time at which that gap began.
export function longestGapAt(times: number[], from: number, to: number): { gap: number; at: number } {
  let previous = from;
  let longest = { gap: 0, at: from };
  for (const t of [...times.filter((t) => t >= from && t <= to), to]) {
    if (t - previous > longest.gap) longest = { gap: t - previous, at: previous };
    previous = t;
  }
  return longest;
}

// Asks the window to close, as the close button of a window manager does.
export function closeWindow(windowId: string): void {
  execFileSync(env.windowProbe, ['close', windowId], { timeout: DEADLINE_MS });
}
