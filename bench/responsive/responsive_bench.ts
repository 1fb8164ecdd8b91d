// The window while the program works, from one run in the real window (bench/responsive/run starts
// it inside e2e/run's display and WebDriver):
//   - the longest frame gap on the screen (the X server's copy of a pixel that the page changes on
//     every animation frame), and in the page, during the import of a 1 GiB video and during the
//     backup of the vault that holds it;
//   - the thumbnail's answer time on the media listener while that import runs;
//   - a command's answer time (through the page's bridge and WebDriver, as the tests call it) while
//     four clients read the whole 1 GiB stream as fast as they can, beside the same commands alone;
//   - how long a lock sent during the import of the 1 GiB video takes to empty the media tokens
//     (the thumbnail's answer turns to 403), and to stop the import.
// Each worst case beside its target on an idle machine, and the longest frame gap with nothing
// running, the yardstick of what the machine allows at that time; exit status 1 when a target is
// missed.
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { env, findWindow, rawRequest, startApp } from '../../e2e/lib/app';
import { longestGap, longestGapAt, pageFrames, startFrameProbe, stopFrameProbe, watchScreen } from '../../e2e/lib/painting';
import { readWhole } from '../../e2e/lib/readers';
import {
  endOfBackup,
  endOfImport,
  filesOf,
  openWorkingVault,
  startBackupWithTheButton,
  startImportWithTheButton,
} from '../../e2e/lib/working_vault';

const GIB = 1 << 30;
const TARGET = { frameGapMs: 100, thumbnailMs: 200, commandMs: 100, lockMs: 1000 };

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
const max = (values: number[]) => Math.max(...values);
const ms = (value: number) => `${value.toFixed(0)} ms`;

const app = await startApp();
const windowId = await findWindow('Ferrolanth');
const vault = await openWorkingVault(app, GIB);
await startFrameProbe(app);
const host = new URL(vault.origin).host;
// The gigabyte just written goes to the disk first: a save's flush would otherwise wait for it.
execFileSync('sync');

// At rest, nothing running: the yardstick of the gaps below, on this machine at this time.
let screen = watchScreen(windowId);
let started = Date.now();
await new Promise((r) => setTimeout(r, 3000));
let ended = Date.now();
const restScreen = longestGap((await screen.stop()).changes, started, ended);
const restPage = longestGap(await pageFrames(app, started), started, ended);

// Import: the screen and the page watched, the photo's thumbnail asked every 200 ms meanwhile.
const thumbToken = await app.call('request_media_token', { mediaId: vault.photoId });
screen = watchScreen(windowId);
await startImportWithTheButton(app, vault.largeVideo);
started = Date.now();
const thumbnailTimes: number[] = [];
let importing = true;
const asking = (async () => {
  while (importing) {
    const t0 = performance.now();
    const answer = await rawRequest(vault.origin, `/thumb/${thumbToken}`, { Host: host });
    if (answer.status !== 200) throw new Error(`the thumbnail answered ${answer.status}`);
    if (importing) thumbnailTimes.push(performance.now() - t0);
    await new Promise((r) => setTimeout(r, 200));
  }
})();
await endOfImport(app);
importing = false;
await asking;
ended = Date.now();
const importMs = ended - started;
const importGap = longestGapAt((await screen.stop()).changes, started, ended);
const importScreen = importGap.gap;
const importGapAt = importGap.at - started;
const importPage = longestGap(await pageFrames(app, started), started, ended);

// Backup of the vault, which now holds the video.
screen = watchScreen(windowId);
await startBackupWithTheButton(app, mkdtempSync(join(env.tmp, 'backup-')));
started = Date.now();
await endOfBackup(app);
ended = Date.now();
const backupMs = ended - started;
const backupGap = longestGapAt((await screen.stop()).changes, started, ended);
const backupScreen = backupGap.gap;
const backupGapAt = backupGap.at - started;
const backupPage = longestGap(await pageFrames(app, started), started, ended);

