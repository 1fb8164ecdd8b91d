// What an idle window costs: the CPU time of the program and of its web process while nobody
// touches it, on the unlock screen (its ring turning), the gallery (a category's tiles drawn), the
// viewer on a photo and the viewer on a paused video. Each screen is left alone for its first
// seconds, then measured from /proc/PID/stat over a window of seconds, as a share of one core,
// against the target. bench/idle/run starts it inside e2e/run's display and WebDriver; it touches
// the window only between the measurements.
//
//   bench/idle/run [BUILD_DIR]        (environment: FERROLANTH_IDLE_BENCH_SECONDS, default 30)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { loadavg } from 'node:os';
import { answerNextDialogs, env, startApp, windowProcesses } from '../../e2e/lib/app';
import { makeClip, makePhoto } from '../../e2e/lib/media';
import type { Page } from '../../e2e/lib/page';
import { Key } from '../../e2e/lib/webdriver';

const SETTLE_MS = 5000;
const WINDOW_MS = Number(process.env.FERROLANTH_IDLE_BENCH_SECONDS ?? 30) * 1000;
const TARGET_PERCENT = 5;
const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// utime + stime of a process, in clock ticks (fields 14 and 15 of its stat line).
function cpuTicks(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

interface Idle {
  screen: string;
  programPercent: number;
  webPercent: number;
}

// Leaves the window alone for its first seconds, then measures it over the window.
async function idle(screen: string): Promise<Idle> {
  await sleep(SETTLE_MS);
  const { program, web } = windowProcesses();
  const webTicks = () => web.reduce((sum, pid) => sum + cpuTicks(pid), 0);
  const started = process.hrtime.bigint();
  const program0 = cpuTicks(program);
  const web0 = webTicks();
  await sleep(WINDOW_MS);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const percent = (ticks: number) => (100 * ticks) / TICKS_PER_SECOND / seconds;
  const result = { screen, programPercent: percent(cpuTicks(program) - program0), webPercent: percent(webTicks() - web0) };
  const verdict = (p: number) => (p <= TARGET_PERCENT ? 'PASS' : 'MISSED');
  console.log(
    `  ${screen.padEnd(30)} program ${result.programPercent.toFixed(1).padStart(6)} % ${verdict(result.programPercent)}` +
      `   web process ${result.webPercent.toFixed(1).padStart(6)} % ${verdict(result.webPercent)}`,
  );
  return result;
}

// A vault with one category holding a photo and a ten-second video, made through the bridge, then
// locked and opened again through the unlock form, so that the page shows the gallery.
async function openVault(app: Page): Promise<void> {
  const vaultDir = mkdtempSync(join(env.tmp, 'vault-'));
  const usbDir = mkdtempSync(join(env.tmp, 'usb-'));
  const files = mkdtempSync(join(env.tmp, 'files-'));
  const password = 'correct horse';
  const video = makeClip(files, { codec: 'h264', layout: 'index-first', seconds: 10, size: '640x360', megabits: 2 });
  await app.call('vault_init', { vaultDir, usbDir, password });
  await app.call('vault_unlock', { vaultDir, usbDir, password });
  const categoryId = await app.call('category_create', { name: 'Vacances', parentId: null, confidentiality: 'NORMAL' });
  await app.call('import_media', { categoryId, albumId: null, srcPath: makePhoto(files) });
  await app.call('import_media', { categoryId, albumId: null, srcPath: video });
  await app.call('vault_lock');
  await app.where('the end of the lock transition', "return !document.querySelector('.app-root.locking') && !!document.querySelector('.folder-pick');", Boolean);
  answerNextDialogs(vaultDir, usbDir);
  await app.clickOn('.folder-pick');
  await app.where('the unlock form', "return !!document.querySelector('.unlock-form');", Boolean);
  await app.clickOn('.folder-pick:nth-child(2)');
  await app.where('the key folder', "return document.querySelectorAll('.folder-pick-value')[1].textContent;", (t: string) => t === usbDir);
  await app.typeInto('#master-password', password + Key.Enter);
  await app.where('the category', "return document.querySelectorAll('.category-row').length;", (n: number) => n === 1);
  await app.clickOn('.category-row .nav-item');
  await app.where(
    'the two tiles drawn',
    "return [...document.querySelectorAll('.media-tile img.thumb')].filter((i) => i.complete && i.naturalWidth > 0).length;",
    (n: number) => n === 2,
  );
}

// Opens the viewer on the tile of the given kind's media (tiles are newest first: the video, then
// the photo) and waits until its picture or first frame is there.
async function openViewer(app: Page, kind: 'photo' | 'video'): Promise<void> {
  await app.execute("document.querySelectorAll('.media-tile')[arguments[0]].click();", [kind === 'video' ? 0 : 1]);
  const loaded =
    kind === 'photo'
      ? "const i = document.querySelector('.viewer-media img[src]'); return !!i && i.complete && i.naturalWidth > 0;"
      : "const v = document.querySelector('.viewer-media video[src]'); return !!v && v.readyState >= 2;";
  await app.where(`the viewer's ${kind}`, loaded, Boolean, 60_000);
}

async function main(): Promise<void> {
  const renderNode = (() => {
    try {
      return readdirSync('/dev/dri').some((e) => e.startsWith('renderD'));
    } catch {
      return false;
    }
  })();
  console.log(
    `idle window: ${SETTLE_MS / 1000} s left alone, then ${WINDOW_MS / 1000} s measured, target <= ${TARGET_PERCENT} % of one core; ` +
      `load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`,
  );
  // Without a render node the program paints on the CPU without compositing; with one, a second
  // pass sets what the program sets without one, and Mesa's software GL for the rest, to show what
  // a machine without one pays.
  const withoutNode = { LIBGL_ALWAYS_SOFTWARE: '1', WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
  const passes: [string, Record<string, string>][] = renderNode
    ? [['with a render node', {}], ['as without a render node (software GL, CPU painting, no compositing)', withoutNode]]
    : [['without a render node', {}]];
  if (!renderNode) console.log('with a render node: not measured, this machine has no /dev/dri/renderD*');
  let met = true;
  for (const [label, variables] of passes) {
    console.log(`\n${label}`);
    const app = await startApp(variables);
    try {
      const results: Idle[] = [];
      await app.where('the unlock screen', "return !!document.querySelector('.vault-shell .brand-ring');", Boolean);
      results.push(await idle('unlock screen'));
      await openVault(app);
      results.push(await idle('gallery'));
      await openViewer(app, 'photo');
      results.push(await idle('viewer, photo'));
      await app.execute("document.querySelector('.viewer-backdrop .viewer-control-button[aria-label=\"Fermer\"]').click();");
      await app.where('the viewer closed', "return !document.querySelector('.viewer-backdrop');", Boolean);
      await openViewer(app, 'video');
      await app.execute("document.querySelector('.viewer-media video').pause();");
      await app.where('the video paused', "return document.querySelector('.viewer-media video').paused;", Boolean);
      results.push(await idle('viewer, paused video'));
      met &&= results.every((r) => r.programPercent <= TARGET_PERCENT && r.webPercent <= TARGET_PERCENT);
    } finally {
      await app.end();
    }
  }
  console.log(`\nload average at the end ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  process.exitCode = met ? 0 : 1;
}

main().catch((error) => {
  console.error(error);
  process.exit(2);
});
