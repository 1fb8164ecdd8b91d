// Media files made for the tests: a PNG photo (ImageMagick), a one-second H.264 video in MP4 with
// its index first (ffmpeg), so that the web view finds its metadata at once, and a large video.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { closeSync, openSync, writeSync } from 'node:fs';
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

// A video of about `bytes` bytes, made in a few seconds: a three-second H.264 clip in MP4 (index
// first, so the sniffing and ffmpeg's frame at one second find what they need at its start)
// followed by random bytes up to the size, which players and ffmpeg skip. The bytes are real, not a
// sparse hole, so that reading, hashing and encrypting them costs what a real file costs.
export function makeLargeVideo(dir: string, bytes: number, name = 'large.mp4'): string {
  const path = join(dir, name);
  execFileSync(
    'ffmpeg',
    ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=3:size=320x240:rate=15', '-pix_fmt', 'yuv420p',
     '-c:v', 'libx264', '-preset', 'ultrafast', '-movflags', '+faststart', path],
    { timeout: 60_000 },
  );
  const block = randomBytes(16 << 20);
  const fd = openSync(path, 'a');
  try {
    // Each block is the random one with its first bytes changed, so that no two are alike.
    for (let written = 0, i = 0; written < bytes; written += block.length, i += 1) {
      block.writeUInt32LE(i, 0);
      writeSync(fd, block, 0, Math.min(block.length, bytes - written));
    }
  } finally {
    closeSync(fd);
  }
  return path;
}
