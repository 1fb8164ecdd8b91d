// The gallery page with 1,000, 10,000, 50,000 and 100,000 media in the real window, driven as the
// end-to-end tests drive it (bench/page/run starts it inside e2e/run's display and WebDriver).
// For each size and run, in one session: the list's answer time, the time from the click on the
// category and from the answer to the first painted tiles and until every tile on screen shows its
// picture, the frame times while scrolling top to bottom, a name search and a sort switch until
// painted (the first ones, which build what the page keeps of the list for the next ones, and the
// same again), the token requests made before any scroll, and the web process's memory (with the
// view open, and after the scroll, searches and sorts, which have drawn a thousand tiles). In a
// second session, what a user's browsing leaves in the web process: its memory at the first
// painted screen, after 200 screens down and back, after 100 steps in the viewer and once the
// viewer is closed; then the yardstick of the list answer, JSON.parse of the same answer text in
// that page. Then the ratios of the 50,000 figures to the 1,000 ones, and the absolute targets of
// what a user waits for: the list answer at 50,000 against its yardstick, click to first tiles
// at 50,000 and 100,000, and the memory that browsing 50,000 media takes and gives back.
//
//   bench/page/run [BUILD_DIR]            (environment: FERROLANTH_PAGE_BENCH_RUNS, default 3;
//                                          FERROLANTH_PAGE_BENCH_SIZES, default 1000,10000,50000,100000)
import { execFileSync } from 'node:child_process';
import { readFileSync, statSync } from 'node:fs';
import { loadavg } from 'node:os';
import { dirname, join } from 'node:path';
import { env, startApp, windowProcesses } from '../../e2e/lib/app';
import { type Catalogue, makeCatalogue, unlockThroughForm } from '../../e2e/lib/catalogue';
import type { Page } from '../../e2e/lib/page';
import {
  bulkRateTimed,
  changeTimed,
  closeViewer,
  installChangeProbes,
  installProbes,
  listParseTimed,
  openCategoryTimed,
  openViewer,
  scrollFrames,
  scrollScreens,
  stepViewer,
  viewerStarTimed,
} from './page_probes';

const sizes = (process.env.FERROLANTH_PAGE_BENCH_SIZES ?? '1000,10000,50000,100000').split(',').map(Number);
const runs = Number(process.env.FERROLANTH_PAGE_BENCH_RUNS ?? 3);
// With "change", only the change session runs (at the sizes of CHANGE_SIZES among those asked).
const changeOnly = process.env.FERROLANTH_PAGE_BENCH_ONLY === 'change';
const SEARCH = 'vacances';
// The scroll: runs of frames spread from the top of the grid to its bottom, each frame moving half
// the content area's height (a brisk wheel), the same at every size.
const SCROLL_FRAMES = 40;
const SCROLL_RUNS = 5;
// The browsing whose memory is measured: screens paged down and back, a screen at a time, then
// steps in the viewer; each step waits for its pictures for at most this long.
const BROWSE_SCREENS = 200;
const BROWSE_CHUNK = 20;
const VIEWER_STEPS = 100;
const PATIENCE_MS = 2000;
// After the viewer closes, the time given to the web process to hand back what it let go (its
// collector and allocator work on timers) before its memory is read.
const SETTLE_MS = 5000;

// The absolute targets. The list answer at ANSWER_SIZE within ANSWER_TO_PARSE times JSON.parse of
// its own text in the same page; from the click on the category to its first painted tiles within
// FIRST_TILE_MS at each of FIRST_TILE_SIZES; browsing BROWSE_SIZE media grows the web process by
// at most BROWSE_GROWTH_MB above its first painted screen, and the viewer closed, it is back within
// CLOSED_GROWTH_MB of it.
const RATIO_SIZE = 50_000;
const ANSWER_SIZE = 50_000;
const ANSWER_TO_PARSE = 2;
const FIRST_TILE_SIZES = [50_000, 100_000];
const FIRST_TILE_MS = 1500;
const BROWSE_SIZE = 50_000;
const BROWSE_GROWTH_MB = 350;
const CLOSED_GROWTH_MB = 100;
// A change at CHANGE_SIZES, in a third session: a star clicked in the viewer, painted within
// STAR_TO_YARDSTICK times the change's answer + the reloaded list's answer + JSON.parse of that list,
// STAR_CLICKS times; and a bulk rating of BULK_COUNT media, its calls answered within
// BULK_TO_FLOOR times as many floors of a save: sealing, writing and flushing a file of the
// snapshot's size in the vault's folder (bench/tools/save_floor.cpp, FLOOR_RUNS times, the median).
const CHANGE_SIZES = [50_000, 100_000];
const STAR_CLICKS = 3;
const STAR_TO_YARDSTICK = 1.3;
const BULK_COUNT = 20;
const BULK_TO_FLOOR = 1.3;
const FLOOR_RUNS = 5;
const CHANGE_PATIENCE_MS = 120_000;
const SNAPSHOT_FILE = 'vault.db.enc';
const SEAL_OVERHEAD = 40;

