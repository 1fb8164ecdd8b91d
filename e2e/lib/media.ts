// Small media files made for the tests: a PNG photo (ImageMagick) and a one-second H.264 video in
// MP4 with its index first (ffmpeg), so that the web view finds its metadata at once.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

export function makePhoto(dir: string): string {
  const path = join(dir, 'photo.png');
  execFileSync('convert', ['-size', '320x200', 'gradient:#2f8fff-#101820', path], { timeout: 30_000 });
  return path;
}

export function makeVideo(dir: string): string {
  const path = join(dir, 'clip.mp4');
  execFileSync(
    'ffmpeg',
    ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=1:size=320x240:rate=15', '-pix_fmt', 'yuv420p',
     '-c:v', 'libx264', '-preset', 'ultrafast', '-movflags', '+faststart', path],
    { timeout: 60_000 },
  );
  return path;
}
