// The program under test: its start under WebKitWebDriver, the paths that e2e/run prepared, its
// native dialogs, its processes and raw requests to its media listener. Its page is driven through
// the Page that startApp answers (page.ts).
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { join } from 'node:path';
import { Page } from './page';
import { DEADLINE_MS, Session, waitFor } from './webdriver';

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the end-to-end tests through e2e/run`);
  return value;
}

export const env = {
  binary: required('FERROLANTH_E2E_BINARY'),
  webdriver: required('FERROLANTH_E2E_WEBDRIVER'),
  webdriverPid: Number(required('FERROLANTH_E2E_WEBDRIVER_PID')),
  work: required('FERROLANTH_E2E_WORK'),
  dialogAnswers: required('FERROLANTH_E2E_DIALOG_ANSWERS'),
  openerLog: required('FERROLANTH_E2E_OPENER_LOG'),
  downloadLog: required('FERROLANTH_E2E_DOWNLOAD_LOG'),
  dragSource: required('FERROLANTH_E2E_DRAG_SOURCE'),
  catalogueGen: required('FERROLANTH_E2E_CATALOGUE_GEN'),
  windowProbe: required('FERROLANTH_E2E_WINDOW_PROBE'),
  home: required('HOME'),
  dataHome: required('XDG_DATA_HOME'),
  cacheHome: required('XDG_CACHE_HOME'),
  tmp: required('TMPDIR'),
};

// The program started with these environment variables added, after the shell lines of
// `prelude` (a working folder, a resource limit): a script in the run's folder that sets them and
// runs it (WebKitWebDriver passes its own environment on).
function binaryWith(variables: Record<string, string>, prelude: string[]): string {
  const entries = Object.entries(variables);
  if (entries.length === 0 && prelude.length === 0) return env.binary;
  const quote = (text: string) => `'${text.replaceAll("'", "'\\''")}'`;
  const exports = entries.length ? `export ${entries.map(([k, v]) => `${k}=${quote(v)}`).join(' ')}\n` : '';
  const text = `#!/bin/sh\n${prelude.map((l) => l + '\n').join('')}${exports}exec ${quote(env.binary)} "$@"\n`;
  // Named after what it does: the same start is the same script.
  const script = join(env.work, `ferrolanth-${createHash('sha256').update(text).digest('hex').slice(0, 16)}.sh`);
  writeFileSync(script, text, { mode: 0o755 });
  return script;
}

// Starts the program (with `variables` added to its environment, after the shell lines of
// `prelude`) and waits until its page has loaded with the bridge in place.
export async function startApp(variables: Record<string, string> = {}, prelude: string[] = []): Promise<Page> {
  const session = await Session.start(env.webdriver, binaryWith(variables, prelude));
  await waitFor('the page with its bridge', async () =>
    (await session.execute<boolean>(
      "return document.readyState === 'complete' && typeof window.__FERROLANTH__ === 'object';",
    ))
      ? true
      : undefined,
  );
  return new Page(session);
}

// The next native dialogs answer these values, in order (see e2e/README.md).
export function answerNextDialogs(...answers: unknown[]): void {
  writeFileSync(env.dialogAnswers, answers.map((a) => JSON.stringify(a) + '\n').join(''));
}

export function xdotool(...args: string[]): string {
  return execFileSync('xdotool', args, { encoding: 'utf8', timeout: DEADLINE_MS }).trim();
}

// The program that owns the window titled "Ferrolanth" on this run's display, and its web
// processes.
export function windowProcesses(): { program: number; web: number[] } {
  const windowId = xdotool('search', '--name', '^Ferrolanth$').split('\n')[0];
  const program = Number(xdotool('getwindowpid', windowId));
  return { program, web: webProcessesOf(new Set([program])) };
}

// The X windows shown with exactly this title.
export function visibleWindows(title: string): string[] {
  try {
    return xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool answers 1 when nothing matches
  }
}

// The X window of the visible top-level window with exactly this title.
export function findWindow(title: string): Promise<string> {
  return waitFor(`the window "${title}"`, async () => visibleWindows(title)[0]);
}