interface Figures {
  listAnswerMs: number;
  listParseMs: number;
  listMB: number;
  clickToFirstPaintMs: number;
  firstPaintMs: number;
  firstCommitMs: number;
  thumbsMs: number;
  thumbsComplete: boolean;
  scrollMedianMs: number;
  scrollP90Ms: number;
  searchMs: number;
  searchAgainMs: number;
  sortMs: number;
  sortAgainMs: number;
  tokenRequests: number;
  tokenLimit: number;
  tilesInDom: number;
  webRssOpenMB: number;
  webRssMB: number;
  webPeakMB: number;
  rssFirstPaintMB: number;
  rssScrolledMB: number;
  rssViewerMB: number;
  rssViewerClosedMB: number;
  screensMoved: number;
  lateSteps: number;
}

// The figures of the browsing session (browse), and those of the first one (measure).
type BrowseKey = 'listParseMs' | 'listMB' | 'rssFirstPaintMB' | 'rssScrolledMB' | 'rssViewerMB' | 'rssViewerClosedMB' | 'screensMoved' | 'lateSteps';
type Browsed = Pick<Figures, BrowseKey>;
type Measured = Omit<Figures, BrowseKey>;

function quantile(values: number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}
const median = (values: number[]) => quantile(values, 0.5);

// The memory of the web processes of the program that owns the window on this run's display.
function webProcessMemory(): { rssMB: number; peakMB: number } {
  let rssKB = 0;
  let peakKB = 0;
  for (const pid of windowProcesses().web) {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    rssKB += Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0);
    peakKB += Number(/^VmHWM:\s+(\d+)/m.exec(status)?.[1] ?? 0);
  }
  return { rssMB: rssKB / 1024, peakMB: peakKB / 1024 };
}

// A script's answer, or the error it answered.
function checked<T extends object>(answer: T | { error: string }): T {
  if ('error' in answer) throw new Error(String(answer.error));
  return answer;
}

async function openCategory(app: Page, keepText: boolean): Promise<Record<string, number | boolean | string>> {
  await app.execute(installProbes, [keepText]);
  return checked(await app.executeAsync<Record<string, number | boolean | string>>(openCategoryTimed));
}

async function measure(catalogue: Catalogue): Promise<Measured> {
  const app = await startApp();
  try {
    await unlockThroughForm(app, catalogue);
    const open = await openCategory(app, false);
    const n = (k: string) => open[k] as number;
    // A screen of tiles: the rows that the content area's height can show, each full.
    const screen = n('columns') * Math.ceil(n('viewHeight') / n('pitch'));
    const opened = webProcessMemory();

    const scroll = await app.executeAsync<{ times: number[] }>(scrollFrames, [n('viewHeight') / 2, SCROLL_FRAMES, SCROLL_RUNS]);

    const searches: number[] = [];
    const sorts: number[] = [];
    for (let k = 0; k < 3; k++) {
      searches.push((await app.executeAsync<{ ms: number }>(changeTimed, ['.search-input', SEARCH, 'input'])).ms);
      await app.executeAsync(changeTimed, ['.search-input', '', 'input']);
      sorts.push((await app.executeAsync<{ ms: number }>(changeTimed, ['select[aria-label="Tri"]', 'name', 'change'])).ms);
      await app.executeAsync(changeTimed, ['select[aria-label="Tri"]', 'recent', 'change']);
    }
    const memory = webProcessMemory();
    return {
      listAnswerMs: n('answered') - n('requested'),
      clickToFirstPaintMs: n('firstPaint') - n('clicked'),
      firstPaintMs: n('firstPaint') - n('answered'),
      firstCommitMs: n('committed') - n('answered'),
      thumbsMs: n('allThumbs') - n('answered'),
      thumbsComplete: open.thumbsComplete as boolean,
      scrollMedianMs: median(scroll.times),
      scrollP90Ms: quantile(scroll.times, 0.9),
      searchMs: searches[0],
      searchAgainMs: median(searches.slice(1)),
      sortMs: sorts[0],
      sortAgainMs: median(sorts.slice(1)),
      tokenRequests: n('tokenRequests'),
      tokenLimit: 3 * screen,
      tilesInDom: n('tilesInDom'),
      webRssOpenMB: opened.rssMB,
      webRssMB: memory.rssMB,
      webPeakMB: memory.peakMB,
    };
  } finally {
    await app.end();
  }
}

