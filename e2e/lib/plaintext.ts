// Where the plaintext of a media could have gone: pieces of a file to look for, and the files under
// folders or behind a process's open descriptors that hold any of them.
import { closeSync, openSync, readFileSync, readSync, readdirSync, readlinkSync, statSync, statfsSync } from 'node:fs';
import { join } from 'node:path';

// `count` pieces of 64 bytes spread evenly through the file, none at its very start or end. What
// an encoder writes first is alike in many files (its settings; the first frame of the test
// pictures, which two clips of one size share over kilobytes), so a piece taken there can turn up
// in another test's clip.
export function piecesOf(path: string, count = 8): Buffer[] {
  const size = statSync(path).size;
  const fd = openSync(path, 'r');
  try {
    return Array.from({ length: count }, (_, i) => {
      const piece = Buffer.alloc(64);
      readSync(fd, piece, 0, 64, Math.floor(((size - 64) * (i + 1)) / (count + 1)));
      return piece;
    });
  } finally {
    closeSync(fd);
  }
}

function holdsAny(path: string, pieces: Buffer[]): boolean {
  let bytes: Buffer;
  try {
    bytes = readFileSync(path);
  } catch {
    return false; // gone meanwhile, or not readable as a file
  }
  return pieces.some((piece) => bytes.includes(piece));
}

// The regular files under `roots` (recursively; missing roots and those in `skip` left out).
function filesUnder(roots: string[], skip: string[]): string[] {
  const found: string[] = [];
  const walk = (dir: string) => {
    let entries;
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const path = join(dir, entry.name);
      if (skip.some((s) => path === s || path.startsWith(s + '/'))) continue;
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) found.push(path);
    }
  };
  roots.forEach(walk);
  return found;
}

// The regular files under `roots` (recursively; missing roots and those in `skip` left out) as
// they are now, each with its inode, size and time of change.
export type FileStates = Map<string, string>;
export function fileStates(roots: string[], skip: string[] = []): FileStates {
  const states: FileStates = new Map();
  for (const path of filesUnder(roots, skip)) {
    try {
      const st = statSync(path);
      states.set(path, `${st.ino}:${st.size}:${st.mtimeMs}`);
    } catch {
      // gone meanwhile
    }
  }
  return states;
}

// The regular files under `roots` (recursively; missing roots and those in `skip` left out) that
// hold any of `pieces`. With `since`, only the files made or changed since those states: a file
// that stands as it stood before the window had the media cannot hold what the window wrote, and
// clips that other tests made with the same test pictures and encoder share runs of bytes with
// this one, wherever the pieces are taken.
export function filesHolding(roots: string[], pieces: Buffer[], skip: string[] = [], since?: FileStates): string[] {
  const files = since
    ? [...fileStates(roots, skip)].filter(([path, state]) => since.get(path) !== state).map(([path]) => path)
    : filesUnder(roots, skip);
  return files.filter((path) => holdsAny(path, pieces));
}

const TMPFS_MAGIC = 0x01021994;

// The open descriptors of process `pid` that lead to a file kept on a disk (not in memory: tmpfs,
// memory files) and hold any of `pieces`, as "fd -> target".
export function diskDescriptorsHolding(pid: number, pieces: Buffer[]): string[] {
  const found: string[] = [];
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    const link = `/proc/${pid}/fd/${fd}`;
    try {
      if (!statSync(link).isFile()) continue;
      if (Number(statfsSync(link).type) === TMPFS_MAGIC) continue;
      if (holdsAny(link, pieces)) found.push(`${fd} -> ${readlinkSync(link)}`);
    } catch {
      // closed meanwhile
    }
  }
  return found;
}