// Commands alone, then while four readers take the whole video; the import's and the backup's
// gigabytes are flushed to the disk first, which a save's flush would otherwise wait for, and the
// frame probe goes, whose repaints would slow the page's handling of the answers.
execFileSync('sync');
await stopFrameProbe(app);
const [video] = (await app.call('media_list', { categoryId: vault.categoryId })).filter((m) => m.kind === 'video');
const COMMANDS = [
  ['category_list', {}],
  ['media_set_rating', { mediaId: video.id, rating: 3 }],
  ['tag_list', {}],
] as const;
type Timed = { command: string; ms: number };
const commands = async () => {
  const times: Timed[] = [];
  for (const [command, args] of COMMANDS) {
    const t0 = performance.now();
    const outcome = await app.invoke(command, args);
    if ('err' in outcome) throw new Error(`${command}: ${outcome.err}`);
    times.push({ command, ms: performance.now() - t0 });
  }
  return times;
};
const alone: Timed[] = [];
for (let i = 0; i < 5; i += 1) alone.push(...(await commands()));
const streamToken = await app.call('request_media_token', { mediaId: video.id });
const readers = readWhole(vault.origin, `/stream/${streamToken}`, 4);
await readers.started;
const underReaders: Timed[] = [];
let reading = true;
void readers.finished.then(() => (reading = false));
while (reading) {
  const times = await commands();
  if (reading) underReaders.push(...times);
}
// Each command's median, alone and under the readers.
const perCommand = COMMANDS.map(([command]) => {
  const of = (list: Timed[]) => ms(median(list.filter((t) => t.command === command).map((t) => t.ms)));
  return `${command} ${of(alone)} / ${of(underReaders)}`;
}).join(', ');
const aloneMs = alone.map((t) => t.ms);
const underMs = underReaders.map((t) => t.ms);
await readers.finished;

// A lock while the video is imported a second time, once its encryption has begun.
const objects = () => filesOf(join(vault.vaultDir, 'objects')).length;
const objectsBefore = objects();
await app.execute(
  `window.__imported = undefined;
   window.__FERROLANTH__.invoke('import_media', { categoryId: arguments[0], albumId: null, srcPath: arguments[1] })
     .then(() => (window.__imported = Date.now()), () => (window.__imported = Date.now()));
   return null;`,
  [vault.categoryId, vault.largeVideo],
);
while (objects() === objectsBefore) await new Promise((r) => setTimeout(r, 10));
const lockSent = Date.now();
const locking = app.invoke('vault_lock');
while ((await rawRequest(vault.origin, `/thumb/${thumbToken}`, { Host: host })).status !== 403) {
  /* asked again at once */
}
const lockMs = Date.now() - lockSent;
await locking;
let importStopped: number | null = null;
while ((importStopped = await app.execute<number | null>('return window.__imported || null;')) === null) {
  await new Promise((r) => setTimeout(r, 10));
}
const stopMs = importStopped - lockSent;
await app.end();

const rows: [string, string, number, number][] = [
  [`longest frame gap on screen, import of 1 GiB (${ms(importMs)}; from ${ms(importGapAt)} in; in the page ${ms(importPage)})`,
    ms(importScreen), importScreen, TARGET.frameGapMs],
  [`longest frame gap on screen, backup of ${(GIB / 2 ** 20).toFixed(0)} MiB+ (${ms(backupMs)}; from ${ms(backupGapAt)} in; in the page ${ms(backupPage)})`,
    ms(backupScreen), backupScreen, TARGET.frameGapMs],
  [`thumbnail answer during the import (${thumbnailTimes.length} asked, median ${ms(median(thumbnailTimes))})`,
    ms(max(thumbnailTimes)), max(thumbnailTimes), TARGET.thumbnailMs],
  [`command answer under four fast stream readers (${underMs.length} calls, median ${ms(median(underMs))}; ` +
    `alone: median ${ms(median(aloneMs))}, max ${ms(max(aloneMs))}; medians alone / under readers: ${perCommand})`,
    ms(max(underMs)), max(underMs), TARGET.commandMs],
  [`lock during the import of 1 GiB, until the tokens are gone (the import stopped ${ms(stopMs)} after the lock was sent)`,
    ms(lockMs), lockMs, TARGET.lockMs],
];
console.log(`load average at the end: ${loadavg().map((l) => l.toFixed(2)).join(' ')} (targets hold on an idle machine)`);
console.log(`at rest, nothing running (3 s): longest frame gap on screen ${ms(restScreen)}, in the page ${ms(restPage)}`);
let missed = false;
for (const [what, shown, value, target] of rows) {
  const ok = value <= target;
  missed ||= !ok;
  console.log(`${ok ? 'ok  ' : 'MISS'} ${what}: ${shown} (target ${target} ms)`);
}
process.exit(missed ? 1 : 0);