// The second session: the category opened, its memory at the first painted screen; 200 screens
// down and back; the viewer opened on the first tile and stepped 100 media on; the viewer closed.
// Last, when nothing else is measured any more, the yardstick of the list answer, whose text the
// probes kept from the open (the same weight in every memory reading of the session).
async function browse(catalogue: Catalogue): Promise<Browsed> {
  const app = await startApp();
  try {
    await unlockThroughForm(app, catalogue);
    await openCategory(app, true);
    const firstPaint = webProcessMemory();
    let moved = 0;
    let late = 0;
    const page = async (screens: number) => {
      for (let left = screens; left !== 0; ) {
        const chunk = Math.sign(left) * Math.min(BROWSE_CHUNK, Math.abs(left));
        const step = checked(await app.executeAsync<{ moved: number; late: number }>(scrollScreens, [chunk, PATIENCE_MS]));
        late += step.late;
        if (screens > 0) moved += step.moved;
        if (step.moved !== chunk) break;
        left -= chunk;
      }
    };
    await page(BROWSE_SCREENS);
    await page(-moved);
    const scrolled = webProcessMemory();
    const viewer = checked(await app.executeAsync<{ open: boolean; settled: boolean }>(openViewer, [PATIENCE_MS]));
    if (!viewer.open) throw new Error('the viewer did not open');
    if (!viewer.settled) late += 1;
    for (let left = VIEWER_STEPS; left > 0; left -= BROWSE_CHUNK) {
      late += checked(await app.executeAsync<{ late: number }>(stepViewer, [Math.min(BROWSE_CHUNK, left), PATIENCE_MS])).late;
    }
    const stepped = webProcessMemory();
    checked(await app.executeAsync<{ closed: boolean }>(closeViewer));
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
    const closed = webProcessMemory();
    const parsed = checked(await app.executeAsync<{ ms: number; chars: number }>(listParseTimed));
    return {
      listParseMs: parsed.ms,
      listMB: parsed.chars / 1e6,
      rssFirstPaintMB: firstPaint.rssMB,
      rssScrolledMB: scrolled.rssMB,
      rssViewerMB: stepped.rssMB,
      rssViewerClosedMB: closed.rssMB,
      screensMoved: moved,
      lateSteps: late,
    };
  } finally {
    await app.end();
  }
}

const verdict = (ok: boolean) => (ok ? 'PASS' : 'MISSED');

interface ChangeAnswer {
  clicked: number;
  painted: number;
  calls: number;
  firstRequested: number;
  lastAnswered: number;
  changeMs: number;
  listRequested: number;
  listAnswered: number;
  parseMs: number;
}

interface Changed {
  // Per star click: click to painted, and its yardstick.
  starMs: number[];
  starYardstickMs: number[];
  starChangeMs: number[];
  starListMs: number[];
  starParseMs: number[];
  bulkCallsMs: number;
  bulkPaintedMs: number;
  floorMs: number;
  snapshotMB: number;
}

