// The unlock screen in the real window, driven as a person would: both folders chosen through the
// folder dialog, a vault created, the gallery shown, locked by the button (also when its last save
// fails), by Ctrl+Alt+L (also while an unlock is still running) and by removing the key file, and
// the two refusals of an unlock shown in the form.
import { copyFileSync, mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { answerNextDialogs, chooseInRealDialog, env, findWindow, startApp, xdotool } from './lib/app';
import type { Page } from './lib/page';
import { Key, waitFor } from './lib/webdriver';

const PASSWORD = 'correct horse battery';

let app: Page;
let vaultDir = '';
let usbDir = '';

// What the unlock screen shows at this moment.
interface Screen {
  gallery: boolean;
  form: boolean;
  warning: boolean;
  locking: boolean;
  submit: string | null;
  errorText: string | null;
  vault: string | null;
  usb: string | null;
  password: string | null;
  focused: string | null;
}

const screenScript = `const q = (s) => document.querySelector(s);
  const text = (s) => (q(s) ? q(s).textContent : null);
  const values = document.querySelectorAll('.folder-pick-value');
  return {
    gallery: !!q('.gallery-shell'),
    form: !!q('.unlock-form'),
    warning: !!q('.unlock-form .warning'),
    locking: !!q('.app-root.locking'),
    submit: text('.unlock-form .primary-button'),
    errorText: text('.unlock-form .error'),
    vault: values[0] ? values[0].textContent : null,
    usb: values[1] ? values[1].textContent : null,
    password: q('#master-password') ? q('#master-password').value : null,
    focused: document.activeElement ? document.activeElement.id || null : null,
  };`;

const screen = () => app.execute<Screen>(screenScript);

// The screen once `accept` holds; a time-out names what was on screen last.
const screenWhere = (what: string, accept: (s: Screen) => boolean) => app.where<Screen>(what, screenScript, accept);

async function unlockWith(password: string): Promise<void> {
  await app.typeInto('#master-password', password + Key.Enter);
}

beforeAll(async () => {
  app = await startApp();
  vaultDir = mkdtempSync(join(env.tmp, 'coffre-'));
  usbDir = mkdtempSync(join(env.tmp, 'cle-'));
  writeFileSync(env.dialogAnswers, '');
});

afterAll(async () => {
  await app?.end();
});

// Each test goes on from the screen and the vault that the one before left: they run in this order.
describe.sequential('the unlock screen', { shuffle: false }, () => {
  it('starts at the folder choice with the logo, and takes the vault folder from the real dialog', async () => {
    const start = await screenWhere('the folder choice', (s) => s.vault === 'Non sélectionné');
    expect(start).toMatchObject({ form: false, usb: 'Non sélectionnée', gallery: false });
    expect(
      await app.execute<unknown>(
        `const logo = document.querySelector('.brand-logo');
         return [logo.alt, logo.complete && logo.naturalWidth > 0, new URL(logo.src).pathname];`,
      ),
    ).toEqual(['Ferrolanth', true, expect.stringMatching(/^\/assets\/logo-[\w-]+\.png$/)]);
    // The logo's glow is a picture of its own, coloured by the stylesheet under the logo.
    const glow = await app.executeAsync<[string, number]>(
      `const done = arguments[0];
       const mask = getComputedStyle(document.querySelector('.brand'), '::after').maskImage;
       const picture = new Image();
       picture.onload = () => done([new URL(picture.src).pathname, picture.naturalWidth]);
       picture.onerror = () => done([mask, 0]);
       picture.src = /url\\("?([^")]*)"?\\)/.exec(mask)?.[1] ?? '';`,
    );
    expect(glow).toEqual([expect.stringMatching(/^\/assets\/logo-glow-[\w-]+\.png$/), 784]);
    await waitFor('the logo to be drawn', async () =>
      (await app.execute<boolean>("return document.querySelector('.brand-logo').complete;")) ? true : undefined,
    );
    await app.keepScreenshot('unlock-choose-folders.png');

    await app.clickOn('.folder-pick');
    await chooseInRealDialog('Dossier du coffre', vaultDir, async () => ((await screen()).vault === vaultDir ? true : undefined));
    const s = await screenWhere('the creation form', (x) => x.warning);
    expect(s.submit).toBe('Initialiser le coffre');
    expect(s.focused).toBe('master-password');
  });

  it('turns the ring behind the logo a step at a time, a full turn in 7 s', async () => {
    const ring = await app.execute<{ name: string; duration: string; timing: string; count: string }>(
      `const s = getComputedStyle(document.querySelector('.brand-ring'));
       return { name: s.animationName, duration: s.animationDuration, timing: s.animationTimingFunction, count: s.animationIterationCount };`,
    );
    expect(ring).toEqual({ name: 'ring-spin', duration: '7s', timing: expect.stringMatching(/^steps\(\d+\)$/), count: 'infinite' });
    const angle = "return getComputedStyle(document.querySelector('.brand-ring')).getPropertyValue('--ring-angle').trim();";
    const first = await app.execute<string>(angle);
    expect(first).toMatch(/^[\d.]+deg$/);
    await waitFor('the ring to turn', async () => ((await app.execute<string>(angle)) !== first ? true : undefined), 30_000);
  });

  it('takes the key folder from the dialog and creates the vault, then shows the gallery', async () => {
    answerNextDialogs(usbDir);
    await app.clickOn('.folder-pick:nth-child(2)');
    await screenWhere('the key folder', (s) => s.usb === usbDir);
    await app.keepScreenshot('unlock-init.png');

    await unlockWith(PASSWORD);
    await screenWhere('the gallery', (s) => s.gallery);
    expect(await app.invoke('vault_is_unlocked')).toEqual({ ok: true });
  });

  it('locks with the lock button and returns to the form with both folders kept', async () => {
    await app.clickOn('.gallery-shell .lock-button');
    const s = await screenWhere('the unlock form', (x) => x.form && !x.locking);
    expect(s).toMatchObject({ vault: vaultDir, usb: usbDir, password: '', submit: 'Déverrouiller', errorText: null });
    expect(await app.invoke('vault_is_unlocked')).toEqual({ ok: false });
  });

  it('unlocks again, then locks with Ctrl+Alt+L', async () => {
    await unlockWith(PASSWORD);
    await screenWhere('the gallery', (s) => s.gallery);

    const window = await findWindow('Ferrolanth');
    xdotool('windowfocus', '--sync', window);
    xdotool('key', 'ctrl+alt+l');
    const s = await screenWhere('the unlock form', (x) => x.form && !x.locking);
    expect(s).toMatchObject({ vault: vaultDir, usb: usbDir, password: '', submit: 'Déverrouiller' });
    await waitFor('the back end to be locked', async () => {
      const outcome = await app.invoke('vault_is_unlocked');
      return 'ok' in outcome && outcome.ok === false ? true : undefined;
    });
  });

  it('shows "mot de passe ou clé USB incorrect" for a wrong password', async () => {
    await unlockWith('not the password');
    const s = await screenWhere('the error line', (x) => x.errorText !== null);
    expect(s).toMatchObject({ errorText: 'mot de passe ou clé USB incorrect', password: '', gallery: false });
    await app.keepScreenshot('unlock-error.png');
  });

  it('shows the remaining seconds while the lockout state refuses attempts', async () => {
    const lockout = join(vaultDir, 'lockout.state');
    const until = Math.floor(Date.now() / 1000) + 120;
    writeFileSync(lockout, JSON.stringify({ failed_count: 6, locked_until_unix: until }));
    try {
      await unlockWith(PASSWORD);
      const s = await screenWhere('the refusal', (x) => x.errorText !== null && x.errorText.startsWith('trop'));
      const seconds = Number(/^trop de tentatives, réessayez dans (\d+) secondes$/.exec(s.errorText!)?.[1]);
      // What was left of the lockout when the refusal was made: at most 120 s, at least what is left now.
      expect(seconds).toBeGreaterThanOrEqual(until - Math.ceil(Date.now() / 1000));
      expect(seconds).toBeLessThanOrEqual(120);
      expect(s.gallery).toBe(false);
    } finally {
      rmSync(lockout, { force: true });
    }
  });

  it('Ctrl+Alt+L during "Vérification…" wins over the unlock: the form stays and the vault stays locked', async () => {
    const window = await findWindow('Ferrolanth');
    xdotool('windowfocus', '--sync', window);
    // The vault has the full Argon2id costs of a new one: its unlock takes about a second here.
    await unlockWith(PASSWORD);
    await screenWhere('the unlock in progress', (s) => s.submit === 'Vérification…');
    xdotool('key', 'ctrl+alt+l');
    // Once the unlock has answered (the button no longer says "Vérification…") and the lock
    // transition is over, nothing else moves the page: this is where it ends.
    const s = await screenWhere(
      'the unlock form after the unlock answered',
      (x) => x.form && !x.locking && x.submit === 'Déverrouiller',
    );
    expect(s).toMatchObject({ gallery: false, vault: vaultDir, usb: usbDir, password: '' });
    // Where the lock reached the back end while the password was being checked, the unlock opens
    // nothing and answers so; on a loaded machine the unlock may have answered first, and the page's
    // own lock then closed the vault again with no error to show. Either way the vault ends locked.
    expect(['coffre verrouillé', null]).toContain(s.errorText);
    expect(await app.invoke('vault_is_unlocked')).toEqual({ ok: false });
  });

  it('returns to the unlock form once the key file is deleted, with both folders kept', async () => {
    await unlockWith(PASSWORD);
    await screenWhere('the gallery', (s) => s.gallery && s.errorText === null);

    const keyFile = join(usbDir, 'ferrolanth.key');
    const saved = join(env.tmp, 'ferrolanth.key.saved');
    copyFileSync(keyFile, saved);
    rmSync(keyFile);
    const s = await screenWhere('the unlock form after the key left', (x) => x.form && !x.locking);
    expect(s).toMatchObject({ vault: vaultDir, usb: usbDir, password: '', submit: 'Déverrouiller' });
    expect(await app.invoke('vault_is_unlocked')).toEqual({ ok: false });

    // With the key back the same vault opens again.
    copyFileSync(saved, keyFile);
    await unlockWith(PASSWORD);
    await screenWhere('the gallery', (x) => x.gallery);
  });

  it('locks with the lock button also when its last save fails, the vault folder being gone', async () => {
    const away = `${vaultDir}-away`;
    renameSync(vaultDir, away);
    try {
      await app.clickOn('.gallery-shell .lock-button');
      const s = await screenWhere('the unlock form after a failed save', (x) => x.form && !x.locking);
      expect(s).toMatchObject({ vault: vaultDir, usb: usbDir, password: '', submit: 'Déverrouiller' });
      expect(await app.invoke('vault_is_unlocked')).toEqual({ ok: false });
    } finally {
      renameSync(away, vaultDir);
    }
    await unlockWith(PASSWORD);
    await screenWhere('the gallery', (x) => x.gallery);
  });
});
