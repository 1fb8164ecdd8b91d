// The gallery page with 1,000, 10,000 and 50,000 media in the real window, driven as the
// end-to-end tests drive it (bench/page/run starts it inside e2e/run's display and WebDriver).
// For each size and run: the list's answer time, the time from the answer to the first painted
// tiles and until every tile on screen shows its picture, the frame times while scrolling top to
// bottom, a name search and a sort switch until painted (the first ones, which build what the
// page keeps of the list for the next ones, and the same again), the token requests made before any
// scroll, and the web process's memory (with the view open, and after the scroll, searches and
// sorts, which have drawn a thousand tiles); then the ratios of the 50,000 figures to the 1,000 ones.
//
//   bench/page/run [BUILD_DIR]            (environment: FERROLANTH_PAGE_BENCH_RUNS, default 3;
//                                          FERROLANTH_PAGE_BENCH_SIZES, default 1000,10000,50000)
import { readdirSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { startApp, xdotool } from '../../e2e/lib/app';
import { type Catalogue, makeCatalogue, unlockThroughForm } from '../../e2e/lib/catalogue';
import { changeTimed, installProbes, listParseTimed, openCategoryTimed, scrollFrames } from './page_probes';

const sizes = (process.env.FERROLANTH_PAGE_BENCH_SIZES ?? '1000,10000,50000').split(',').map(Number);
const runs = Number(process.env.FERROLANTH_PAGE_BENCH_RUNS ?? 3);
const SEARCH = 'vacances';
// The scroll: runs of frames spread from the top of the grid to its bottom, each frame moving half
// the content area's height (a brisk wheel), the same at every size.
const SCROLL_FRAMES = 40;
const SCROLL_RUNS = 5;

interface Figures {
  listAnswerMs: number;
  listParseMs: number;
  listMB: number;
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
}

function quantile(values: number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}
const median = (values: number[]) => quantile(values, 0.5);

// The web processes of the program that owns the window on this run's private display.
function webProcessMemory(): { rssMB: number; peakMB: number } {
  const windowId = xdotool('search', '--name', '^Ferrolanth$').split('\n')[0];
  const program = Number(xdotool('getwindowpid', windowId));
  const children = (pid: number) =>
    readdirSync('/proc')
      .filter((e) => /^\d+$/.test(e))
      .filter((e) => {
        try {
          const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
          return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid;
        } catch {
          return false;
        }
      })
      .map(Number);
  let rssKB = 0;
  let peakKB = 0;
  for (const pid of children(program)) {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    if (!/^Name:\s+WebKitWebProces/m.test(status)) continue;
    rssKB += Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0);
    peakKB += Number(/^VmHWM:\s+(\d+)/m.exec(status)?.[1] ?? 0);
  }
  return { rssMB: rssKB / 1024, peakMB: peakKB / 1024 };
}

async function measure(catalogue: Catalogue): Promise<Figures> {
  const app = await startApp();
  try {
    await unlockThroughForm(app, catalogue);
    await app.execute(installProbes);
    const open = await app.executeAsync<Record<string, number | boolean | string>>(openCategoryTimed);
    if ('error' in open) throw new Error(String(open.error));
    const n = (k: string) => open[k] as number;
    // A screen of tiles: the rows that the content area's height can show, each full.
    const screen = n('columns') * Math.ceil(n('viewHeight') / n('pitch'));
    const opened = webProcessMemory();
    const parsed = await app.executeAsync<{ ms: number; chars: number }>(listParseTimed);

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
      listParseMs: parsed.ms,
      listMB: parsed.chars / 1e6,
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

const rows: [string, (f: Figures) => string][] = [
  ['list answer (ms)', (f) => f.listAnswerMs.toFixed(0)],
  ['JSON.parse of the list\'s text in the page (ms)', (f) => f.listParseMs.toFixed(0)],
  ['list answer size (MB)', (f) => f.listMB.toFixed(1)],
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
  await measure(catalogues.get(Math.min(...sizes))!);
  const results = new Map<number, Figures[]>(sizes.map((s) => [s, []]));
  for (let run = 1; run <= runs; run++) {
    const byRun = new Map<number, Figures>();
    // Every other run takes the sizes largest first, so that a load of the machine that grows or
    // falls during the benchmark weighs on every size alike.
    const order = run % 2 === 1 ? sizes : [...sizes].reverse();
    for (const size of order) byRun.set(size, await measure(catalogues.get(size)!));
    for (const size of sizes) results.get(size)!.push(byRun.get(size)!);
    printTable(`run ${run} (load average ${loadavg()[0].toFixed(2)})`, new Map(sizes.map((s) => [s, byRun.get(s)!])));
  }
  const summary = new Map([...results].map(([size, all]) => [size, summarise(all, median)]));
  const least = new Map([...results].map(([size, all]) => [size, summarise(all, (v) => Math.min(...v))]));
  printTable(`median of ${runs} run(s)`, summary);

  const spread = (size: number, k: keyof Figures) => {
    const values = results.get(size)!.map((f) => f[k] as number);
    return `min ${Math.min(...values).toFixed(1)} / median ${median(values).toFixed(1)} / max ${Math.max(...values).toFixed(1)}`;
  };
  const small = Math.min(...sizes);
  const large = Math.max(...sizes);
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
      `  ${label.padEnd(18)} ${ratio.toFixed(2).padStart(6)} ${ofMedians.toFixed(2).padStart(6)}  target <= ${target}  ${ok ? 'met' : 'MISSED'}` +
        `   [${small}: ${spread(small, key)}; ${large}: ${spread(large, key)}]`,
    );
  }
  for (const size of sizes) {
    const over = results.get(size)!.filter((f) => f.tokenRequests > f.tokenLimit).length;
    met &&= over === 0;
    console.log(`  token requests at ${size}: ${over === 0 ? 'within three screens in every run' : `over three screens in ${over} run(s)`}`);
  }
  console.log(`load average at the end ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  process.exitCode = met ? 0 : 1;
}

main().catch((error) => {
  console.error(error);
  process.exit(2);
});
