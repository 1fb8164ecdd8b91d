// The window, the page's origin and the framework's own commands, with a program that holds no
// vault.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chooseInRealDialog, env, findWindow, rawRequest, startApp, xdotool } from './lib/app';
import type { Page } from './lib/page';
import { waitFor } from './lib/webdriver';

let app: Page;

beforeAll(async () => {
  app = await startApp();
});

afterAll(async () => {
  await app?.end();
});

describe('the window', () => {
  it('opens with its title and size and loads /index.html', async () => {
    const id = await findWindow('Ferrolanth');
    expect(xdotool('getwindowname', id)).toBe('Ferrolanth');
    // --shell prints one NAME=VALUE line each for WINDOW, X, Y, WIDTH, HEIGHT and SCREEN.
    const geometry = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
    expect([geometry.WIDTH, geometry.HEIGHT]).toEqual(['1000', '700']);
    const rect = await app.windowRect();
    expect([rect.width, rect.height]).toEqual([1000, 700]);
    expect(await app.url()).toBe('ferrolanth://localhost/index.html');

    // The picture is taken once the page has drawn its first screen and its entrance animations
    // (those that end) have run.
    await waitFor('the page to draw', async () =>
      (await app.execute<boolean>("const r = document.getElementById('root'); return !r || r.childElementCount > 0;"))
        ? true
        : undefined,
    );
    await app.executeAsync(
      `const done = arguments[0];
       const finite = document.getAnimations().filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity);
       Promise.all(finite.map((a) => a.finished.catch(() => null)))
         .then(() => done(null));`,
    );
    await app.keepScreenshot('window.png');
  });

  it('serves the page shell with the security policy naming the media origin', async () => {
    const { origin, policy } = await app.executeAsync<{ origin: string; policy: string | null }>(
      `const done = arguments[0];
       fetch('/index.html').then((r) => done({ origin: window.__FERROLANTH__.mediaOrigin,
                                               policy: r.headers.get('content-security-policy') }));`,
    );
    expect(origin).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    expect(policy).toMatch(
      new RegExp(
        "^default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; style-src 'self' 'unsafe-inline'; " +
          `img-src 'self' ${origin} data:; media-src 'self' ${origin}; connect-src 'self'; object-src 'none'; ` +
          "base-uri 'none'; form-action 'none'$",
      ),
    );
  });

  it('answers a path outside the embedded files as not found', async () => {
    const status = await app.executeAsync<number>(
      `const done = arguments[0]; fetch('/favicon.ico').then((r) => done(r.status), () => done(-1));`,
    );
    expect(status).toBe(404);
  });

  it('does not leave the page for another address', async () => {
    await app.execute('window.__e2eSameDocument = true; return null;');
    await app.execute("window.location.href = 'https://example.org/'; return null;");
    await app.execute("window.location.href = 'file:///etc/hostname'; return null;");
    await app.execute("window.open('https://example.org/popup'); return null;");
    expect(await app.url()).toBe('ferrolanth://localhost/index.html');
    expect(await app.execute<boolean>('return window.__e2eSameDocument === true;')).toBe(true);
    const handles = await app.session.call<string[]>('GET', '/window/handles');
    expect(handles).toHaveLength(1);
  });

  for (const move of ["window.location.href = 'about:blank';", "window.open('about:blank', '_self');"]) {
    it(`does not leave the page for an empty one: ${move}`, async () => {
      await app.execute('window.__e2eSameDocument = true; return null;');
      await app.execute(`${move} return null;`);
      // The window decides on the navigation before it passes on the answer of a later script, and
      // an empty page, once let through, is in place before the script after that one runs.
      await app.execute('return null;');
      await app.execute('return null;');
      expect(await app.url()).toBe('ferrolanth://localhost/index.html');
      expect(await app.execute<boolean>('return window.__e2eSameDocument === true;')).toBe(true);
    });
  }
});

describe('the media listener', () => {
  it('refuses a request whose Host is not its own origin', async () => {
    const origin = await app.execute<string>('return window.__FERROLANTH__.mediaOrigin;');
    const { port } = new URL(origin);
    for (const host of [`localhost:${port}`, `evil.example:${port}`, '127.0.0.1']) {
      const response = await rawRequest(origin, '/thumb/x', { Host: host });
      expect(response.status, host).toBe(403);
      expect(response.body).toBe('host not allowed');
    }
  });

  it('grants CORS to the page origin only and never lets an answer be cached', async () => {
    const origin = await app.execute<string>('return window.__FERROLANTH__.mediaOrigin;');
    const host = new URL(origin).host;
    const page = await rawRequest(origin, '/stream/x', { Host: host, Origin: 'ferrolanth://localhost' });
    expect(page.headers['access-control-allow-origin']).toBe('ferrolanth://localhost');
    expect(page.headers['cache-control']).toBe('no-store');
    const other = await rawRequest(origin, '/stream/x', { Host: host, Origin: 'http://localhost:1420' });
    expect(other.headers['access-control-allow-origin']).toBeUndefined();
    const preflight = await rawRequest(
      origin,
      '/stream/x',
      { Host: host, Origin: 'ferrolanth://localhost', 'Access-Control-Request-Method': 'GET' },
      'OPTIONS',
    );
    expect(preflight.status).toBe(204);
    expect(preflight.headers['access-control-allow-headers']).toBe('Range');
  });
});

