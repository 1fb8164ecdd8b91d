// Files dragged from another program onto the window reach the page as its drag-and-drop events,
// and the web view stays on its page. The other program is a small GTK drag source; xdotool moves
// the pointer as a user would.
import { type ChildProcess, spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { env, fileExists, findWindow, startApp, xdotool } from './lib/app';
import type { Page } from './lib/page';
import { waitFor } from './lib/webdriver';

type DropEvent = { type: string; paths?: string[]; position?: { x: number; y: number } };

let app: Page;
let source: ChildProcess | undefined;
let files: string[] = [];

// The source sits right of the 1000-pixel-wide main window; its button is under (1150, 140).
const SOURCE = { x: 1150, y: 140 };

beforeAll(async () => {
  app = await startApp();
  if (!fileExists(env.dragSource)) return;
  const dir = mkdtempSync(join(env.tmp, 'drop-'));
  files = [join(dir, 'photo.jpg'), join(dir, 'a clip.mp4')];
  for (const f of files) writeFileSync(f, 'x');
  source = spawn(env.dragSource, ['1080', '100', ...files], { stdio: 'ignore' });
  await findWindow('ferrolanth-drag-source');
  await app.executeAsync(
    `const done = arguments[0];
     window.__e2eDrops = [];
     window.__FERROLANTH__.onDragDropEvent((e) => window.__e2eDrops.push(e)).then(() => done(null));`,
  );
});

afterAll(async () => {
  if (source?.pid) process.kill(source.pid, 'SIGTERM');
  await app?.end();
});

function events(): Promise<DropEvent[]> {
  return app.execute<DropEvent[]>('return window.__e2eDrops;');
}

// Moves the pointer in small steps, pressing on the source first; answers once the page has seen
// an event of `type`, at the last point when `atLast` (the drag's messages to the window lag
// behind the pointer: a drop goes where the window last heard that the drag was).
async function dragTo(points: Array<[number, number]>, type: string, atLast = false): Promise<DropEvent[]> {
  for (const [x, y] of points) xdotool('mousemove', String(x), String(y));
  const [lastX, lastY] = points[points.length - 1];
  const arrived = (e: DropEvent) => e.type === type && (!atLast || (e.position?.x === lastX && e.position?.y === lastY));
  return waitFor(`a "${type}" event`, async () => {
    const seen = await events();
    if (seen.some(arrived)) return seen;
    // Motion that came too early for the drag to start is repeated.
    xdotool('mousemove', String(lastX + 1), String(lastY));
    xdotool('mousemove', String(lastX), String(lastY));
    return undefined;
  });
}

describe('files dragged onto the window', () => {
  it('arrive as enter, over and drop with their paths, without navigation', async (ctx) => {
    if (!source) return ctx.skip();
    await app.execute('window.__e2eDrops = []; return null;');
    xdotool('mousemove', String(SOURCE.x), String(SOURCE.y), 'mousedown', '1');
    await dragTo([[SOURCE.x - 10, SOURCE.y], [SOURCE.x - 40, SOURCE.y], [900, 300]], 'enter');
    await dragTo([[700, 300], [500, 320]], 'over', true);
    xdotool('mouseup', '1');
    const seen = await waitFor('the drop', async () => {
      const all = await events();
      return all.some((e) => e.type === 'drop') ? all : undefined;
    });
    const enter = seen.find((e) => e.type === 'enter')!;
    expect(enter.paths).toEqual(files);
    const drop = seen[seen.length - 1];
    expect(drop).toEqual({ type: 'drop', paths: files, position: { x: 500, y: 320 } });
    expect(seen.some((e) => e.type === 'leave')).toBe(false);
    expect(await app.url()).toBe('ferrolanth://localhost/index.html');
  });

  it('report leave when the drag goes back without a drop', async (ctx) => {
    if (!source) return ctx.skip();
    await app.execute('window.__e2eDrops = []; return null;');
    xdotool('mousemove', String(SOURCE.x), String(SOURCE.y), 'mousedown', '1');
    await dragTo([[SOURCE.x - 10, SOURCE.y], [SOURCE.x - 40, SOURCE.y], [800, 200]], 'enter');
    xdotool('mousemove', String(SOURCE.x - 40), String(SOURCE.y));
    xdotool('mousemove', String(SOURCE.x), String(SOURCE.y));
    const seen = await waitFor('the leave', async () => {
      const all = await events();
      return all.some((e) => e.type === 'leave') ? all : undefined;
    });
    xdotool('mouseup', '1');
    expect(seen[seen.length - 1]).toEqual({ type: 'leave' });
    expect(seen.some((e) => e.type === 'drop')).toBe(false);
  });
});
