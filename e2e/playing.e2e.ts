// A video played in the viewer leaves no plaintext on a disk: WebKit's player buffers what it
// plays in a file of its own ("/var/tmp/WebKit-Media-XXXXXX", unlinked as soon as made), which
// must lie in memory. After a play to the end with two seeks, no file under /var/tmp, the home,
// TMPDIR or /dev/shm, and no file on a disk that the web process holds open, has a piece of the
// video's bytes.
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { env, startApp, webProcessPids } from './lib/app';
import { makeClip } from './lib/media';
import type { Page } from './lib/page';
import { diskDescriptorsHolding, fileStates, filesHolding, piecesOf } from './lib/plaintext';
import { openWorkingVault, type WorkingVault } from './lib/working_vault';

let app: Page;
let vault: WorkingVault;
let clipPath = '';
let sources = '';

beforeAll(async () => {
  app = await startApp();
  vault = await openWorkingVault(app, 1 << 20);
  sources = mkdtempSync(join(env.tmp, 'clips-'));
  // A size no other test makes: a piece of it found anywhere else came from the window.
  clipPath = makeClip(sources, { codec: 'h264', layout: 'index-at-end', seconds: 6, size: '624x352' });
  await app.call('import_media', { categoryId: vault.categoryId, albumId: null, srcPath: clipPath });
  await app.clickOn('.category-row .nav-item');
  await app.where('two tiles', "return document.querySelectorAll('.media-tile').length;", (n: number) => n === 2);
}, 180_000);

afterAll(async () => {
  await app?.end();
});

describe('a video played in the viewer', () => {
  it('leaves none of its bytes in a file on a disk, after two seeks and a play to its end', async () => {
    const roots = ['/var/tmp', env.home, env.tmp, '/dev/shm'];
    const before = fileStates(roots, [sources]);
    const name = clipPath.split('/').pop()!.replace(/\.mp4$/, '');
    await app.execute(
      "[...document.querySelectorAll('.media-tile')].find((t) => t.querySelector('.media-tile-name').textContent === arguments[0]).click(); return null;",
      [name],
    );
    await app.where(
      'the video playing',
      "const v = document.querySelector('.viewer-media video[src]'); return !!v && !v.paused && v.currentTime > 0.2;",
      Boolean,
    );
    const played = await app.executeAsync<{ seeks: number; ended: boolean; error: number | null }>(
      `const done = arguments[0];
       const video = document.querySelector('.viewer-media video[src]');
       let seeks = 0;
       let resume = null;
       const timer = setTimeout(() => done({ seeks, ended: false, error: video.error && video.error.code }), 45000);
       video.addEventListener('ended', () => { clearTimeout(timer); clearTimeout(resume); done({ seeks, ended: true, error: null }); }, { once: true });
       // WebKit's player can drop its end of stream and stand at the last frame for ever (see
       // video.e2e.ts): within a frame of the end and not ended 2 s later, it is paused and played once.
       video.addEventListener('timeupdate', () => {
         if (seeks < 2 || resume !== null || !(video.currentTime >= video.duration - 1 / 30)) return;
         resume = setTimeout(() => { if (!video.ended && !video.paused) { video.pause(); video.play(); } }, 2000);
       });
       const seekTo = (share) => new Promise((resolve) => {
         video.addEventListener('seeked', () => { seeks += 1; resolve(); }, { once: true });
         video.currentTime = video.duration * share;
       });
       seekTo(0.3).then(() => seekTo(0.7)).then(() => video.play());`,
    );
    expect(played).toEqual({ seeks: 2, ended: true, error: null });
    const [web] = webProcessPids();
    expect(web).toBeGreaterThan(0);
    // The player still holds its buffer: the viewer is open on the video.
    expect(await app.execute<boolean>("return !!document.querySelector('.viewer-media video[src]');")).toBe(true);
    const pieces = piecesOf(clipPath);
    expect(diskDescriptorsHolding(web, pieces)).toEqual([]);
    expect(filesHolding(roots, pieces, [sources], before)).toEqual([]);
  }, 120_000);
});