// What cannot be gone below for one save of this vault: bench/tools/save_floor.cpp on a file of
// the size of its snapshot's plaintext, in its folder (the median of its runs).
function saveFloor(vaultDir: string): { ms: number; bytes: number } {
  const bytes = statSync(join(vaultDir, SNAPSHOT_FILE)).size - SEAL_OVERHEAD;
  const tool = join(dirname(env.binary), '..', 'bench', 'ferrolanth-save-floor');
  const out = execFileSync(tool, [vaultDir, String(bytes), String(FLOOR_RUNS)], { encoding: 'utf8', timeout: 120_000 });
  return { ms: median((JSON.parse(out) as { ms: number[] }).ms), bytes };
}

// The third session: the category opened, the viewer on its first tile and a star clicked
// STAR_CLICKS times, each until painted; the viewer closed, then a bulk rating of BULK_COUNT media
// until their tiles are painted; last, with the window idle, the floor of a save of this vault.
async function change(catalogue: Catalogue): Promise<Changed> {
  const app = await startApp();
  try {
    await unlockThroughForm(app, catalogue);
    await openCategory(app, false);
    await app.execute(installChangeProbes);
    const viewer = checked(await app.executeAsync<{ open: boolean; settled: boolean }>(openViewer, [PATIENCE_MS]));
    if (!viewer.open) throw new Error('the viewer did not open');
    const stars: ChangeAnswer[] = [];
    for (let k = 0; k < STAR_CLICKS; k++) {
      stars.push(checked(await app.executeAsync<ChangeAnswer>(viewerStarTimed, [CHANGE_PATIENCE_MS])));
    }
    checked(await app.executeAsync<{ closed: boolean }>(closeViewer));
    const bulk = checked(await app.executeAsync<ChangeAnswer>(bulkRateTimed, [BULK_COUNT, CHANGE_PATIENCE_MS]));
    if (bulk.calls !== BULK_COUNT) throw new Error(`the bulk rating made ${bulk.calls} calls`);
    const floor = saveFloor(catalogue.vaultDir);
    return {
      starMs: stars.map((a) => a.painted - a.clicked),
      starYardstickMs: stars.map((a) => a.changeMs + (a.listAnswered - a.listRequested) + a.parseMs),
      starChangeMs: stars.map((a) => a.changeMs),
      starListMs: stars.map((a) => a.listAnswered - a.listRequested),
      starParseMs: stars.map((a) => a.parseMs),
      bulkCallsMs: bulk.lastAnswered - bulk.clicked,
      bulkPaintedMs: bulk.painted - bulk.clicked,
      floorMs: floor.ms,
      snapshotMB: floor.bytes / 1e6,
    };
  } finally {
    await app.end();
  }
}

// The change session's figures per size and run, and their targets on the medians of the runs.
function changeTargets(results: Map<number, Changed[]>): boolean {
  let met = true;
  const ms = (v: number) => v.toFixed(0).padStart(7);
  for (const [size, all] of results) {
    console.log(`\na change at ${size.toLocaleString('en-US')} media (snapshot ${all[0].snapshotMB.toFixed(1)} MB)`);
    console.log('  run  star: click to painted   change   list answer   JSON.parse   yardstick   ratio | bulk of 20: calls   painted   20 floors   ratio   floor');
    all.forEach((c, run) => {
      c.starMs.forEach((star, k) => {
        const bulk = k === 0 ? `${ms(c.bulkCallsMs)}   ${ms(c.bulkPaintedMs)}   ${ms(BULK_COUNT * c.floorMs)}   ${(c.bulkCallsMs / (BULK_COUNT * c.floorMs)).toFixed(2).padStart(5)}   ${ms(c.floorMs)}` : '';
        console.log(
          `  ${String(run + 1).padStart(3)}  ${ms(star).padStart(20)}   ${ms(c.starChangeMs[k])}   ${ms(c.starListMs[k]).padStart(11)}   ${ms(c.starParseMs[k]).padStart(10)}   ` +
            `${ms(c.starYardstickMs[k]).padStart(9)}   ${(star / c.starYardstickMs[k]).toFixed(2).padStart(5)} | ${bulk}`,
        );
      });
    });
    const starRatios = all.flatMap((c) => c.starMs.map((star, k) => star / c.starYardstickMs[k]));
    const starMedian = median(all.flatMap((c) => c.starMs));
    const starOk = median(starRatios) <= STAR_TO_YARDSTICK;
    console.log(
      `  viewer star painted: median ${starMedian.toFixed(0)} ms, ${median(starRatios).toFixed(2)} x its yardstick ` +
        `(change + list answer + JSON.parse), target <= ${STAR_TO_YARDSTICK} x  ${verdict(starOk)}   ` +
        `[ratios min ${Math.min(...starRatios).toFixed(2)} / max ${Math.max(...starRatios).toFixed(2)}]`,
    );
    const bulkRatios = all.map((c) => c.bulkCallsMs / (BULK_COUNT * c.floorMs));
    const bulkOk = median(bulkRatios) <= BULK_TO_FLOOR;
    console.log(
      `  bulk rating of ${BULK_COUNT}: median ${median(all.map((c) => c.bulkCallsMs)).toFixed(0)} ms until its last call answered, ` +
        `${median(bulkRatios).toFixed(2)} x ${BULK_COUNT} floors of ${median(all.map((c) => c.floorMs)).toFixed(0)} ms, ` +
        `target <= ${BULK_TO_FLOOR} x  ${verdict(bulkOk)}   [painted after the reload: median ${median(all.map((c) => c.bulkPaintedMs)).toFixed(0)} ms]`,
    );
    met &&= starOk && bulkOk;
  }
  return met;
}


