// Media files made for the tests: a PNG photo (ImageMagick), a one-second H.264 video in MP4 with
// its index first (ffmpeg), so that the web view finds its metadata at once, a large video, and
// longer clips in either layout (makeClip).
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

export type ClipCodec = 'h264' | 'vp9';
// Where the container keeps its index: ffmpeg's default, at the end (an MP4's moov box, a WebM's
// Cues), as many cameras and phones write it; or first, as a file made for streaming has it.
export type ClipLayout = 'index-at-end' | 'index-first';

// A clip of moving test pictures with a frame every 1/30 s: H.264 in MP4 or VP9 in WebM. Noise
// over the pictures keeps the encoder at the bit rate asked (megabits per second), so that even a
// few seconds of it outgrow one answer of a server that caps its answers at 8 MiB.
export function makeClip(
  dir: string,
  {
    codec,
    layout,
    seconds = 30,
    size = '640x360',
    megabits = 16,
  }: { codec: ClipCodec; layout: ClipLayout; seconds?: number; size?: string; megabits?: number },
): string {
  const path = join(dir, `${codec}-${layout}-${seconds}s-${size}.${codec === 'h264' ? 'mp4' : 'webm'}`);
  const rate = ['-b:v', `${megabits}M`, '-maxrate', `${megabits}M`, '-bufsize', `${megabits / 2}M`, '-g', '60'];
  const encoder =
    codec === 'h264'
      ? ['-c:v', 'libx264', '-preset', 'ultrafast', ...rate]
      : ['-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', ...rate];
  const index =
    layout === 'index-at-end' ? [] : codec === 'h264' ? ['-movflags', '+faststart'] : ['-cues_to_front', '1'];
  execFileSync(
    'ffmpeg',
    ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=duration=${seconds}:size=${size}:rate=30`,
     '-vf', 'noise=alls=12:allf=t', '-pix_fmt', 'yuv420p', ...encoder, ...index, path],
    { timeout: 300_000 },
  );
  return path;
}

// The number of video frames in a file, as ffprobe decodes them.
export function frameCount(path: string): number {
  const out = execFileSync(
    'ffprobe',
    ['-v', 'error', '-select_streams', 'v:0', '-count_frames', '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', path],
    { encoding: 'utf8', timeout: 120_000 },
  );
  return Number(out.trim());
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