describe('commands', () => {
  it('rejects an unknown command with the not-found text naming it', async () => {
    expect(await app.invoke('vault_Lock')).toEqual({ err: 'Command vault_Lock not found' });
    expect(await app.invoke('plugin:dialog|nothing')).toEqual({
      err: 'dialog.nothing not allowed. Permissions associated with this command: dialog:allow-nothing',
    });
  });

  it('answers vault_is_initialized false for a new folder', async () => {
    const dir = mkdtempSync(join(env.tmp, 'new-vault-'));
    try {
      expect(await app.invoke('vault_is_initialized', { vaultDir: dir })).toEqual({ ok: false });
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('rejects an invalid argument with a text naming the key and the command', async () => {
    expect(await app.invoke('media_set_rating', { mediaId: 'x', rating: 3.5 })).toEqual({
      err: 'invalid args `rating` for command `media_set_rating`: invalid type: floating point `3.5`, expected i64',
    });
  });

  it('answers the identity queries of the app plugin', async () => {
    expect(await app.invoke('plugin:app|name')).toEqual({ ok: 'Ferrolanth' });
    expect(await app.invoke('plugin:app|version')).toEqual({ ok: '0.1.0' });
  });
});

describe('the capability of "main"', () => {
  it('refuses a dialog confirm and ask', async () => {
    expect(await app.invoke('plugin:dialog|confirm', { message: 'Sûr ?' })).toEqual({
      err: 'dialog.confirm not allowed. Permissions associated with this command: dialog:allow-confirm',
    });
    expect(await app.invoke('plugin:dialog|ask', { message: 'Sûr ?' })).toEqual({
      err: 'dialog.ask not allowed. Permissions associated with this command: dialog:allow-ask',
    });
  });

  it('lets the opener open only mailto, tel, http and https addresses', async () => {
    writeFileSync(env.openerLog, '');
    expect(await app.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })).toEqual({
      err: 'Not allowed to open url file:///etc/passwd',
    });
    expect(await app.invoke('plugin:opener|open_url', { url: 'javascript:alert(1)' })).toEqual({
      err: 'Not allowed to open url javascript:alert(1)',
    });
    expect(await app.invoke('plugin:opener|open_url', { url: 'https://example.org/a' })).toEqual({ ok: null });
    expect(await app.invoke('plugin:opener|open_url', { url: 'mailto:someone@example.org' })).toEqual({ ok: null });
    expect(readFileSync(env.openerLog, 'utf8')).toBe('open https://example.org/a\nopen mailto:someone@example.org\n');
  });

  it('sends a click on an external link to the opener instead of navigating', async () => {
    writeFileSync(env.openerLog, '');
    await app.execute(
      `const a = document.createElement('a');
       a.href = 'https://example.org/docs'; a.id = 'e2e-link'; a.textContent = 'docs';
       a.style.position = 'fixed'; a.style.left = '10px'; a.style.top = '10px'; a.style.zIndex = '99999';
       document.body.appendChild(a); return null;`,
    );
    const link = await app.find('#e2e-link');
    await app.click(link);
    await waitFor('the opener log', async () => readFileSync(env.openerLog, 'utf8') || undefined);
    expect(readFileSync(env.openerLog, 'utf8')).toBe('open https://example.org/docs\n');
    expect(await app.url()).toBe('ferrolanth://localhost/index.html');
    await app.execute("document.getElementById('e2e-link').remove(); return null;");
  });
});

describe('dialogs', () => {
  it('answers from the automation stand-in, one line per dialog', async () => {
    writeFileSync(env.dialogAnswers, '"/tmp/choice"\n["/a.jpg","/b.mp4"]\nnull\n');
    expect(await app.invoke('plugin:dialog|open', { options: { directory: true, title: 'Dossier du coffre' } })).toEqual(
      { ok: '/tmp/choice' },
    );
    expect(
      await app.invoke('plugin:dialog|open', {
        options: { multiple: true, filters: [{ name: 'Médias', extensions: ['jpg', 'mp4'] }] },
      }),
    ).toEqual({ ok: ['/a.jpg', '/b.mp4'] });
    expect(await app.invoke('plugin:dialog|open', { options: { directory: true } })).toEqual({ ok: null });
    expect(readFileSync(env.dialogAnswers, 'utf8')).toBe('');
  });

  it('shows the real GTK folder dialog, which answers the folder typed into it', async () => {
    writeFileSync(env.dialogAnswers, '');
    const folder = mkdtempSync(join(env.tmp, 'chosen-'));
    await app.execute(
      `window.__e2eAnswer = undefined;
       window.__FERROLANTH__.invoke('plugin:dialog|open', { options: { directory: true, title: 'Clé USB' } })
         .then((v) => { window.__e2eAnswer = { ok: v }; }, (e) => { window.__e2eAnswer = { err: e }; });
       return null;`,
    );
    // WebDriver answers undefined as null: "pending" marks a call still open.
    const pendingAnswer = async () => {
      const a = await app.execute<unknown>("return window.__e2eAnswer === undefined ? 'pending' : window.__e2eAnswer;");
      return a === 'pending' ? undefined : a;
    };
    const answer = await chooseInRealDialog('Clé USB', folder, pendingAnswer);
    expect(answer).toEqual({ ok: folder });
  });
});
