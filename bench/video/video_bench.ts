// Video start and seek in the window's web view: the media listener against a plain range server
// on loopback that serves the same files unencrypted and uncapped (the yardstick), timed the same
// way in the same run. bench/video/run starts it inside e2e/run's display and WebDriver.
//
// Four files of moving test pictures: H.264 in MP4 and VP9 in WebM, each with its index first
// (faststart, Cues first) and at its end (ffmpeg's default). For each file and run, one <video> per
// server, in turns: the time from setting its source to its first painted frame, then the time from
// a seek to 60 % of the file to the first frame painted there, with a query that differs at every
// run, so that nothing is reused from an earlier load. The page's own security policy admits no
// media server but the listener, so the program is a development build (bench/video/run makes
// it), whose window may show a page from the development address: this script serves a blank
// page there and the plain files beside it. The vault is made from the program's own page, then
// the window moves to the blank page, from which both servers are reached, each from another
// origin, in one document of the same web view.
//
//   bench/video/run [BUILD_DIR]          (environment: FERROLANTH_VIDEO_BENCH_RUNS, default 5;
//                                         FERROLANTH_VIDEO_BENCH_SECONDS, default 60)
import { createReadStream, mkdtempSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { env } from '../../e2e/lib/app';
import { Page } from '../../e2e/lib/page';
import { Session } from '../../e2e/lib/webdriver';
import { type ClipCodec, type ClipLayout, makeClip } from '../../e2e/lib/media';

const runs = Number(process.env.FERROLANTH_VIDEO_BENCH_RUNS ?? 5);
const seconds = Number(process.env.FERROLANTH_VIDEO_BENCH_SECONDS ?? 60);
const TARGET = 1.3;

interface Clip {
  label: string;
  path: string;
  mime: string;
  id: string;
  token: string;
}

// The development address the program's page comes from (app/ferrolanth.conf.json, "devUrl").
const DEV_PORT = 1420;

// The page at the development address and the yardstick: GET and HEAD of the files by name,
// whole (200) or one byte range (206), with the headers the listener sends, streamed from the
// file as the socket takes it, kept alive.
function plainRangeServer(files: Map<string, Clip>): Promise<{ origin: string; close: () => void }> {
  const server = createServer((req, res) => {
    const pathname = new URL(req.url ?? '/', 'http://x').pathname;
    if (pathname === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end('<!doctype html><title>Ferrolanth</title><body></body>');
      return;
    }
    const clip = files.get(pathname);
    if (!clip) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    const size = statSync(clip.path).size;
    let start = 0;
    let end = size - 1;
    let status = 200;
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
    if (range && (range[1] || range[2])) {
      if (range[1]) {
        start = Number(range[1]);
        if (range[2]) end = Math.min(size - 1, Number(range[2]));
      } else {
        start = Math.max(0, size - Number(range[2]));
      }
      status = start < size ? 206 : 200;
      if (status === 200) [start, end] = [0, size - 1];
    }
    const headers: Record<string, string> = {
      'Accept-Ranges': 'bytes',
      'Content-Length': String(end - start + 1),
      'Content-Type': clip.mime,
      'Cache-Control': 'no-store',
    };
    if (status === 206) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
    res.writeHead(status, headers);
    if (req.method === 'HEAD') res.end();
    else createReadStream(clip.path, { start, end }).pipe(res);
  });
  server.keepAliveTimeout = 5_000;
  // Every address, so that "localhost" reaches it whichever address family it resolves to.
  return new Promise((resolve) =>
    server.listen(DEV_PORT, '::', () =>
      resolve({ origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, close: () => server.close() }),
    ),
  );
}

interface Timing {
  firstFrameMs: number;
  seekMs: number;
  frames: string; // how a painted frame was observed
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main(): Promise<void> {
  const files = new Map<string, Clip>();
  const plain = await plainRangeServer(files);
  try {
    const app = new Page(await Session.start(env.webdriver, env.binary));
    try {
      await app.navigate('ferrolanth://localhost/index.html');
      await app.where('the page with its bridge', "return typeof window.__FERROLANTH__ === 'object';", Boolean);
      await measureAll(app, files, plain.origin);
    } finally {
      await app.end();
    }
  } finally {
    plain.close();
  }
}

async function measureAll(app: Page, files: Map<string, Clip>, plainOrigin: string): Promise<void> {
  const dir = mkdtempSync(join(env.tmp, 'video-bench-'));
  await app.call('vault_init', { vaultDir: join(dir, 'vault'), usbDir: join(dir, 'usb'), password: 'bench' });
  await app.call('vault_unlock', { vaultDir: join(dir, 'vault'), usbDir: join(dir, 'usb'), password: 'bench' });
  const categoryId = await app.call('category_create', { name: 'Vidéos', parentId: null, confidentiality: 'NORMAL' });

  const clips: Clip[] = [];
  for (const codec of ['h264', 'vp9'] as ClipCodec[]) {
    for (const layout of ['index-first', 'index-at-end'] as ClipLayout[]) {
      const path = makeClip(dir, { codec, layout, seconds, size: '1280x720', megabits: 8 });
      const id = await app.call('import_media', { categoryId, albumId: null, srcPath: path });
      const token = await app.call('request_media_token', { mediaId: id });
      const container = codec === 'h264' ? 'MP4' : 'WebM';
      clips.push({
        label: `${codec === 'h264' ? 'H.264' : 'VP9'} ${container}, index ${layout === 'index-first' ? 'first' : 'at end'}`,
        path,
        mime: codec === 'h264' ? 'video/mp4' : 'video/webm',
        id,
        token,
      });
    }
  }
  const media = await app.execute<string>('return window.__FERROLANTH__.mediaOrigin;');
  clips.forEach((clip, i) => files.set(`/clip-${i}`, clip));
  await app.navigate(`http://localhost:${DEV_PORT}/`);

  const measure = (src: string) =>
    app.executeAsync<Timing | { error: string }>(
      `const [src, done] = arguments;
       const video = document.createElement('video');
       video.muted = true;
       video.preload = 'auto';
       document.body.appendChild(video);
       const painted = () => new Promise((resolve) => {
         if (video.requestVideoFrameCallback) video.requestVideoFrameCallback(() => resolve(performance.now()));
         else video.addEventListener('timeupdate', () => resolve(performance.now()), { once: true });
       });
       const failed = new Promise((_, reject) => {
         video.addEventListener('error', () => reject('media error ' + video.error.code));
         setTimeout(() => reject('no frame within 60 s'), 60000);
       });
       const start = performance.now();
       video.src = src;
       video.play().catch(() => {});
       (async () => {
         const first = await Promise.race([painted(), failed]);
         const seekStart = performance.now();
         const seeked = new Promise((resolve) => video.addEventListener('seeked', resolve, { once: true }));
         video.currentTime = video.duration * 0.6;
         await Promise.race([seeked, failed]);
         const there = await Promise.race([painted(), failed]);
         return { firstFrameMs: first - start, seekMs: there - seekStart,
                  frames: video.requestVideoFrameCallback ? 'requestVideoFrameCallback' : 'timeupdate' };
       })().then(done, (error) => done({ error: String(error) })).finally(() => {
         video.pause();
         video.removeAttribute('src');
         video.load();
         video.remove();
       });`,
      [src],
    );

  const results = new Map<string, { listener: Timing[]; plain: Timing[] }>();
  let observed = '';
  console.log(`load average at start: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  console.log('run  file                            server     first frame ms   seek ms');
  for (let run = 0; run < runs; run += 1) {
    for (const [name, clip] of files) {
      const entry = results.get(clip.label) ?? { listener: [], plain: [] };
      results.set(clip.label, entry);
      // The two servers take turns going first, so that neither always meets a warmer player.
      const order = run % 2 === 0 ? (['listener', 'plain'] as const) : (['plain', 'listener'] as const);
      for (const side of order) {
        const src =
          side === 'listener' ? `${media}/stream/${clip.token}?run=${run}` : `${plainOrigin}${name}?run=${run}`;
        const timing = await measure(src);
        if ('error' in timing) throw new Error(`${clip.label} from the ${side}: ${timing.error}`);
        observed = timing.frames;
        entry[side].push(timing);
        console.log(
          `${String(run + 1).padStart(3)}  ${clip.label.padEnd(30)}  ${side.padEnd(9)}  ` +
            `${timing.firstFrameMs.toFixed(0).padStart(14)}  ${timing.seekMs.toFixed(0).padStart(8)}`,
        );
      }
    }
  }
  console.log(`\npainted frames observed through ${observed}; medians of ${runs} runs, ${seconds} s 1280x720 clips at 8 Mbit/s`);
  console.log('file                            measure       listener ms   plain ms   ratio   target');
  let missed = false;
  for (const [label, { listener, plain: yardstick }] of results) {
    for (const [measureName, key] of [
      ['first frame', 'firstFrameMs'],
      ['seek to 60 %', 'seekMs'],
    ] as const) {
      const ours = median(listener.map((t) => t[key]));
      const theirs = median(yardstick.map((t) => t[key]));
      const ratio = ours / theirs;
      missed ||= ratio > TARGET;
      console.log(
        `${label.padEnd(30)}  ${measureName.padEnd(12)}  ${ours.toFixed(0).padStart(11)}  ${theirs.toFixed(0).padStart(9)}  ` +
          `${ratio.toFixed(2).padStart(6)}   <= ${TARGET}${ratio > TARGET ? '  MISSED' : ''}`,
      );
    }
  }
  process.exitCode = missed ? 1 : 0;
}

main().catch((error) => {
  console.error(error);
  process.exit(2);
});