// What a user waits for, against absolute targets, on the medians of the runs (what a user meets
// most often; min / median / max beside): each printed for the sizes of this run that it names.
function absoluteTargets(results: Map<number, Figures[]>): boolean {
  const values = (size: number, pick: (f: Figures) => number) => results.get(size)!.map(pick);
  const spread = (v: number[], digits = 0) =>
    `min ${Math.min(...v).toFixed(digits)} / median ${median(v).toFixed(digits)} / max ${Math.max(...v).toFixed(digits)}`;
  let met = true;
  const line = (ok: boolean, text: string) => {
    met &&= ok;
    console.log(`  ${text}  ${verdict(ok)}`);
  };
  console.log('\nabsolute targets (medians of the runs)');
  if (results.has(ANSWER_SIZE)) {
    const answer = values(ANSWER_SIZE, (f) => f.listAnswerMs);
    const parse = values(ANSWER_SIZE, (f) => f.listParseMs);
    const ratio = median(answer) / median(parse);
    line(
      ratio <= ANSWER_TO_PARSE,
      `list answer at ${ANSWER_SIZE.toLocaleString('en-US')}: ${median(answer).toFixed(0)} ms, JSON.parse of its text ` +
        `${median(parse).toFixed(0)} ms, ${ratio.toFixed(2)} x, target <= ${ANSWER_TO_PARSE} x   ` +
        `[answer ${spread(answer)}; parse ${spread(parse)}]`,
    );
  }
  for (const size of FIRST_TILE_SIZES.filter((s) => results.has(s))) {
    const v = values(size, (f) => f.clickToFirstPaintMs);
    line(
      median(v) <= FIRST_TILE_MS,
      `click to first tiles at ${size.toLocaleString('en-US')}: ${median(v).toFixed(0)} ms, target <= ${FIRST_TILE_MS} ms   [${spread(v)}]`,
    );
  }
  if (results.has(BROWSE_SIZE)) {
    const at = (pick: (f: Figures) => number) => values(BROWSE_SIZE, pick);
    const base = at((f) => f.rssFirstPaintMB);
    console.log(`  web process at ${BROWSE_SIZE.toLocaleString('en-US')}, at the first painted screen: ${median(base).toFixed(0)} MB   [${spread(base)}]`);
    const above: [string, (f: Figures) => number, number][] = [
      [`after ${BROWSE_SCREENS} screens down and back`, (f) => f.rssScrolledMB - f.rssFirstPaintMB, BROWSE_GROWTH_MB],
      [`after ${VIEWER_STEPS} steps in the viewer`, (f) => f.rssViewerMB - f.rssFirstPaintMB, BROWSE_GROWTH_MB],
      ['once the viewer is closed', (f) => f.rssViewerClosedMB - f.rssFirstPaintMB, CLOSED_GROWTH_MB],
    ];
    for (const [label, pick, target] of above) {
      const v = at(pick);
      line(median(v) <= target, `  ${label}: ${median(v) >= 0 ? '+' : ''}${median(v).toFixed(0)} MB, target <= +${target} MB   [${spread(v)}]`);
    }
  }
  return met;
}