// Drives the real GTK folder chooser titled `title` to `folder` and resolves with what `answer`
// then gives. The keys typed right after "/" can be lost while the location entry appears, which
// leaves the dialog open: the sequence is typed again while the dialog stays, and once it has gone
// its answer is awaited.
export async function chooseInRealDialog<T>(
  title: string,
  folder: string,
  answer: () => Promise<T | undefined>,
): Promise<T> {
  return typeIntoRealDialog(await findWindow(title), `${folder}/`, answer);
}

// The same for the dialog of X window `dialog`, into which `path` is typed as it stands (a folder
// with a trailing "/", or a file).
export async function typeIntoRealDialog<T>(dialog: string, path: string, answer: () => Promise<T | undefined>): Promise<T> {
  const gone = async () => (mappedWindows().has(dialog) ? undefined : true);
  await waitFor(
    `the path typed into the dialog ${dialog}`,
    async () => {
      if (await gone()) return true;
      // A "/" opens the location entry; the whole path is then typed over it and accepted.
      xdotool('windowfocus', '--sync', dialog);
      xdotool('key', 'slash');
      await new Promise((r) => setTimeout(r, 300));
      xdotool('key', 'ctrl+a');
      xdotool('type', '--delay', '10', path);
      xdotool('key', 'Return');
      // Typed again only if the dialog is still there a while later; typing again into it is harmless.
      return waitFor('the dialog to go', gone, 5_000).catch(() => undefined);
    },
    2 * DEADLINE_MS,
  );
  return waitFor('the dialog to answer', answer);
}

// The state letter and the parent of process `pid`, or none once it has ended.
function statusOf(pid: number): { state: string; parent: number } | undefined {
  try {
    // The command name in parentheses may hold spaces: the fields after it are counted from its end.
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { state: state!, parent: Number(parent) };
  } catch {
    return undefined;
  }
}

const parentOf = (pid: number) => statusOf(pid)?.parent;

// The ids of the running processes of the program under test: those that this run's WebDriver
// started (its children; the program's own web processes are the program's). Another window of the
// same build, or another run's program, is no child of it.
export function programPids(): number[] {
  return readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .map(Number)
    .filter((pid) => {
      const status = statusOf(pid);
      return status !== undefined && status.parent === env.webdriverPid && status.state !== 'Z';
    });
}

// The ids of the web processes (WebKitWebProcess) that the program under test started, directly
// or through WebKit's sandbox.
export function webProcessPids(): number[] {
  return webProcessesOf(new Set(programPids()));
}

// The web processes that descend from one of `programs`: with WebKit's sandbox a web process is
// the program's grandchild, through bubblewrap.
function webProcessesOf(programs: Set<number>): number[] {
  const pids: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readlinkSync(`/proc/${entry}/exe`).endsWith('/WebKitWebProcess')) continue;
    } catch {
      continue;
    }
    for (let p = parentOf(Number(entry)); p !== undefined && p > 1; p = parentOf(p)) {
      if (programs.has(p)) {
        pids.push(Number(entry));
        break;
      }
    }
  }
  return pids;
}

// The X windows mapped on the display now (a popup menu among them once it shows).
export function mappedWindows(): Set<string> {
  return new Set(visibleWindows('.*'));
}

export function fileExists(path: string): boolean {
  return existsSync(path);
}

export interface RawResponse {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: string; // the bytes read as UTF-8
  bytes: Buffer;
}

// A request to 127.0.0.1 with exactly the headers given (Host included), as another client on the
// machine could send it.
export function rawRequest(origin: string, path: string, headers: Record<string, string>, method = 'GET'): Promise<RawResponse> {
  const { port } = new URL(origin);
  return new Promise((resolve, reject) => {
    const req = httpRequest({ host: '127.0.0.1', port: Number(port), path, method, headers, timeout: DEADLINE_MS }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (chunk: Buffer) => chunks.push(chunk));
      res.on('end', () => {
        const bytes = Buffer.concat(chunks);
        resolve({ status: res.statusCode ?? 0, headers: res.headers, body: bytes.toString('utf8'), bytes });
      });
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    req.end();
  });
}
