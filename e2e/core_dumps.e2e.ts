// A crash of the program with an open vault writes no core file that would hold its master key, its
// password or a decrypted media, even where the user allows cores (`ulimit -c unlimited`): the
// program and its web process keep their core size at 0. The setting that only tests use keeps the
// program dumpable, and the same crash then leaves its core: the crash would have written one.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { env, programPids, startApp, webProcessPids } from './lib/app';
import type { Page } from './lib/page';
import { waitFor } from './lib/webdriver';

let app: Page | undefined;

afterEach(async () => {
  // The crashed program has taken its window with it.
  await app?.end().catch(() => {});
  app = undefined;
});

// The soft and hard core size limits of process `pid`, as /proc shows them.
function coreLimits(pid: number): string[] {
  const line = readFileSync(`/proc/${pid}/limits`, 'utf8').split('\n').find((l) => l.startsWith('Max core file size'))!;
  return line.replace('Max core file size', '').trim().split(/\s+/).slice(0, 2);
}

async function openVault(page: Page): Promise<void> {
  const vaultDir = mkdtempSync(join(env.tmp, 'vault-'));
  const usbDir = mkdtempSync(join(env.tmp, 'usb-'));
  await page.call('vault_init', { vaultDir, usbDir, password: 'correct horse' });
  await page.call('vault_unlock', { vaultDir, usbDir, password: 'correct horse' });
}

// Ends the program with SIGABRT, as a failed assertion does, and answers the files left in its
// working folder once it is gone (a core is written whole before the process goes).
async function crash(folder: string): Promise<string[]> {
  const [pid] = programPids();
  process.kill(pid, 'SIGABRT');
  await waitFor('the program to end', async () => (programPids().includes(pid) ? undefined : true));
  return readdirSync(folder);
}

describe('a crash with an open vault', () => {
  it('leaves no core of the program, whose core size and that of its web process stay 0', async () => {
    const folder = mkdtempSync(join(env.work, 'crash-'));
    app = await startApp({}, [`cd '${folder}'`, 'ulimit -c unlimited']);
    await openVault(app);
    const [program] = programPids();
    const web = await waitFor('the web process', async () => webProcessPids()[0]);
    expect(coreLimits(program)).toEqual(['0', '0']);
    expect(coreLimits(web)).toEqual(['0', '0']);
    expect(await crash(folder)).toEqual([]);
    rmSync(folder, { recursive: true, force: true });
  }, 90_000);

  it('leaves the core of a program started with the setting that keeps it debuggable', async () => {
    const folder = mkdtempSync(join(env.work, 'crash-'));
    app = await startApp({ FERROLANTH_TEST_KEEP_DEBUGGABLE: '1' }, [`cd '${folder}'`, 'ulimit -c unlimited']);
    await openVault(app);
    expect(coreLimits(programPids()[0])).toEqual(['unlimited', 'unlimited']);
    const left = await crash(folder);
    rmSync(folder, { recursive: true, force: true });
    expect(left.filter((name) => name.startsWith('core'))).toHaveLength(1);
  }, 90_000);
});