const rows: [string, (f: Figures) => string][] = [
  ['list answer (ms)', (f) => f.listAnswerMs.toFixed(0)],
  ['JSON.parse of the list\'s text in the page (ms)', (f) => f.listParseMs.toFixed(0)],
  ['list answer size (MB)', (f) => f.listMB.toFixed(1)],
  ['click to first painted tiles (ms)', (f) => f.clickToFirstPaintMs.toFixed(0)],
  ['answer to first painted tiles (ms)', (f) => f.firstPaintMs.toFixed(0)],
  ['  of which until the tiles are in the DOM (ms)', (f) => f.firstCommitMs.toFixed(0)],
  ['answer to every thumbnail on screen (ms)', (f) => f.thumbsMs.toFixed(0) + (f.thumbsComplete ? '' : ' (timed out)')],
  ['scroll frame median (ms)', (f) => f.scrollMedianMs.toFixed(1)],
  ['scroll frame p90 (ms)', (f) => f.scrollP90Ms.toFixed(1)],
  [`name search "${SEARCH}" until painted (ms)`, (f) => f.searchMs.toFixed(0)],
  ['  the same search again (ms)', (f) => f.searchAgainMs.toFixed(0)],
  ['sort switch to "Nom (A-Z)" until painted (ms)', (f) => f.sortMs.toFixed(0)],
  ['  the same switch again (ms)', (f) => f.sortAgainMs.toFixed(0)],
  ['token requests before scrolling (limit: 3 screens)', (f) => `${f.tokenRequests} (${f.tokenLimit})`],
  ['tiles in the DOM', (f) => String(f.tilesInDom)],
  ['web process RSS with the view open (MB)', (f) => f.webRssOpenMB.toFixed(0)],
  ['web process RSS after scroll, search, sort (MB)', (f) => f.webRssMB.toFixed(0)],
  ['web process peak RSS (MB)', (f) => f.webPeakMB.toFixed(0)],
  ['browsing: web RSS at the first painted screen (MB)', (f) => f.rssFirstPaintMB.toFixed(0)],
  [`  after ${BROWSE_SCREENS} screens down and back (MB)`, (f) => f.rssScrolledMB.toFixed(0)],
  [`  after ${VIEWER_STEPS} steps in the viewer (MB)`, (f) => f.rssViewerMB.toFixed(0)],
  [`  ${SETTLE_MS / 1000} s after the viewer closed (MB)`, (f) => f.rssViewerClosedMB.toFixed(0)],
  ['  screens paged down; steps not drawn in 2 s', (f) => `${f.screensMoved}; ${f.lateSteps}`],
];

function printTable(title: string, bySize: Map<number, Figures>): void {
  const width = Math.max(...rows.map(([label]) => label.length));
  console.log(`\n${title}`);
  console.log(`${''.padEnd(width)}  ${[...bySize.keys()].map((s) => s.toLocaleString('en-US').padStart(12)).join('')}`);
  for (const [label, cell] of rows) {
    console.log(`${label.padEnd(width)}  ${[...bySize.values()].map((f) => cell(f).padStart(12)).join('')}`);
  }
}

// Per figure, one value of the runs (the median, or the least).
function summarise(all: Figures[], pickOf: (values: number[]) => number): Figures {
  const pick = (k: keyof Figures) => pickOf(all.map((f) => f[k] as number));
  const out = { ...all[0] };
  for (const k of Object.keys(out) as (keyof Figures)[]) {
    if (typeof out[k] === 'number') (out as Record<string, unknown>)[k] = pick(k);
  }
  out.thumbsComplete = all.every((f) => f.thumbsComplete);
  return out;
}

