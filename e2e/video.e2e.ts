// Videos as users have them, played by the window's own <video> and by GStreamer's HTTP source
// from the media listener: a clip whose index is at its end (ffmpeg's default layout, as cameras
// and phones write it) and the same clip with its index first, each seeked near its end and
// played until it ends, and decoded whole frame by frame.
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { env, startApp } from './lib/app';
import { type ClipLayout, frameCount, makeClip } from './lib/media';
import type { Page } from './lib/page';

let app: Page;
let origin = '';
const clips: Record<ClipLayout, { id: string; path: string; frames: number }> = {} as never;

beforeAll(async () => {
  app = await startApp();
  origin = await app.execute<string>('return window.__FERROLANTH__.mediaOrigin;');
  const vaultDir = mkdtempSync(join(env.tmp, 'vault-'));
  const usbDir = mkdtempSync(join(env.tmp, 'usb-'));
  const files = mkdtempSync(join(env.tmp, 'files-'));
  const password = 'correct horse';
  await app.call('vault_init', { vaultDir, usbDir, password });
  await app.call('vault_unlock', { vaultDir, usbDir, password });
  const categoryId = await app.call('category_create', { name: 'Vidéos', parentId: null, confidentiality: 'NORMAL' });
  for (const layout of ['index-at-end', 'index-first'] as const) {
    const path = makeClip(files, { codec: 'h264', layout });
    clips[layout] = { id: await app.call('import_media', { categoryId, albumId: null, srcPath: path }), path, frames: frameCount(path) };
  }
});

afterAll(async () => {
  await app?.end();
});

interface Played {
  error: number | null;
  duration: number;
  seekedTo: number;
  endedAt: number;
  ended: boolean;
  // Whether the player stood at its last frame without ending and was paused and played again.
  resumedAtEnd: boolean;
  // What the player said when the answer was taken: play()'s refusal, and its state.
  playFailure: string | null;
  paused: boolean;
  readyState: number;
  networkState: number;
}

// Loads the stream in a new muted <video>, seeks to `at` seconds once its metadata is in, plays
// from there and answers where it stood when it ended (or failed, or timed out), and in what state.
//
// WebKitGTK's player (2.50) drops the pipeline's end of stream when, as it handles the message, the
// sinks' position is short of the duration (these clips end 1 ns before it: 29.999999999 of 30 s)
// and the video sink's pad does not carry the EOS flag yet. GStreamer sets that flag only once the
// sink's streaming thread is back from the event whose message it posted, so on a busy machine the
// player sometimes looks too early, and then stands at its last frame, "playing", for ever. Going to
// pause and back to play makes the sink post its end of stream again, with the flag set: 'ended' then
// still comes from the player's own end of stream; a sink that never had one has none to post
// again, and its player still never ends.
function seekAndPlay(src: string, at: number): Promise<Played> {
  return app.executeAsync<Played>(
    `const [src, at, done] = arguments;
     const video = document.createElement('video');
     video.muted = true;
     video.preload = 'auto';
     let seekedTo = -1;
     let playFailure = null;
     let resumedAtEnd = false;
     let resume = null;
     const report = (ended) => { clearTimeout(timer); clearTimeout(resume); done({ error: video.error ? video.error.code : null,
       duration: video.duration, seekedTo, endedAt: video.currentTime, ended, resumedAtEnd, playFailure,
       paused: video.paused, readyState: video.readyState, networkState: video.networkState }); video.remove(); };
     const timer = setTimeout(() => report(false), 40000);
     // Within a frame of the end and still not ended a while later: paused and played again, once.
     video.addEventListener('timeupdate', () => {
       if (resume !== null || !(video.currentTime >= video.duration - 1 / 30)) return;
       resume = setTimeout(() => {
         if (video.ended || video.paused) return;
         resumedAtEnd = true;
         video.pause();
         video.play().catch((e) => { playFailure = String(e); });
       }, 2000);
     });
     video.addEventListener('error', () => report(false), { once: true });
     video.addEventListener('ended', () => report(true), { once: true });
     video.addEventListener('loadedmetadata', () => { video.currentTime = at; }, { once: true });
     video.addEventListener('seeked', () => { seekedTo = video.currentTime; video.play().catch((e) => { playFailure = String(e); }); }, { once: true });
     video.src = src;
     document.body.appendChild(video);`,
    [src, at],
  );
}

describe('videos of either layout', () => {
  for (const layout of ['index-at-end', 'index-first'] as const) {
    it(`seeks a 30 s H.264 MP4 with its index ${layout === 'index-first' ? 'first' : 'at its end'} to 25 s and plays it to its end`, async () => {
      const token = await app.call('request_media_token', { mediaId: clips[layout].id });
      const played = await seekAndPlay(`${origin}/stream/${token}`, 25);
      // The whole answer in the message: a player that stalls says where it stood.
      expect(played, JSON.stringify(played)).toMatchObject({ error: null, ended: true });
      expect(played.duration).toBeCloseTo(30, 0);
      expect(played.seekedTo).toBeGreaterThanOrEqual(24.5);
      expect(played.endedAt).toBeGreaterThanOrEqual(played.duration - 0.1);
    });

    it(`lets GStreamer's HTTP source decode every frame of the clip with its index ${layout === 'index-first' ? 'first' : 'at its end'}`, async () => {
      const token = await app.call('request_media_token', { mediaId: clips[layout].id });
      // -v prints one "chain" line per buffer that reaches the sink: one per decoded frame.
      const out = execFileSync(
        'gst-launch-1.0',
        ['-v', 'souphttpsrc', `location=${origin}/stream/${token}`, '!', 'qtdemux', '!', 'h264parse', '!', 'avdec_h264',
         '!', 'fakesink', 'silent=false', 'sync=false'],
        { encoding: 'utf8', timeout: 120_000, maxBuffer: 64 << 20, env: { ...process.env, GST_DEBUG: '0' } },
      );
      const frames = out.split('\n').filter((line) => line.includes('last-message = chain')).length;
      expect(out).toContain('Got EOS from element');
      expect(frames).toBe(clips[layout].frames);
    }, 240_000);
  }
});