async function main(): Promise<void> {
  console.log(`page benchmark: sizes ${sizes.join(', ')}, ${runs} run(s); load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  const catalogues = new Map<number, Catalogue>();
  for (const size of sizes) {
    const started = Date.now();
    catalogues.set(size, makeCatalogue(size));
    console.log(`catalogue of ${size} media made in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  }
  // The first program of a run fills the private caches of e2e/run's setting (fonts, the web
  // view's own): one session that is not counted.
  if (!changeOnly) await measure(catalogues.get(Math.min(...sizes))!);
  const results = new Map<number, Figures[]>(sizes.map((s) => [s, []]));
  const changes = new Map<number, Changed[]>(sizes.filter((s) => CHANGE_SIZES.includes(s)).map((s) => [s, []]));
  for (let run = 1; run <= runs; run++) {
    const byRun = new Map<number, Figures>();
    // Every other run takes the sizes largest first, so that a load of the machine that grows or
    // falls during the benchmark weighs on every size alike.
    const order = run % 2 === 1 ? sizes : [...sizes].reverse();
    for (const size of order) {
      const catalogue = catalogues.get(size)!;
      if (!changeOnly) byRun.set(size, { ...(await measure(catalogue)), ...(await browse(catalogue)) });
      if (changes.has(size)) changes.get(size)!.push(await change(catalogue));
    }
    if (changeOnly) continue;
    for (const size of sizes) results.get(size)!.push(byRun.get(size)!);
    printTable(`run ${run} (load average ${loadavg()[0].toFixed(2)})`, new Map(sizes.map((s) => [s, byRun.get(s)!])));
  }
  if (changeOnly) {
    process.exitCode = changeTargets(changes) ? 0 : 1;
    return;
  }
  const summary = new Map([...results].map(([size, all]) => [size, summarise(all, median)]));
  const least = new Map([...results].map(([size, all]) => [size, summarise(all, (v) => Math.min(...v))]));
  printTable(`median of ${runs} run(s)`, summary);

  const spread = (size: number, k: keyof Figures) => {
    const values = results.get(size)!.map((f) => f[k] as number);
    return `min ${Math.min(...values).toFixed(1)} / median ${median(values).toFixed(1)} / max ${Math.max(...values).toFixed(1)}`;
  };
  const small = Math.min(...sizes);
  // The ratios compare 50,000 media with 1,000, the sizes their targets were set for; the largest
  // size stands in when 50,000 is not run.
  const large = sizes.includes(RATIO_SIZE) ? RATIO_SIZE : Math.max(...sizes);
  const ratios: [string, keyof Figures, number][] = [
    ['first paint', 'firstPaintMs', 1.5],
    ['scroll frame p90', 'scrollP90Ms', 1.5],
    ['name search', 'searchMs', 3],
    ['sort switch', 'sortMs', 3],
    ['search again', 'searchAgainMs', 3],
    ['sort again', 'sortAgainMs', 3],
    ['web RSS, view open', 'webRssOpenMB', 2],
    ['web RSS at the end', 'webRssMB', 2],
  ];
  // As in the C++ benchmarks, a ratio compares the least disturbed runs (the minima over the runs)
  // on a shared machine; the ratio of the medians is printed beside it.
  console.log(`\nratios ${large.toLocaleString('en-US')} / ${small.toLocaleString('en-US')} (of the minima; of the medians)`);
  let met = true;
  for (const [label, key, target] of ratios) {
    const ratio = (least.get(large)![key] as number) / (least.get(small)![key] as number);
    const ofMedians = (summary.get(large)![key] as number) / (summary.get(small)![key] as number);
    const ok = ratio <= target;
    met &&= ok;
    console.log(
      `  ${label.padEnd(18)} ${ratio.toFixed(2).padStart(6)} ${ofMedians.toFixed(2).padStart(6)}  target <= ${target}  ${verdict(ok)}` +
        `   [${small}: ${spread(small, key)}; ${large}: ${spread(large, key)}]`,
    );
  }
  for (const size of sizes) {
    const over = results.get(size)!.filter((f) => f.tokenRequests > f.tokenLimit).length;
    met &&= over === 0;
    console.log(`  token requests at ${size}: ${over === 0 ? 'within three screens in every run' : `over three screens in ${over} run(s)`}`);
  }
  met = absoluteTargets(results) && met;
  met = changeTargets(changes) && met;
  console.log(`load average at the end ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  process.exitCode = met ? 0 : 1;
}

main().catch((error) => {
  console.error(error);
  process.exit(2);
});
